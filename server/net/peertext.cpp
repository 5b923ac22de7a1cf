/*
 * Rewrites peer text byte by byte for names, chat and the log: control bytes are blanked or
 * spelled out, and CP932 pairs are counted and cut whole.
 */
#include "peertext.h"

#include <algorithm>

#include "numora/text.h"

namespace numora::server::peertext {

namespace {

bool isControl(char c) {
    // Where char is signed, CP932 bytes from 0x80 up are negative and would count as controls
    // without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

}  // namespace

std::string withControlsBlank(std::string text) {
    std::replace_if(text.begin(), text.end(), isControl, ' ');
    return text;
}

std::string visibleControls(const std::string& text) {
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    std::string out;
    for (const char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (isControl(c))
            out += text::format("\\x%02x", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

wire::Handshake readHandshake(const std::string& payload) {
    wire::Handshake hs = wire::readHandshake(payload);
    // Each control byte becomes one space, so the length stays: "e\r\n***" keeps its six bytes.
    hs.name = withControlsBlank(hs.name);
    // Only compared and logged: a version with a control character is refused
    // as any other that differs.
    hs.version = visibleControls(hs.version);
    return hs;
}

int characterCount(const std::string& cp932) {
    int count = 0;
    for (std::size_t i = 0; i < cp932.size(); ++i, ++count) {
        // A lead byte that ends the text has no trail to skip and counts as one character.
        if (text::isLeadByte(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size())
            ++i;
    }
    return count;
}

std::string cutForLog(const std::string& cp932, std::size_t maxBytes) {
    if (cp932.size() <= maxBytes)
        return cp932;
    std::size_t end = 0;
    for (std::size_t i = 0; i < maxBytes;) {
        const bool lead = text::isLeadByte(static_cast<unsigned char>(cp932[i]));
        const std::size_t next = i + (lead ? 2 : 1);
        // With maxBytes 6, one half-width and three full-width characters are cut at 5, since the
        // last would end at 7.
        if (next > maxBytes)
            break;
        i = end = next;
    }
    return cp932.substr(0, end) + "...";
}

}  // namespace numora::server::peertext
