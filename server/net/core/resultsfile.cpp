#include "resultsfile.h"

#include <ctime>

namespace numora::server::results {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

const std::vector<std::string>& header() {
    static const std::vector<std::string> columns = {
        "finished",       "seed",           "levels",         "questions_per_level",
        "rank",           "name",           "player",         "cpu_profile",
        "score",          "correct",        "wrong",          "time_outs",
        "mean_correct_time_s", "plus_roulettes", "minus_roulettes"};
    return columns;
}

bool isNumber(std::string_view text) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::size_t digitsFrom = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digitsFrom)
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionFrom = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == fractionFrom)
            return false;
    }
    return i == text.size();
}

std::string field(std::string_view text) {
    // A player may name himself "=HYPERLINK(...)": a spreadsheet would run it.
    std::string safe;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
        !isNumber(text)) {
        safe = "'" + std::string(text);
        text = safe;
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string record(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += field(fields[i]);
    }
    out += "\r\n";
    return out;
}

bool append(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows,
            std::string* why, Files& files) {
    std::string text;
    for (const auto& row : rows)
        text += record(row);
    return files.appendWhole(file, std::string(kByteOrderMark) + record(header()), text, why);
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    // %z gives +0900; ISO 8601's extended form writes +09:00.
    std::string out = stamp;
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace numora::server::results
