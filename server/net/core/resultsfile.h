#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "numora/files.h"

// The file that keeps every finished game: one CSV row per player, appended
// when the results are shown. UTF-8 by RFC 4180, with a byte-order mark at the
// start of a new file so that spreadsheet programs take it as UTF-8.
namespace numora::server::results {

// The columns, in order.
const std::vector<std::string>& header();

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

// Appends the records of one game, after the header when the file is new or
// empty, in one write of the whole text. False when the file cannot be
// written, with the reason in why: the file is then exactly as it was (a text
// that does not fit the disk is not begun, a short write is cut back off).
bool append(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows,
            std::string* why = nullptr, Files& files = diskFiles());

// The moment now, as ISO 8601 with the local offset: 2026-12-15T22:30:14+09:00.
std::string isoNow();

}  // namespace numora::server::results
