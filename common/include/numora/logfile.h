#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// The logs that the game window and the chat window keep when the server asks
// for them with "DF" and a base name.
namespace numora::logfile {

// The file name for a CP932 base name from the server: the base name in UTF-8
// followed by the suffix ("_game.txt", "_chat.txt"). Nothing when the base name
// is empty or does not name a plain file of the working folder (a "/" or "\"
// in it, or a control character).
std::optional<std::filesystem::path> fileName(std::string_view cp932Base, std::string_view suffix);

// Appends one line (with its line break) to the file, which is opened and
// closed for it. A file that cannot be opened loses that line without a word.
void appendLine(const std::filesystem::path& file, std::string_view line);

}  // namespace numora::logfile
