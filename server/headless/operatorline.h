#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// How a game's operator and a class's read the lines typed at them.
namespace numora::server::operatorline {

// The text without the blanks and line ends around it.
std::string trim(const std::string& text);
// The first word of a line and the rest of it, trimmed.
std::pair<std::string, std::string> firstWord(const std::string& line);
// The words of a text, split at blanks.
std::vector<std::string> words(const std::string& text);
// The operator's chat line as the windows get it (CP932): at most 100
// characters, each one CP932 has; otherwise nothing, and err says why.
std::optional<std::string> chatText(const std::string& textUtf8, std::ostream& err);

}  // namespace numora::server::operatorline
