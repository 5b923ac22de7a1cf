#pragma once

#include <string>

#include "connectionregistry.h"
#include "peerguard.h"
#include "serverlog.h"

namespace numora::server {

// The chat relay: passes the chat lines of registered windows, and the
// operator's, on to every chat window and the log. It keeps no state; the
// rate of each window's lines is the guard's.
class ChatRelay {
  public:
    static constexpr int kMaxChatTextChars = 150;

    ChatRelay(ConnectionRegistry& registry, PeerGuard& guard, ServerLog& log)
        : m_registry(registry), m_guard(guard), m_log(log) {}

    // "M:" from a connection: relayed when it comes under the sender's own
    // name, is short enough and within the sender's rate.
    void relay(int handle, const std::string& payload);
    // The operator's line. False (and nothing sent) for an empty text.
    bool operatorChat(const std::string& operatorName, const std::string& text);

  private:
    ConnectionRegistry& m_registry;
    PeerGuard& m_guard;
    ServerLog& m_log;
};

}  // namespace numora::server
