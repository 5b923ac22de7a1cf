#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Finding servers on the local network: the datagrams a client broadcasts and
// a server answers with, as pure functions over bytes, and the per-sender
// limit the server answers under. The sockets live in numora/netdiscovery.h.
namespace numora::discovery {

// "NMRD", the protocol version, the kind, then the rest.
inline constexpr std::string_view kMagic = "NMRD";
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr char kQueryKind = 'Q';
inline constexpr char kAnswerKind = 'A';
// A query is padded with zeros to this size, and an answer never exceeds it:
// a forged sender address buys an attacker no amplification.
inline constexpr std::size_t kQuerySize = 128;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxVersionBytes = 16;
inline constexpr int kMaxPlayers = 4;

// How far discovery reaches: the client's search for servers and the server's
// answers. NUMORA_DISCOVERY=off turns it off, NUMORA_DISCOVERY=loopback keeps it
// on this machine's loopback (127.0.0.1); anything else, or nothing, searches
// the whole local network. The setting is inherited by every program started
// from one that has it, so the tests set it once for everything they start.
enum class Reach { Off, Loopback, Network };
inline constexpr const char* kReachVariable = "NUMORA_DISCOVERY";

// The reach a value of the variable asks for; null stands for an unset one.
Reach reachFromSetting(const char* value);
// The reach this process's environment asks for.
Reach configuredReach();

// What a server tells about itself, and nothing more. Texts are CP932 bytes.
struct ServerInfo {
    std::string name;
    std::string version;
    int players = 0;
    bool running = false;
    bool operator==(const ServerInfo&) const = default;
};

std::string encodeQuery();
// True only for a well-formed query of this protocol version.
bool isQuery(std::string_view datagram);

// The answer; a name or version longer than its limit is cut, players are held
// to 0..4. Never longer than kQuerySize.
std::string encodeAnswer(const ServerInfo& info);
// Nothing for anything but a well-formed answer.
std::optional<ServerInfo> decodeAnswer(std::string_view datagram);

// At most `perWindow` answers per sender in each window of `windowMs`
// milliseconds, remembering at most `maxSenders` senders. While the table is
// full of senders seen within the window, new senders get no answer: a flood
// from forged addresses costs a bounded table and no traffic out.
class RateLimiter {
  public:
    RateLimiter(int perWindow = 4, std::uint32_t windowMs = 1000, std::size_t maxSenders = 256)
        : m_perWindow(perWindow), m_windowMs(windowMs), m_maxSenders(maxSenders) {}

    // Counts one query from `sender` at `nowMs` (a wrapping millisecond clock)
    // and says whether it may be answered.
    bool allow(const std::string& sender, std::uint32_t nowMs);
    std::size_t senders() const { return m_table.size(); }

  private:
    struct Entry {
        std::uint32_t windowStart = 0;
        int count = 0;
    };
    void forgetExpired(std::uint32_t nowMs);

    int m_perWindow;
    std::uint32_t m_windowMs;
    std::size_t m_maxSenders;
    std::unordered_map<std::string, Entry> m_table;
};

}  // namespace numora::discovery
