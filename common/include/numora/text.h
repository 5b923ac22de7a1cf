#pragma once

#include <cstddef>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

// Every text on the wire and in the game's files is a byte string in code page
// 932. The cores keep texts that way in std::string; conversion to UTF-8 happens
// only at the edges (widgets, standard output).
namespace numora::text {

// Converts UTF-8 to CP932. Returns nothing when the text holds a character that
// CP932 cannot represent (or is not valid UTF-8); badChar then receives the first
// offending character in UTF-8 when given.
std::optional<std::string> toCp932(std::string_view utf8, std::string* badChar = nullptr);

// Converts CP932 to UTF-8. Bytes that are not valid CP932 become U+FFFD, so a
// garbled text from the network still shows instead of vanishing.
std::string toUtf8(std::string_view cp932);

// Length in bytes once encoded in CP932, or nothing when the text cannot be encoded.
std::optional<std::size_t> cp932Length(std::string_view utf8);

// True when byte b starts a two-byte CP932 character.
constexpr bool isLeadByte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Reads a decimal number at p as "%d" does (blanks first, an optional sign,
// digits) and moves p past it; a number beyond the int range is held at its
// end. Nothing, with p where it was, when no digit comes.
std::optional<int> readInt(const char*& p);
// "n1,n2,...": all count numbers, read as readInt does, or nothing.
std::optional<std::vector<int>> readInts(const std::string& payload, int count);

// Cuts a CP932 text to at most maxBytes without splitting a two-byte character.
std::string truncateCp932(std::string_view cp932, std::size_t maxBytes);

// Converts one of the program's own UTF-8 literals; a literal that CP932 cannot
// hold is a programming error and aborts.
std::string literal(std::string_view utf8);

// printf into a std::string, with C semantics: "%6s" pads by bytes, so CP932
// texts line up as they do on the wire.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace numora::text

// SJ("...") is a Japanese literal written once in UTF-8 and used as CP932 bytes;
// it is converted the first time it is reached and kept.
#define SJ(utf8) \
    ([]() -> const std::string& { \
        static const std::string converted = ::numora::text::literal(utf8); \
        return converted; \
    }())
