/*
 * Encodes and decodes the small datagrams with which a client asks for servers and a server
 * answers, and limits how often one sender is served. Queries and answers share a six-byte header
 * whose last byte tells the two kinds apart. The decoders refuse a datagram that breaks a rule as
 * a whole, so callers get a complete ServerInfo or nothing. RateLimiter works apart from the
 * encoding and keeps a table of senders between calls.
 */
#include "numora/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace numora::discovery {

namespace {

constexpr std::size_t kHeader = 6;  // magic, protocol version, kind

bool hasHeader(std::string_view datagram, char kind) {
    return datagram.size() >= kHeader && datagram.substr(0, 4) == kMagic &&
           static_cast<std::uint8_t>(datagram[4]) == kProtocolVersion && datagram[5] == kind;
}

std::string header(char kind) {
    std::string out(kMagic);
    out += static_cast<char>(kProtocolVersion);
    out += kind;
    return out;
}

}  // namespace

// The match is exact: null, an empty string or "OFF" all give Network, so a misspelled setting
// leaves discovery fully on.
Reach reachFromSetting(const char* value) {
    if (value && std::strcmp(value, "off") == 0)
        return Reach::Off;
    if (value && std::strcmp(value, "loopback") == 0)
        return Reach::Loopback;
    return Reach::Network;
}

Reach configuredReach() {
    return reachFromSetting(std::getenv(kReachVariable));
}

std::string encodeQuery() {
    std::string out = header(kQueryKind);
    out.resize(kQuerySize, '\0');
    return out;
}

bool isQuery(std::string_view datagram) {
    if (datagram.size() != kQuerySize || !hasHeader(datagram, kQueryKind))
        return false;
    // Adding kHeader to begin() relies on the size check in hasHeader having passed above.
    return std::all_of(datagram.begin() + kHeader, datagram.end(),
                       [](char c) { return c == '\0'; });
}

std::string encodeAnswer(const ServerInfo& info) {
    const std::string_view version = std::string_view(info.version).substr(0, kMaxVersionBytes);
    const std::string_view name = std::string_view(info.name).substr(0, kMaxNameBytes);
    std::string out = header(kAnswerKind);
    // Clamped before the cast, because the count must fit one byte and decodeAnswer refuses a
    // count above kMaxPlayers.
    out += static_cast<char>(std::clamp(info.players, 0, kMaxPlayers));
    out += static_cast<char>(info.running ? 1 : 0);
    out += static_cast<char>(version.size());
    out += version;
    out += static_cast<char>(name.size());
    out += name;
    return out;
}

std::optional<ServerInfo> decodeAnswer(std::string_view datagram) {
    if (datagram.size() > kQuerySize || !hasHeader(datagram, kAnswerKind))
        return std::nullopt;
    std::string_view rest = datagram.substr(kHeader);
    auto byte = [&]() -> std::optional<std::uint8_t> {
        if (rest.empty())
            return std::nullopt;
        const auto b = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
        return b;
    };
    auto text = [&](std::size_t limit) -> std::optional<std::string> {
        const auto length = byte();
        // The length byte is checked against the bytes still left as well as the field's limit, so
        // a cut-off datagram fails here.
        if (!length || *length > limit || *length > rest.size())
            return std::nullopt;
        std::string out(rest.substr(0, *length));
        rest.remove_prefix(*length);
        // Control characters have no place in a name shown in a list.
        if (std::any_of(out.begin(), out.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
            return std::nullopt;
        return out;
    };
    ServerInfo info;
    const auto players = byte();
    const auto running = byte();
    if (!players || *players > kMaxPlayers || !running || *running > 1)
        return std::nullopt;
    info.players = *players;
    info.running = *running == 1;
    auto version = text(kMaxVersionBytes);
    // The version must not be empty, while an empty name passes. After the name nothing may
    // follow.
    if (!version || version->empty())
        return std::nullopt;
    auto name = text(kMaxNameBytes);
    if (!name || !rest.empty())
        return std::nullopt;
    info.version = std::move(*version);
    info.name = std::move(*name);
    return info;
}

void RateLimiter::forgetExpired(std::uint32_t nowMs) {
    for (auto it = m_table.begin(); it != m_table.end();) {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
        // 0x100 gives 0x200, that is 512 ms.
        if (nowMs - it->second.windowStart >= m_windowMs)
            it = m_table.erase(it);
        else
            ++it;
    }
}

// Counts requests in a fixed window that starts with the sender's first one. With m_perWindow at
// 3, the fourth call inside the window returns false, and refused calls do not prolong it. When
// the table is full of live entries a new sender is refused, while known senders keep their
// allowance.
bool RateLimiter::allow(const std::string& sender, std::uint32_t nowMs) {
    auto it = m_table.find(sender);
    if (it == m_table.end()) {
        if (m_table.size() >= m_maxSenders) {
            forgetExpired(nowMs);
            if (m_table.size() >= m_maxSenders)
                return false;
        }
        it = m_table.emplace(sender, Entry{nowMs, 0}).first;
    } else if (nowMs - it->second.windowStart >= m_windowMs) {
        it->second = Entry{nowMs, 0};
    }
    if (it->second.count >= m_perWindow)
        return false;
    ++it->second.count;
    return true;
}

}  // namespace numora::discovery
