/*
 * Splits typed lines into words and prepares chat text for sending. The functions keep no state: a
 * line is usually trimmed first, then cut into its first word and the rest, which can be split
 * further or taken whole.
 */
#include "operatorline.h"

#include <sstream>

#include "numora/text.h"
#include "serveroptions.h"

namespace numora::server::operatorline {

namespace {

constexpr std::size_t kMaxChatText = 100;

}  // namespace

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks has no first character to keep and gives an empty string.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// "say  hello all" gives "say" and "hello all"; a line without a space is all first word, with an
// empty rest.
std::pair<std::string, std::string> firstWord(const std::string& line) {
    const auto space = line.find(' ');
    return {line.substr(0, space),
            space == std::string::npos ? std::string() : trim(line.substr(space))};
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        list.push_back(word);
    return list;
}

std::optional<std::string> chatText(const std::string& textUtf8, std::ostream& err) {
    // The limit counts characters of the UTF-8 text, not bytes, and is checked before conversion.
    if (characterCount(textUtf8) > kMaxChatText) {
        err << "say: a chat line has at most 100 characters\n";
        return std::nullopt;
    }
    std::string bad;
    auto text = text::toCp932(textUtf8, &bad);
    if (!text)
        err << "the text holds a character that cannot be sent: " << bad << '\n';
    return text;
}

}  // namespace numora::server::operatorline
