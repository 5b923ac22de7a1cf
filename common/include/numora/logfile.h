#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The logs that the game window and the chat window keep when the server asks
// for them with "DF" and a base name.
namespace numora::logfile {

// A log stops growing here; the server chooses its name and what goes into it,
// so it must not be able to fill the player's disk.
inline constexpr std::uintmax_t kMaxBytes = 10 * 1024 * 1024;
// The last line of a log that reached its limit.
inline constexpr std::string_view kClosingLine = "*** log stopped: it reached its size limit ***";
// The log files one program writes in its run; a server naming more gets none.
inline constexpr std::size_t kMaxFiles = 4;

// The file name for a CP932 base name from the server: the base name in UTF-8
// followed by the suffix ("_game.txt", "_chat.txt"). Nothing when the base name
// is empty, is not CP932 text, or does not name a plain file of the working
// folder (a "/" or "\" in it, or a control character).
std::optional<std::filesystem::path> fileName(std::string_view cp932Base, std::string_view suffix);

// The names a program accepts for its log in one run: fileName's, and at most
// kMaxFiles different ones.
class Names {
  public:
    std::optional<std::filesystem::path> accept(std::string_view cp932Base,
                                                std::string_view suffix);

  private:
    std::set<std::string> m_used;
};

// Appends one line (with its line break) to the file, which is opened and
// closed for it. A file that cannot be opened loses that line without a word.
// A line that would take the file past maxBytes is not written; the closing
// line is, once, and the file takes nothing more.
void appendLine(const std::filesystem::path& file, std::string_view line,
                std::uintmax_t maxBytes = kMaxBytes);

}  // namespace numora::logfile
