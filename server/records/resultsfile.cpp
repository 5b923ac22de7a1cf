/*
 * Turns rows of cells into CSV text and appends them to a file whose first line names a leading
 * run of the expected columns. An append first reads the start of the file to learn how many
 * columns it has, then cuts or pads the rows to that width and hands header and rows to Files in
 * one call. Reading and writing go through Files, and the only lasting state here is the two
 * constant column lists. The rest converts single cells: numbers, level ranges and the time stamp.
 */
#include "resultsfile.h"

#include <algorithm>
#include <ctime>

namespace numora::server::results {

namespace {
// Put before the header text on writing and skipped if present on reading, so a file with or
// without it is recognised.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

const std::vector<std::string>& header() {
    static const std::vector<std::string> columns = {"finished",
                                                     "seed",
                                                     "levels",
                                                     "questions_per_level",
                                                     "rank",
                                                     "name",
                                                     "player",
                                                     "cpu_profile",
                                                     "score",
                                                     "correct",
                                                     "wrong",
                                                     "time_outs",
                                                     "mean_correct_time_s",
                                                     "plus_roulettes",
                                                     "minus_roulettes",
                                                     "game"};
    return columns;
}

const std::vector<std::string>& classHeader() {
    // Built once from header() and kept for the program's life, so a Layout may hold a reference
    // to it.
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> all = header();
        all.insert(all.end(), {"table", "class_rank"});
        return all;
    }();
    return columns;
}

void addClassCells(std::vector<std::string>& row, const ClassPlace& place, bool withRank) {
    if (!place.inClassRace())
        return;
    // Cells go on at the end, so the row must already hold all of header()'s cells or these land
    // under the wrong columns.
    row.push_back(std::to_string(place.table));
    // A missing rank still adds an empty cell, which keeps the row at full width.
    if (withRank)
        row.push_back(place.classRank ? std::to_string(*place.classRank) : "");
}

bool isNumber(std::string_view text) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    const std::size_t digitsFrom = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    // A sign alone is no number, so "-" gets the apostrophe in appendField.
    if (i == digitsFrom)
        return false;
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionFrom = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        // Digits are needed on both sides of the point: "5." and ".5" both fail.
        if (i == fractionFrom)
            return false;
    }
    return i == text.size();
}

namespace {

// Appends one field to a record being built, as field() writes it.
void appendField(std::string& out, std::string_view text) {
    // A player may name himself "=HYPERLINK(...)": a spreadsheet would run it.
    const bool defused = !text.empty() &&
                         std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
                         !isNumber(text);
    // Quoting is decided before anything is written, because the opening quote must come before
    // the apostrophe. The text =A1,"x" becomes "'=A1,""x""" with the apostrophe inside the quotes.
    bool quoted = false;
    for (const char special : {',', '"', '\r', '\n'})
        quoted = quoted || text.find(special) != std::string_view::npos;
    if (quoted)
        out += '"';
    if (defused)
        out += '\'';
    if (!quoted) {
        out += text;
        return;
    }
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

// The first count fields as one record; empty fields past the row's end.
std::string recordOf(const std::vector<std::string>& fields, std::size_t count) {
    std::string out;
    // A count below the row's size drops the last cells; one above it adds bare commas. Two fields
    // with a count of 4 give "a,b,,".
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ',';
        if (i < fields.size())
            appendField(out, fields[i]);
    }
    out += "\r\n";
    return out;
}

}  // namespace

std::string field(std::string_view text) {
    std::string out;
    appendField(out, text);
    return out;
}

std::string record(const std::vector<std::string>& fields) {
    return recordOf(fields, fields.size());
}

