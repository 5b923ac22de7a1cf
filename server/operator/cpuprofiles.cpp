/*
 * Turns the text of the CPU settings file into profiles and keeps the state of three lists that
 * depend on each other. Reading loads the whole file, then cuts it into lines and each line into
 * four texts, which stay unconverted while a selection is made. CpuSelection owns those texts;
 * select() keeps the later lists consistent with the earlier ones, and ok() turns the chosen items
 * into values. Ranges are a separate check: neither parsing nor ok() calls cpuProfileValid.
 */
#include "cpuprofiles.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "numora/text.h"

namespace numora::server {

namespace {

// Splits one line into its four fields; nothing when a field is empty or
// missing, or longer than the file allows.
std::optional<CpuProfileText> parseLine(std::string_view line) {
    std::array<std::string, 4> fields;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Without a further comma find gives npos, which min turns into the end of the line, so
        // the last field needs no comma after it.
        const std::size_t end = std::min(line.find(',', pos), line.size());
        // Also true after a trailing comma: in "a,1,2," the fourth field starts and ends at the
        // end of the line.
        if (end == pos)
            return std::nullopt;
        fields[i] = std::string(line.substr(pos, end - pos));
        if (fields[i].size() > kMaxCpuFieldBytes)
            return std::nullopt;
        if (i + 1 < fields.size()) {
            if (end >= line.size())
                return std::nullopt;
            pos = end + 1;
        }
    }
    return CpuProfileText{fields[0], fields[1], fields[2], fields[3]};
}

std::string_view skipBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The leading decimal number of a text, as atoi and atof read it but without
// their hexadecimal, infinity and not-a-number forms.
double leadingDecimal(std::string_view text, bool integer) {
    text = skipBlanks(text);
    bool negative = false;
    // from_chars accepts no plus sign, so the sign is taken off here and applied at the end.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9')
        ++length;
    // An integer stops at the point, so "12.9" gives 12. An "e" ends both kinds, so "1e3" gives 1.
    if (!integer && length < text.size() && text[length] == '.') {
        ++length;
        while (length < text.size() && text[length] >= '0' && text[length] <= '9')
            ++length;
    }
    double value = 0;
    const std::string_view number = text.substr(0, length);
    if (number.empty() || number == ".")
        return 0;
    if (number.front() == '.') {
        std::string withZero = "0" + std::string(number);
        std::from_chars(withZero.data(), withZero.data() + withZero.size(), value,
                        std::chars_format::fixed);
    } else {
        std::from_chars(number.data(), number.data() + number.size(), value,
                        std::chars_format::fixed);
    }
    return negative ? -value : value;
}

}  // namespace

std::vector<CpuProfileText> parseCpuSettings(std::string_view contents) {
    std::vector<CpuProfileText> profiles;
    int linesRead = 0;
    std::size_t pos = 0;
    while (pos < contents.size() && linesRead < kMaxCpuProfiles) {
        std::size_t end = contents.find('\n', pos);
        if (end == std::string_view::npos)
            end = contents.size();
        std::string_view line = contents.substr(pos, end - pos);
        // After a last line without a line feed this lies past the end, which stops the loop.
        pos = end + 1;
        // Left in place, the carriage return would count toward the 6 bytes of the fourth field.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only blanks before the name go; those after a comma stay in their field and count toward
        // its length.
        line = skipBlanks(line);
        if (line.empty())
            continue;
        // Counted before parsing, so a malformed line uses up one of the 50 too.
        ++linesRead;
        if (auto profile = parseLine(line))
            profiles.push_back(std::move(*profile));
    }
    return profiles;
}

std::optional<std::vector<CpuProfileText>> readCpuSettings(const std::string& directory) {
    std::ifstream file(std::filesystem::path(directory) / kCpuSettingFile, std::ios::binary);
    if (!file)
        return std::nullopt;
    // The extra parentheses keep this from being read as a function declaration.
    const std::string contents((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    return parseCpuSettings(contents);
}

CpuProfile toProfile(const CpuProfileText& text) {
    // The fields are at most 6 bytes, so the average time fits an int.
    return {text.name, static_cast<int>(leadingDecimal(text.averageTime, true)),
            leadingDecimal(text.timeSpread, false), leadingDecimal(text.calcSpread, false)};
}

bool cpuProfileValid(const CpuProfile& profile) {
    // A NaN fails these comparisons and is refused.
    return profile.averageTime >= 0 && profile.averageTime <= 10000 && profile.timeSpread >= 0 &&
           profile.timeSpread <= 10000 && profile.calcSpread >= 0 && profile.calcSpread <= 1;
}

CpuSelection::CpuSelection(std::vector<CpuProfileText> profiles)
    : m_profiles(std::move(profiles)) {}

bool CpuSelection::holdsProfile(int list) const {
    // Neither 0 nor -1 passes. With no profiles itemCount() is 1, so no item does.
    return m_selected[list] >= 1 && m_selected[list] < itemCount();
}

void CpuSelection::reset(int list, bool enable) {
    m_selected[list] = 0;
    m_enabled[list] = enable;
}

void CpuSelection::select(int list, int item) {
    if (list < 0 || list >= kLists || !m_enabled[list])
        return;
    // With three profiles the items run from 0 to 3; a 4 is stored as -1.
    m_selected[list] = item >= 0 && item < itemCount() ? item : -1;
    if (list == 0) {
        // A second CPU only beside a first one, a third only beside a second.
        if (!holdsProfile(0)) {
            reset(1, false);
            reset(2, false);
        } else if (!m_enabled[1]) {
            reset(1, true);
        }
    } else if (list == 1) {
        // An open third list keeps its choice when the second merely changes to another profile.
        if (holdsProfile(1) && m_enabled[2])
            return;
        reset(2, holdsProfile(1));
    }
}

CpuSelection::Result CpuSelection::ok() const {
    Result result;
    result.accepted = true;
    if (!holdsProfile(0))
        return result;
    // Item 1 is m_profiles[0]. Call this only after holdsProfile(list), since items 0 and -1 have
    // no profile behind them.
    auto choice = [this](int list) { return toProfile(m_profiles[m_selected[list] - 1]); };
    result.choices[0] = choice(0);
    if (holdsProfile(1)) {
        result.choices[1] = choice(1);
        if (holdsProfile(2))
            result.choices[2] = choice(2);
    }
    for (int i = 0; i < kLists; ++i) {
        for (int j = i + 1; j < kLists; ++j) {
            // Unchosen lists have empty names and must not count as equal to each other.
            if (!result.choices[i].name.empty() &&
                result.choices[i].name == result.choices[j].name) {
                result.accepted = false;
                result.error = SJ("同じCPUは選択できません。");
                result.choices = {};
                return result;
            }
        }
    }
    return result;
}

}  // namespace numora::server
