#pragma once

#include <string>

namespace numora::server {

// Where the rules put the messages they send. The server core connects it to
// its send operation: sendToGames(m) = sendToClients(m, -1, toChat false,
// toGame true). A message is the two-character code and its payload, CP932,
// without the back-quote and unescaped; the send operation frames it.
class Outbox {
  public:
    virtual ~Outbox() = default;
    // One message to every game window.
    virtual void sendToGames(const std::string& message) = 0;
};

}  // namespace numora::server
