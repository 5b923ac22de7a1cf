#include "numora/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace numora::text {
namespace {

// One conversion with iconv. Returns false at the first input it cannot convert,
// with the offset of that input in failedAt.
bool convert(const char* to, const char* from, std::string_view in, std::string& out,
             std::size_t& failedAt) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error("iconv cannot convert between CP932 and UTF-8");
    }
    out.clear();
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    failedAt = in.size() - inLeft;
    iconv_close(cd);
    return ok;
}

std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

std::optional<std::string> toCp932(std::string_view utf8, std::string* badChar) {
    std::string out;
    std::size_t failedAt = 0;
    if (convert("CP932", "UTF-8", utf8, out, failedAt)) return out;
    if (badChar) {
        std::size_t n = utf8SequenceLength(static_cast<unsigned char>(utf8[failedAt]));
        *badChar = std::string(utf8.substr(failedAt, n));
    }
    return std::nullopt;
}

std::string toUtf8(std::string_view cp932) {
    std::string result;
    std::string part;
    while (!cp932.empty()) {
        std::size_t failedAt = 0;
        bool ok = convert("UTF-8", "CP932", cp932, part, failedAt);
        result += part;
        if (ok) break;
        result += "\xEF\xBF\xBD";  // U+FFFD
        std::size_t skip = isLeadByte(static_cast<unsigned char>(cp932[failedAt])) &&
                                   failedAt + 1 < cp932.size()
                               ? 2
                               : 1;
        cp932.remove_prefix(failedAt + skip);
    }
    return result;
}

std::optional<std::size_t> cp932Length(std::string_view utf8) {
    auto converted = toCp932(utf8);
    if (!converted) return std::nullopt;
    return converted->size();
}

std::string truncateCp932(std::string_view cp932, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < cp932.size()) {
        std::size_t width = isLeadByte(static_cast<unsigned char>(cp932[i])) ? 2 : 1;
        if (i + width > maxBytes) break;
        i += width;
    }
    return std::string(cp932.substr(0, std::min(i, cp932.size())));
}

std::string literal(std::string_view utf8) {
    std::string bad;
    auto converted = toCp932(utf8, &bad);
    if (!converted) {
        std::fprintf(stderr, "numora: literal not representable in CP932: %.*s\n",
                     static_cast<int>(utf8.size()), utf8.data());
        std::abort();
    }
    return *converted;
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

}  // namespace numora::text
