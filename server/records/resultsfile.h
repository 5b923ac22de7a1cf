#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numora/files.h"

// The file that keeps every finished game: one CSV row per player, appended
// when the results are shown. UTF-8 by RFC 4180, with a byte-order mark at the
// start of a new file so that spreadsheet programs take it as UTF-8.
namespace numora::server::results {

// The columns, in order. "game" is the start of the game, as answers.csv
// names it; it is the last column of a game's row so that the columns of a
// file begun before it keep their places.
const std::vector<std::string>& header();
// The columns of a class race's rows: header()'s, then "table" (the row's
// table, from 1) and "class_rank" (a human player's rank in the class; empty
// for a CPU player). A file begun outside a class race has header()'s only.
const std::vector<std::string>& classHeader();

// A row's place in a class race. The default, a game outside one, adds no
// cells: such a row is written as a game's row always was.
struct ClassPlace {
    int table = 0;                 // from 1: the row's table; 0: not a class race
    std::optional<int> classRank;  // a human player's rank in the class race
    bool inClassRace() const { return table > 0; }
};
// The class race's cells after a row's own: "table" (and "class_rank" when
// withRank) for a row of a class race, nothing for any other row.
void addClassCells(std::vector<std::string>& row, const ClassPlace& place, bool withRank);

// What a file's rows may hold: every column, in order, and how many of the
// first ones a row outside a class race fills (the header of a file begun by
// such rows).
struct Layout {
    const std::vector<std::string>& columns;
    std::size_t plain;
};

// One field as RFC 4180 writes it: quoted when it holds a comma, a quote or a
// line break, with its quotes doubled. A text that a spreadsheet would run as
// a formula (starting with "=", "+", "-", "@", a tab or a carriage return) gets
// a leading apostrophe, which the spreadsheet shows as text; numbers such as
// "-40" or "+1.5" stay numbers.
std::string field(std::string_view text);
// True for an optional sign, digits and optional decimals: "-40", "1.250".
bool isNumber(std::string_view text);
// One record, its fields joined and ended with CRLF.
std::string record(const std::vector<std::string>& fields);

// How many of the columns a file takes: all of them when it is new or empty
// or its header names them all; only the first ones when its header names only
// those (a file begun before the later columns were added), so that no row
// shifts under its header; nothing when its first line is no such header.
std::optional<std::size_t> columnsTaken(const std::filesystem::path& file,
                                        const std::vector<std::string>& columns, Files& files);

// Appends rows under the layout's columns, after the byte-order mark and the
// header when the file is new or empty (the plain columns, or as many as the
// widest row fills when a row is wider), in one write of the whole text. Each row keeps only the
// columns the file takes (columnsTaken); *narrowed says when a row lost some.
// A row as wide as the plain columns in a file that takes more gets them
// empty, so that it has the file's columns. False when the file cannot be
// written, with the reason in why: the file is then exactly as it was (a text
// that does not fit the disk is not begun, a short write is cut back off).
bool appendRows(const std::filesystem::path& file, const Layout& layout,
                const std::vector<std::vector<std::string>>& rows, std::string* why, Files& files,
                bool* narrowed = nullptr);

// appendRows with the columns of results.csv: header() and classHeader().
bool append(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows,
            std::string* why = nullptr, Files& files = diskFiles(), bool* narrowed = nullptr);

// The "levels" field of a game from level 1 to level 2: "L1-L2". Files written
// before held "1-2", which spreadsheet programs take for a date (the 2nd of
// January) and show so; a letter before each number keeps it text everywhere.
std::string levelsField(int startLevel, int endLevel);
// The start and end level of a "levels" field, "L1-L2" or the earlier "1-2";
// nothing for any other text.
std::optional<std::pair<int, int>> readLevels(std::string_view field);

// The moment now, as ISO 8601 with the local offset: 2026-12-15T22:30:14+09:00.
std::string isoNow();

}  // namespace numora::server::results
