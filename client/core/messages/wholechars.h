#pragma once

// Replacing within CP932 texts by whole characters, so that a trail byte
// never starts a match.

#include <string>

#include "numora/text.h"

namespace numora::client {

inline std::string replaceAll(const std::string& textIn, const std::string& from,
                              const std::string& to) {
    std::string out;
    std::size_t i = 0;
    while (i < textIn.size()) {
        if (textIn.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
            continue;
        }
        std::size_t length =
            text::isLeadByte(static_cast<unsigned char>(textIn[i])) && i + 1 < textIn.size() ? 2
                                                                                             : 1;
        out.append(textIn, i, length);
        i += length;
    }
    return out;
}

inline bool contains(const std::string& textIn, const std::string& part) {
    return replaceAll(textIn, part, std::string()) != textIn;
}

}  // namespace numora::client
