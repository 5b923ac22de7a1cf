/*
 * Reads the roster text into a map, keeps the count of taken places per table, and orders finished
 * players into a ranking and its chat text. A newcomer is meant to pass through tableFor first,
 * which changes nothing, and then seat, which takes the place; release and releaseCpu give places
 * back. Those calls share m_taken and m_pupils without a lock, so they must stay on one thread.
 * Names are compared as CP932 bytes throughout, which is why the parser converts them before
 * storing.
 */
#include "classrace.h"

#include <algorithm>

#include "numora/text.h"
#include "scoring.h"

namespace numora::server::classrace {

using text::format;

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    // A blank field has no first character to cut from, so it gives an empty string. Stripping
    // "\r" here is what lets CRLF files parse.
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// A field as written, with the quotes of a quoted one taken off.
std::string unquoted(std::string field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        std::string inner;
        // The loop stops before the closing quote, so field[i + 1] stays in range. A doubled quote
        // yields one: "a""b" in quotes becomes a"b.
        for (std::size_t i = 1; i + 1 < field.size(); ++i) {
            inner += field[i];
            if (field[i] == '"' && field[i + 1] == '"')
                ++i;
        }
        return inner;
    }
    return field;
}

}  // namespace

std::optional<std::map<std::string, int>> parseRoster(std::string_view utf8, int tables,
                                                      std::string* why) {
    auto fail = [&](std::size_t line, const std::string& reason) {
        if (why)
            *why = "line " + std::to_string(line) + ": " + reason;
        return std::nullopt;
    };
    if (utf8.size() > kMaxRosterBytes) {
        if (why)
            *why = "the roster is larger than " + std::to_string(kMaxRosterBytes) + " bytes";
        return std::nullopt;
    }
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF")
        utf8.remove_prefix(3);
    std::map<std::string, int> roster;
    std::size_t lineNo = 0;
    while (!utf8.empty()) {
        const auto eol = utf8.find('\n');
        const std::string line = trimmed(utf8.substr(0, eol));
        // A last line without a newline takes all that is left, and the empty view then ends the
        // loop.
        utf8 = eol == std::string_view::npos ? std::string_view() : utf8.substr(eol + 1);
        ++lineNo;
        if (line.empty())
            continue;
        // The limit is on the line number, so blank lines and the header count towards it too.
        if (lineNo > kMaxRosterRows)
            return fail(lineNo, "more than " + std::to_string(kMaxRosterRows) + " rows");
        // Splitting at the last comma lets a name contain commas: "a,b",2 gives the name a,b and
        // table 2.
        const auto comma = line.rfind(',');
        if (comma == std::string::npos)
            return fail(lineNo, "a row is name,table");
        const std::string nameUtf8 = unquoted(trimmed(line.substr(0, comma)));
        const std::string tableText = unquoted(trimmed(line.substr(comma + 1)));
        if (lineNo == 1 && nameUtf8 == "name" && tableText == "table")
            continue;
        int table = 0;
        // At most three digits, all checked, so std::stoi can neither throw nor overflow.
        const bool number = !tableText.empty() && tableText.size() <= 3 &&
                            std::all_of(tableText.begin(), tableText.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (number)
            table = std::stoi(tableText);
        if (!number || table < 1 || table > tables)
            return fail(lineNo, "the table must be a number from 1 to " + std::to_string(tables));
        // The size is counted in CP932 bytes, where a full-width character takes two.
        const auto name = text::toCp932(nameUtf8);
        if (!name || name->empty() || name->size() > 6)
            return fail(lineNo, "a name has one to six half-width characters (three full-width)");
        // A later row for the same name replaces the earlier one.
        roster[*name] = table - 1;
    }
    return roster;
}

// --- Seating ------------------------------------------------------------------------

Seating::Seating(int tables, std::map<std::string, int> roster)
    : m_roster(std::move(roster)), m_taken(static_cast<std::size_t>(tables), 0) {}

int Seating::tableFor(const std::string& name, const std::string& address) const {
    if (const auto pupil = m_pupils.find(name); pupil != m_pupils.end()) {
        // A seated pupil already holds a place, so a full table is no obstacle here; a returning
        // one needs a free place.
        if (pupil->second.seated)
            return pupil->second.table;
        if (pupil->second.address == address && hasPlace(pupil->second.table))
            return pupil->second.table;
    }
    if (const auto row = m_roster.find(name); row != m_roster.end() && hasPlace(row->second))
        return row->second;
    for (int table = 0; table < tables(); ++table) {
        if (hasPlace(table))
            return table;
    }
    return -1;
}

int Seating::seatedAt(const std::string& name) const {
    const auto pupil = m_pupils.find(name);
    return pupil != m_pupils.end() && pupil->second.seated ? pupil->second.table : -1;
}

void Seating::seat(const std::string& name, const std::string& address, int table) {
    Pupil& pupil = m_pupils[name];
    // Seating a name twice must not count its place twice, nor move it to another table.
    if (pupil.seated)
        return;
    pupil = Pupil{table, address, true};
    ++m_taken[table];
}

void Seating::release(const std::string& name) {
    const auto pupil = m_pupils.find(name);
    if (pupil == m_pupils.end() || !pupil->second.seated)
        return;
    pupil->second.seated = false;
    --m_taken[pupil->second.table];
}

void Seating::releaseCpu(int table) {
    // Places beyond the seated pupils belong to CPU players. With 4 taken and 3 pupils one is
    // given back; with 3 and 3 nothing changes.
    if (m_taken[table] > pupils(table))
        --m_taken[table];
}

int Seating::pupils(int table) const {
    int count = 0;
    for (const auto& [name, pupil] : m_pupils)
        count += pupil.seated && pupil.table == table ? 1 : 0;
    return count;
}

int Seating::freePlaces() const {
    int free = 0;
    // The cap keeps a count above kPlaces from subtracting from other tables' free places.
    for (const int taken : m_taken)
        free += kPlaces - std::min(taken, kPlaces);
    return free;
}

// --- The class ranking ------------------------------------------------------------------

std::vector<Ranked> rankClass(std::vector<Finisher> players) {
    std::stable_sort(players.begin(), players.end(), [](const Finisher& a, const Finisher& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.table != b.table ? a.table < b.table : a.slot < b.slot;
    });
    std::vector<Ranked> ranking;
    ranking.reserve(players.size());
    for (std::size_t i = 0; i < players.size(); ++i) {
        // Scores 90, 80, 80, 70 rank 1, 2, 2, 4: a tie copies the previous rank, otherwise the
        // rank is the position plus one.
        const bool tie = i > 0 && players[i].score == players[i - 1].score;
        ranking.push_back({players[i], tie ? ranking.back().rank : static_cast<int>(i) + 1});
    }
    return ranking;
}

std::string rankingMessage(const std::vector<Ranked>& ranking, const std::string& name) {
    std::string message;
    for (const Ranked& entry : ranking) {
        if (entry.player.name == name) {
            message = format(SJ("クラス順位：%d位 / %d人").c_str(), entry.rank,
                             static_cast<int>(ranking.size())) +
                      "\r\n";
            break;
        }
    }
    message += SJ("***クラス順位（上位10名）");
    for (const Ranked& entry : ranking) {
        // Stopping by rank needs the order rankClass gives. Two players tied at rank 10 are both
        // listed, making eleven lines.
        if (entry.rank > kTopPlaces)
            break;
        message +=
            "\r\n" + format(SJ("%d位 %s %s（%d卓）").c_str(), entry.rank, entry.player.name.c_str(),
                            scoreText(entry.player.score).c_str(), entry.player.table + 1);
    }
    return message;
}

}  // namespace numora::server::classrace
