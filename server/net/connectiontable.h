#pragma once

#include <array>
#include <string>

namespace numora::server {

// What a connection is to the server. Anything that has not registered as a
// player counts as a chat window, so that it receives the chat announcements.
enum class ConnectionKind { chatWindow = 0, gameWindow = 1 };

// One connection the socket control accepted. Freeing an entry only marks its
// handle negative; the other fields keep their values until the entry is reused.
struct ConnectionEntry {
    static constexpr int kFree = -10;

    std::string name;
    int HandleNo = kFree;
    ConnectionKind kind = ConnectionKind::chatWindow;
    int PlayerNo = -1;

    // The peer's machine, set anew on every accept: a player's place is taken
    // up again only from the machine it was played on.
    std::string address;

    bool inUse() const { return HandleNo >= 0; }
    bool isGameWindow() const { return kind == ConnectionKind::gameWindow; }
    bool registered() const { return isGameWindow() || !name.empty(); }
};

// Every connection of the server, indexed by ClientNo 0..19.
struct ConnectionTable {
    static constexpr int kSize = 20;
    // The control holds at most this many sockets; one more is refused.
    static constexpr int kMaxSockets = 20;

    std::array<ConnectionEntry, kSize> entries;
    // The largest socket count seen when a connection was established. The
    // control counts the listening socket as well, so the entries in use lie
    // below connectionHighWater - 1.
    int connectionHighWater = 0;

    // One past the last ClientNo that a scan looks at.
    int scanEnd() const {
        int end = connectionHighWater - 1;
        if (end < 0)
            return 0;
        return end < kSize ? end : kSize;
    }
};

}  // namespace numora::server
