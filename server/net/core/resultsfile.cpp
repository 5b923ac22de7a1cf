/*
 * Appends rows of game results to a CSV file, after checking that the file's header is one this
 * code could have written. append() supplies the current columns; appendRows() has columnsTaken()
 * compare them with the file's first line, cuts the rows to the width found there and hands the
 * finished text to Files. record() and field() do the quoting. An older, narrower file is
 * recognised because its header is a leading part of today's, so a new column may only be added at
 * the end.
 */
#include "resultsfile.h"

#include <ctime>

namespace numora::server::results {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

const std::vector<std::string>& header() {
    // Built on the first call and shared afterwards. Rows must list their values in this order, as
    // nothing checks them against the names.
    static const std::vector<std::string> columns = {
        "finished",       "seed",           "levels",         "questions_per_level",
        "rank",           "name",           "player",         "cpu_profile",
        "score",          "correct",        "wrong",          "time_outs",
        "mean_correct_time_s", "plus_roulettes", "minus_roulettes", "game"};
    return columns;
}

bool isNumber(std::string_view text) {
    // One leading sign is skipped, but it does not count as a digit, so "-" alone is refused
    // below. Digits are needed on both sides of a point: "-12.5" passes, "5." and ".5" do not.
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
    // Anything left over refuses the text, which is how "-1+2" is told from a plain negative
    // number.
    return i == text.size();
}

std::string field(std::string_view text) {
    // A player may name himself "=HYPERLINK(...)": a spreadsheet would run it.
    std::string safe;
    // An apostrophe in front makes such a text plain. Numbers are let through, so -3.5 stays a
    // number while "-1+2" becomes "'-1+2".
    if (!text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
        !isNumber(text)) {
        safe = "'" + std::string(text);
        // The view now points into the string declared outside this block, which must live until
        // the function returns.
        text = safe;
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    // Quotes inside the field are doubled, so a"b,c is written as "a""b,c".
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

std::optional<std::size_t> columnsTaken(const std::filesystem::path& file,
                                        const std::vector<std::string>& columns, Files& files) {
    // Enough for any header of ours; a first line longer than this is none.
    const std::optional<std::string> start = files.readStart(file, 4096);
    // With no start to read, or an empty one, there is no older header to respect and all columns
    // are used.
    if (!start || start->empty())
        return columns.size();
    std::string_view line = *start;
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        line.remove_prefix(kByteOrderMark.size());
    const std::size_t end = line.find('\n');
    // Without a line end in the part read, the header cannot be known to be complete, so the file
    // is refused.
    if (end == std::string_view::npos)
        return std::nullopt;
    line = line.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The column names are plain words: the header is a plain comma list.
    std::size_t count = 0;
    std::string expected;
    // The header grows by one column per pass: a first line of "finished,seed" matches on the
    // second and gives 2. A reordered, renamed or additional column matches no pass.
    for (const std::string& column : columns) {
        expected += (count == 0 ? "" : ",") + column;
        ++count;
        if (line == expected)
            return count;
    }
    return std::nullopt;
}

bool appendRows(const std::filesystem::path& file, const std::vector<std::string>& columns,
                const std::vector<std::vector<std::string>>& rows, std::string* why,
                Files& files, bool* narrowed) {
    const std::optional<std::size_t> taken = columnsTaken(file, columns, files);
    if (!taken) {
        if (why)
            *why = "its first line is not a header this server writes; the file was left alone";
        return false;
    }
    // Set only once the header is accepted; after a refusal the caller's value is unchanged.
    if (narrowed)
        *narrowed = *taken < columns.size();
    std::string text;
    for (const auto& row : rows) {
        // Longer rows lose their last fields: a file whose header stops before "game" gets 15 of
        // the 16 values. Shorter rows are written as they are, without padding.
        text += record(row.size() > *taken
                           ? std::vector<std::string>(row.begin(),
                                                      row.begin() + static_cast<std::ptrdiff_t>(*taken))
                           : row);
    }
    // All rows are formatted before this single call, so the file is not written to until the
    // whole text is ready.
    return files.appendWhole(file, std::string(kByteOrderMark) + record(columns), text, why);
}

bool append(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows,
            std::string* why, Files& files, bool* narrowed) {
    return appendRows(file, header(), rows, why, files, narrowed);
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    // %z gives +0900; ISO 8601's extended form writes +09:00.
    std::string out = stamp;
    // The colon goes before the last two digits of the offset. The size test keeps the subtraction
    // from wrapping around on a short stamp.
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace numora::server::results
