#include "numora/wire.h"

#include <cstdlib>

namespace numora::wire {
namespace {

void appendReplaced(std::string& out, std::string_view text, std::string_view from,
                    std::string_view to) {
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    appendReplaced(out, text, from, to);
    return out;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    // Every escape sequence starts with a CR: a text with neither a CR nor a
    // back quote, as nearly every message is, stays as it is.
    if (text.find('\r') == std::string_view::npos && text.find(kBackQuote) == std::string_view::npos) {
        out += text;
        return;
    }
    // The substitute must come first: the other order would rewrite the escape
    // sequences that the second step makes.
    const std::string substituted = replaceAll(text, kEscape, kEscapeSubstitute);
    appendReplaced(out, substituted, std::string_view(&kBackQuote, 1), kEscape);
}

std::string Escape(std::string_view text) {
    std::string out;
    appendEscaped(out, text);
    return out;
}

std::string Unescape(std::string_view text) {
    return replaceAll(text, kEscape, std::string_view(&kBackQuote, 1));
}

std::vector<std::string> Cut(std::string_view received) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos <= received.size()) {
        std::size_t next = received.find(kBackQuote, pos);
        if (next == std::string_view::npos) next = received.size();
        if (next > pos) pieces.emplace_back(received.substr(pos, next - pos));
        pos = next + 1;
    }
    return pieces;
}

WireMessage splitMessage(std::string_view piece) {
    std::size_t codeLength = piece.size() < 2 ? piece.size() : 2;
    return {std::string(piece.substr(0, codeLength)), std::string(piece.substr(codeLength))};
}

Handshake readHandshake(std::string_view payload) {
    Handshake result;
    std::string* fields[] = {&result.name, &result.version};
    std::size_t field = 0;
    std::size_t pos = 0;
    while (pos <= payload.size() && field < 2) {
        std::size_t next = payload.find('/', pos);
        if (next == std::string_view::npos) next = payload.size();
        if (next > pos) *fields[field++] = std::string(payload.substr(pos, next - pos));
        pos = next + 1;
    }
    return result;
}

int gamePort() {
    if (const char* value = std::getenv("NUMORA_PORT")) {
        char* end = nullptr;
        long port = std::strtol(value, &end, 10);
        if (end != value && *end == '\0' && port > 0 && port < 65536) {
            return static_cast<int>(port);
        }
    }
    return kDefaultPort;
}

}  // namespace numora::wire