namespace {

// A file's header as far as the columns go: nothing when its first line is
// no header of ours, 0 when the file is new or empty, else the columns it names.
std::optional<std::size_t> headerColumns(const std::filesystem::path& file,
                                         const std::vector<std::string>& columns, Files& files) {
    // Enough for the whole header, mark and line break included; a first line
    // longer than that is not ours.
    std::size_t headerBytes = kByteOrderMark.size() + columns.size() + 2;
    for (const std::string& column : columns)
        headerBytes += column.size();
    const std::optional<std::string> start = files.readStart(file, headerBytes);
    // No start to read counts the same as an empty file, so the caller goes on to write a header.
    if (!start || start->empty())
        return 0;
    std::string_view line = *start;
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        line.remove_prefix(kByteOrderMark.size());
    const std::size_t end = line.find('\n');
    // Without a line break within headerBytes the line is too long or unfinished, and a partly
    // read name must not pass as a match.
    if (end == std::string_view::npos)
        return std::nullopt;
    line = line.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The column names are plain words: the header is a plain comma list, the
    // first count of ours.
    for (std::size_t count = 0; count < columns.size(); ++count) {
        // The comma is checked before each later name, so a longer word such as "gamer" in place
        // of "game" fails here on the left-over "r".
        if (count > 0) {
            if (line.empty() || line.front() != ',')
                return std::nullopt;
            line.remove_prefix(1);
        }
        const std::string& column = columns[count];
        if (line.substr(0, column.size()) != column)
            return std::nullopt;
        line.remove_prefix(column.size());
        // The line may end after any whole column: one that stops at "game" gives 16 of
        // classHeader()'s 18.
        if (line.empty())
            return count + 1;
    }
    // All the columns matched but text is left over, so the file has columns unknown here.
    return std::nullopt;
}

}  // namespace

std::optional<std::size_t> columnsTaken(const std::filesystem::path& file,
                                        const std::vector<std::string>& columns, Files& files) {
    const std::optional<std::size_t> named = headerColumns(file, columns, files);
    if (named && *named == 0)
        return columns.size();
    return named;
}

bool appendRows(const std::filesystem::path& file, const Layout& layout,
                const std::vector<std::vector<std::string>>& rows, std::string* why, Files& files,
                bool* narrowed) {
    // Asks headerColumns rather than columnsTaken, since 0 must stay distinct: a new file gets its
    // width from the rows, an old one keeps its own.
    const std::optional<std::size_t> named = headerColumns(file, layout.columns, files);
    if (!named) {
        if (why)
            *why = "its first line is not a header this server writes; the file was left alone";
        return false;
    }
    std::size_t widest = 0;
    for (const auto& row : rows)
        widest = std::max(widest, row.size());
    // A new file names as many columns as its widest row fills, at least the plain ones.
    const std::size_t fresh = std::clamp(widest, layout.plain, layout.columns.size());
    const std::size_t taken = *named == 0 ? fresh : *named;
    if (narrowed)
        *narrowed = widest > taken;
    std::string text;
    // A row of 16 cells in an 18-column file gets two empty ones, and a row of 18 in a 16-column
    // file loses two. A row shorter than plain is not padded.
    for (const auto& row : rows)
        text += recordOf(row, row.size() >= layout.plain ? taken : std::min(row.size(), taken));
    return files.appendWhole(file, std::string(kByteOrderMark) + recordOf(layout.columns, fresh),
                             text, why);
}

bool append(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows,
            std::string* why, Files& files, bool* narrowed) {
    return appendRows(file, {classHeader(), header().size()}, rows, why, files, narrowed);
}

std::string levelsField(int startLevel, int endLevel) {
    // Only levels from 0 to 99 can be read back by readLevels, which takes at most two digits.
    return "L" + std::to_string(startLevel) + "-L" + std::to_string(endLevel);
}

std::optional<std::pair<int, int>> readLevels(std::string_view field) {
    // One level number of one or two digits, with the letter of the new form
    // when letter is set.
    auto level = [&field](bool letter) -> std::optional<int> {
        if (letter) {
            if (field.empty() || field.front() != 'L')
                return std::nullopt;
            field.remove_prefix(1);
        }
        int value = 0;
        std::size_t digits = 0;
        // Stops after a third digit, enough to refuse the number while value cannot overflow
        // however long the text is.
        while (digits < field.size() && digits < 3 && field[digits] >= '0' && field[digits] <= '9')
            value = value * 10 + (field[digits++] - '0');
        if (digits == 0 || digits > 2)
            return std::nullopt;
        field.remove_prefix(digits);
        return value;
    };
    // The first character settles the form for both numbers, so a mix such as "L1-2" or "1-L2" is
    // refused.
    const bool letter = !field.empty() && field.front() == 'L';
    const std::optional<int> start = level(letter);
    if (!start || field.empty() || field.front() != '-')
        return std::nullopt;
    field.remove_prefix(1);
    const std::optional<int> end = level(letter);
    // Text after the second number refuses the whole field. The order of the two levels is not
    // checked: "L5-L2" gives 5 and 2.
    if (!end || !field.empty())
        return std::nullopt;
    return std::pair(*start, *end);
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    // %z gives +0900; ISO 8601's extended form writes +09:00.
    std::string out = stamp;
    // The colon goes before the last two characters, the minutes of the offset; the size check
    // keeps the subtraction from wrapping on a short text.
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace numora::server::results
