/*
 * Converts text between UTF-8 and CP932, and formats and parses text without regard to the user's
 * locale for decimal points. Both directions run through one converter loop and differ in what
 * they do with bad input: toCp932 gives up, while toUtf8 puts in a replacement character and goes
 * on. The converters are kept per thread because an iconv descriptor carries state that threads
 * must not share.
 */
#include "numora/text.h"

#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace numora::text {
namespace {

// One converter per direction and thread, opened once: iconv_open is far
// slower than a conversion of a short text.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        // iconv_open signals failure with -1, not null. Throwing here means the destructor does
        // not run on an invalid descriptor.
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv cannot convert between CP932 and UTF-8");
        }
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in into out. At input it cannot convert, calls onBad(rest), which
    // returns how many bytes to skip (0 stops with false); failedAt is the offset
    // where conversion stopped.
    template <typename OnBad>
    bool convert(std::string_view in, std::string& out, std::size_t& failedAt, OnBad onBad) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        out.clear();
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char buffer[256];
        bool ok = true;
        // Each pass fills at most 256 bytes; when the buffer is full iconv reports E2BIG, and the
        // loop simply goes on with the rest.
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            std::size_t r = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            // Appended before the error is looked at, so the characters converted ahead of a bad
            // one are kept.
            out.append(buffer, sizeof buffer - outLeft);
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                // Reached for invalid bytes and also for a character cut off at the end of the
                // input. The skip returned must not exceed the length of the rest.
                std::size_t skip = onBad(std::string_view(inPtr, inLeft), out);
                if (skip == 0) {
                    ok = false;
                    break;
                }
                inPtr += skip;
                inLeft -= skip;
                iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
            }
        }
        failedAt = in.size() - inLeft;
        return ok;
    }

private:
    iconv_t m_cd;
};

Converter& toCp932Converter() {
    thread_local Converter converter("CP932", "UTF-8");
    return converter;
}

Converter& toUtf8Converter() {
    thread_local Converter converter("UTF-8", "CP932");
    return converter;
}

// A byte that cannot start a sequence counts as 1, so a caller still moves on or shows something.
// For example, 0xE3 gives 3.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

// All or nothing: one character without a CP932 form makes the result empty, and badChar then
// receives the whole first such character, not just its lead byte.
std::optional<std::string> toCp932(std::string_view utf8, std::string* badChar) {
    std::string out;
    std::size_t failedAt = 0;
    auto stop = [](std::string_view, std::string&) -> std::size_t { return 0; };
    if (toCp932Converter().convert(utf8, out, failedAt, stop)) return out;
    if (badChar) {
        std::size_t n = utf8SequenceLength(static_cast<unsigned char>(utf8[failedAt]));
        *badChar = std::string(utf8.substr(failedAt, n));
    }
    return std::nullopt;
}

std::string toUtf8(std::string_view cp932) {
    std::string result;
    std::size_t failedAt = 0;
    toUtf8Converter().convert(cp932, result, failedAt,
                              [](std::string_view rest, std::string& out) -> std::size_t {
                                  out += "\xEF\xBF\xBD";  // U+FFFD
                                  // A lead byte takes its trail byte along only when
                                  // that byte could be one, so "\x81 " keeps its blank.
                                  auto trail = rest.size() > 1
                                                   ? static_cast<unsigned char>(rest[1])
                                                   : 0;
                                  // If iconv rejects 0x81 0xAD, both bytes go and one U+FFFD
                                  // stands for them. A lone lead byte at the end has trail 0 and
                                  // skips 1.
                                  bool pair = isLeadByte(static_cast<unsigned char>(rest[0])) &&
                                              trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
                                  return pair ? 2 : 1;
                              });
    return result;
}

// Counts bytes, not characters: "aあ" gives 3.
std::optional<std::size_t> cp932Length(std::string_view utf8) {
    auto converted = toCp932(utf8);
    if (!converted) return std::nullopt;
    return converted->size();
}

// Cuts between characters: "aあ" in CP932 with maxBytes 2 gives "a", since the two-byte character
// would end at 3.
std::string truncateCp932(std::string_view cp932, std::size_t maxBytes) {
    std::size_t i = 0;
    while (i < cp932.size()) {
        std::size_t width = isLeadByte(static_cast<unsigned char>(cp932[i])) ? 2 : 1;
        if (i + width > maxBytes) break;
        i += width;
    }
    // A lone lead byte at the end is counted as two, which can put i one past the size; min brings
    // it back.
    return std::string(cp932.substr(0, std::min(i, cp932.size())));
}

// For texts written in the source: a character CP932 lacks ends the program instead of passing on
// a damaged text.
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
    // The wire and the files always use a decimal point, whatever the user's
    // locale says ("%.10g" must never print "2,5").
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // uselocale changes the calling thread alone, so other threads keep their locale. The previous
    // one must be put back before returning.
    const locale_t previous = uselocale(cLocale);
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    // Most texts fit a line: written once on the stack, and a second time only
    // when longer.
    char line[256];
    const int n = std::vsnprintf(line, sizeof line, fmt, copy);
    va_end(copy);
    std::string out;
    // n leaves out the closing null, so 255 characters still fit and 256 do not.
    if (n > 0 && static_cast<std::size_t>(n) < sizeof line) {
        out.assign(line, static_cast<std::size_t>(n));
    } else if (n > 0) {
        // One byte more for the null that vsnprintf writes: for 300 characters the string grows to
        // 301 and is then cut to 300. The first pass used up copy, so args is still fresh here.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    uselocale(previous);
    return out;
}

// Expects at least count numbers with commas between them; text after the last one is not looked
// at. "1,2,3" with count 2 gives 1 and 2, while "1" with count 2 gives nothing.
std::optional<std::vector<int>> readInts(const std::string& payload, int count) {
    std::vector<int> values;
    const char* p = payload.c_str();
    for (int i = 0; i < count; ++i) {
        if (i > 0 && *p++ != ',')
            return std::nullopt;
        auto v = readInt(p);
        if (!v)
            return std::nullopt;
        values.push_back(*v);
    }
    return values;
}

// Moves p past the number, so readInts can go on from there. If no digit follows, p is left after
// the blanks, on the sign if there was one.
std::optional<int> readInt(const char*& p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    const char* start = p;
    if (*p == '-' || *p == '+')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        p = start;
        return std::nullopt;
    }
    long long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Further digits are consumed but no longer added once v reaches ten billion, so v cannot
        // overflow. "99999999999" is clamped to INT_MAX at the end.
        if (v < 10000000000LL)
            v = v * 10 + (*p - '0');
        ++p;
    }
    if (*start == '-')
        v = -v;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace numora::text
