#pragma once

#include <string>

#include "numora/wire.h"

// What the server makes of the texts a peer sends before any part of it uses
// them: every peer is untrusted, and its texts reach the log and other peers.
namespace numora::server::peertext {

// A peer's name and chat text reach every chat window and the log; a line
// break in them would let them pose as lines of their own, a server
// announcement among them, and other control characters could steer the
// operator's terminal. CP932 trail bytes are never control characters.
std::string withControlsBlank(std::string text);

// Any other peer text the log shows keeps its control characters visible,
// "\n" or "\x1b", on one line.
std::string visibleControls(const std::string& text);

// A handshake's payload with its name blanked and its version made visible.
wire::Handshake readHandshake(const std::string& payload);

// Characters of a CP932 text: a lead byte and its trail count as one.
int characterCount(const std::string& cp932);

// The longest name the client lets a player type: six half-width characters
// or three full-width ones, in CP932 bytes. Every row of the results files
// carries a name, so this also keeps their rows short.
inline constexpr std::size_t kMaxNameBytes = 6;

// A peer's text as the log shows it: a longer one is cut after maxBytes
// (never inside a character) and marked "...", so a peer cannot fill the log
// with a name or a version.
std::string cutForLog(const std::string& cp932, std::size_t maxBytes = kMaxNameBytes);

}  // namespace numora::server::peertext
