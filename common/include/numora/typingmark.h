#pragma once

#include <cstdint>
#include <filesystem>

// The chat window and the game window share their working folder. The chat
// notes there when its input line was last typed in, so that the game window,
// coming forward before a question, leaves the keyboard with a line that is
// still being typed: the rest of the line must not become an answer.
namespace numora::typingmark {

inline constexpr const char* kFileName = "chat_typing.dat";
// A line typed in less than this long ago is still being typed.
inline constexpr std::int64_t kTypingMs = 2000;

// The system's monotonic clock in milliseconds: the same for every program on
// the machine, and never set back, so the two programs' readings compare.
std::int64_t systemMs();

// Notes a keystroke at atMs; the file is replaced whole.
void record(const std::filesystem::path& folder, std::int64_t atMs);
// Nothing is being typed any more (the line was sent, the window is going).
void clear(const std::filesystem::path& folder);
// True when the last keystroke noted lies less than kTypingMs before nowMs.
bool typing(const std::filesystem::path& folder, std::int64_t nowMs);

}  // namespace numora::typingmark
