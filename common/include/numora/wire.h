#pragma once

#include <string>
#include <string_view>
#include <vector>

// The wire: every message is a back-quote, a two-byte code and a payload that
// runs to the next back-quote. These are pure functions over CP932 bytes.
namespace numora::wire {

inline constexpr std::string_view kVersion = "1.65";
inline constexpr char kBackQuote = '`';
// Stands for a back-quote inside a text: carriage return + "evquart".
inline constexpr std::string_view kEscape = "\revquart";
// Takes the place of a literal escape sequence in a text: full-width yen
// (CP932 0x81 0x8F) + "revquart". The substitution is never undone.
inline constexpr std::string_view kEscapeSubstitute = "\x81\x8Frevquart";
inline constexpr int kDefaultPort = 12020;

// A text ready to be written as one message payload: literal escape sequences
// become the substitute first, then back-quotes become the escape sequence.
std::string Escape(std::string_view text);
// Escape(text) added to the end of out.
void appendEscaped(std::string& out, std::string_view text);

// Turns every escape sequence back into a back-quote.
std::string Unescape(std::string_view text);

// The pieces of a received text, each one message without its back-quote.
// Empty pieces (back-quotes in a row, at the start or at the end) are skipped.
std::vector<std::string> Cut(std::string_view received);

struct WireMessage {
    std::string code;     // first two bytes (one byte for a one-byte piece)
    std::string payload;  // everything after the code, possibly empty
};

// Splits an unescaped piece into its code and payload.
WireMessage splitMessage(std::string_view piece);
// The same into a message kept by the caller, whose strings keep their buffers.
void splitMessage(std::string_view piece, WireMessage& into);

// The "/name/version" payload of the "CG" and "CC" handshakes: fields cut at
// "/", empty fields skipped; a missing field is empty.
struct Handshake {
    std::string name;
    std::string version;
};
Handshake readHandshake(std::string_view payload);

// The port the networked programs use: NUMORA_PORT when set to a valid port,
// else 12020. Lets tests and several games run side by side.
int gamePort();

}  // namespace numora::wire
