#include "numora/wire.h"

#include <algorithm>
#include <cstdlib>

namespace numora::wire {
namespace {

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) {
    // One pass, as the two replacements in turn would write it: a literal
    // escape sequence becomes the substitute first (so that it is never read
    // back as a back quote), then each back quote becomes the escape sequence.
    // Every escape sequence starts with a CR, so only CRs and back quotes stop
    // the copy; a text with neither, as nearly every message is, is one append.
    std::size_t pos = 0;
    std::size_t nextCr = text.find('\r');
    std::size_t nextQuote = text.find(kBackQuote);
    while (pos < text.size()) {
        if (nextCr < pos)
            nextCr = text.find('\r', pos);
        if (nextQuote < pos)
            nextQuote = text.find(kBackQuote, pos);
        const std::size_t stop = std::min({nextCr, nextQuote, text.size()});
        out.append(text.substr(pos, stop - pos));
        if (stop == text.size())
            break;
        if (text[stop] == kBackQuote) {
            out.append(kEscape);
            pos = stop + 1;
        } else if (text.substr(stop, kEscape.size()) == kEscape) {
            out.append(kEscapeSubstitute);
            pos = stop + kEscape.size();
        } else {
            out += text[stop];
            pos = stop + 1;
        }
    }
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

void splitMessage(std::string_view piece, WireMessage& into) {
    const std::size_t codeLength = piece.size() < 2 ? piece.size() : 2;
    into.code.assign(piece.substr(0, codeLength));
    into.payload.assign(piece.substr(codeLength));
}

WireMessage splitMessage(std::string_view piece) {
    WireMessage message;
    splitMessage(piece, message);
    return message;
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
