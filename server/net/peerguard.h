#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "connectiontable.h"
#include "numora/platform.h"
#include "serverlog.h"

namespace numora::server {

// What keeps one peer from stopping the game for the others. It owns, per
// ClientNo, each connection's chat rate, its deadline to register and the
// count of its refusals left out of the log; the connections themselves are
// the registry's.
//
// A peer on the LAN is not trusted: each connection must register within
// kRegisterWithinMs, may relay a chat line (or try a handshake) every
// kChatIntervalMs with bursts of kChatBurst, and gets at most one log line of
// refusals per kRefusalLogMs.
class PeerGuard {
  public:
    static constexpr std::uint32_t kRegisterWithinMs = 10000;
    static constexpr std::uint32_t kChatIntervalMs = 200;
    static constexpr std::uint32_t kChatBurst = 10;
    static constexpr std::uint32_t kRefusalLogMs = 1000;

    PeerGuard(Clock& clock, ServerLog& log) : m_clock(clock), m_log(log) {}

    // A new connection took the ClientNo: its watch starts now.
    void accepted(int clientNo);
    // Takes one message of the connection's chat rate; false when it is spent.
    bool withinRate(int clientNo);
    // Logs a refused message of the connection, or counts it while its last
    // refusal was logged less than kRefusalLogMs ago. A clientNo outside the
    // table is logged at once.
    void refuse(int clientNo, const std::string& line);
    // The guard timer's look at a connection: logs the count of its refusals
    // left out once their burst is over, and returns true (logged) when it has
    // not registered in time and must be closed.
    bool overdue(int clientNo, const ConnectionEntry& entry);

  private:
    struct Watch {
        std::uint32_t acceptedAt = 0;  // it must register soon after this
        // When its chat lines and handshakes are back under their rate.
        std::uint32_t chatDue = 0;
        std::uint32_t refusalLoggedAt = 0;
        int refusalsUnlogged = 0;  // refused since the last refusal logged
    };

    // Writes the count of the connection's refusals left out of the log, if any.
    void logRefusalsLeftOut(int clientNo);

    Clock& m_clock;
    ServerLog& m_log;
    // Kept when a connection goes, until its ClientNo is taken again.
    std::array<Watch, ConnectionTable::kSize> m_watch{};
};

}  // namespace numora::server
