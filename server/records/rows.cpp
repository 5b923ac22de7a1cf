/*
 * Reads the results and answers files a row at a time, finding cells by the names in the header.
 * RecordFile opens the file, checks its header and gathers what is wrong with it; ResultsRows and
 * AnswerRows run the same loop on top of it: start a record, perhaps pass it over, read its
 * fields, end the record, then check and convert it. A record must be ended before the next is
 * started, also when it is passed over. Rows that do not fit are counted and skipped, so one bad
 * row does not stop the reading.
 */
#include "rows.h"

#include <algorithm>

#include "resultsfile.h"

namespace numora::server::records {

namespace {

// Field `at` of a line without quotes; nothing when it has fewer fields.
std::optional<std::string_view> plainField(std::string_view line, std::size_t at) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < at; ++i) {
        from = line.find(',', from);
        if (from == std::string_view::npos)
            return std::nullopt;
        ++from;
    }
    // In the last field find gives npos, and npos minus from is still at least the length left, so
    // substr stops at the end of the line. In "a,b,c" field 1 starts at 2 and has length 3 - 2 =
    // 1.
    return line.substr(from, line.find(',', from) - from);
}

// A number of a class race's column: empty (outside one) or from 1 to most.
bool classNumber(std::string_view text, long long most, std::optional<int>& out) {
    // An empty cell gives true with out empty, so callers must look at both. out is cleared first
    // and does not keep a value from an earlier row when the cell is refused.
    out.reset();
    if (text.empty())
        return true;
    const auto value = wholeNumber(text);
    if (!value || *value < 1 || *value > most)
        return false;
    out = static_cast<int>(*value);
    return true;
}

constexpr long long kMostTables = 99;
constexpr long long kMostClassRank = 100000;

}  // namespace

bool Columns::read(CsvReader& reader) {
    Row header;
    if (!reader.nextRecord())
        return false;
    const std::size_t count = reader.readFields(header, 0);
    if (!reader.endRecord())
        return false;
    // emplace keeps the first of two columns with the same name. m_count still includes both,
    // because a row's field count is compared with the full width of the header.
    for (std::size_t i = 0; i < count; ++i)
        m_index.emplace(header[i], i);
    m_count = count;
    return true;
}

std::optional<std::size_t> Columns::find(const std::string& name) const {
    const auto it = m_index.find(name);
    return it == m_index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

std::optional<std::size_t> Columns::operator[](ColumnName name) const {
    // Addresses are compared, not text: the same name at another address merely gets an entry of
    // its own. A column that is absent is remembered as absent too, so nothing may be looked up
    // here before read() has filled the index. Past kRemembered entries, new names go through
    // find() each time.
    for (const auto& [address, at] : m_remembered) {
        if (address == name.text)
            return at;
    }
    const std::optional<std::size_t> at = find(name.text);
    if (m_remembered.size() < kRemembered)
        m_remembered.emplace_back(name.text, at);
    return at;
}

RecordFile::RecordFile(const std::filesystem::path& path, FileProblem::File which,
                       std::uint64_t maxBytes, const Limits& limits,
                       const std::vector<std::string>& needed, FileNotes& notes)
    : m_reader(path, maxBytes, limits.maxRecordBytes, limits.stop),
      m_which(which),
      m_name(path.filename().string()),
      m_notes(notes) {
    // open() reports through m_which, m_name and m_notes, so it runs only after they are set.
    m_ok = open(maxBytes, needed);
}

RecordFile::~RecordFile() {
    const int damaged = m_reader.damaged() + m_bad;
    // The count reaches the notes only when this object is destroyed, so a caller must let the
    // rows go before reading it, and the notes must outlive them. A file that failed to open or
    // had a foreign header has been dealt with in open() and gets no second entry.
    if (m_ok && damaged > 0) {
        m_notes.problems.push_back({FileProblem::Kind::DamagedRows, m_which, m_name});
        m_notes.problems.back().rows = damaged;
    }
}

void RecordFile::problem(FileProblem::Kind kind) {
    m_notes.problems.push_back({kind, m_which, m_name});
}

bool RecordFile::open(std::uint64_t maxBytes, const std::vector<std::string>& needed) {
    bool& missing =
        m_which == FileProblem::File::Results ? m_notes.resultsMissing : m_notes.answersMissing;
    switch (m_reader.state()) {
        case CsvReader::State::Missing:
            missing = true;
            return false;
        case CsvReader::State::TooLarge:
            problem(FileProblem::Kind::TooLarge);
            m_notes.problems.back().size = m_reader.size();
            m_notes.problems.back().limit = maxBytes;
            return false;
        case CsvReader::State::Unreadable:
            problem(FileProblem::Kind::Unreadable);
            return false;
        case CsvReader::State::Open:
            break;
    }
    // An empty file is treated as a missing one, not as one with a foreign header.
    if (m_reader.size() == 0) {
        missing = true;
        return false;
    }
    bool ok = m_columns.read(m_reader);
    // find() is used instead of the remembering lookup because these names are strings whose
    // addresses do not stand for a column name.
    for (const std::string& column : needed)
        ok = ok && m_columns.find(column).has_value();
    if (!ok)
        problem(FileProblem::Kind::ForeignHeader);
    return ok;
}

// The game column is not among the needed ones, so m_gameColumn may be empty; passOver and parse
// both allow for that.
ResultsRows::ResultsRows(const Paths& files, const Limits& limits, FileNotes& notes)
    : m_file(files.results, FileProblem::File::Results, limits.maxResultsBytes, limits,
             {"finished", "rank", "name", "score", "correct", "wrong", "time_outs"}, notes),
      m_gameColumn(m_file.columns()["game"]) {}

bool ResultsRows::next(std::string& id, Placing& placing, Game& details, const Skip& skip) {
    if (!m_file.ok())
        return false;
    CsvReader& reader = m_file.reader();
    while (reader.nextRecord()) {
        if (passOver(skip)) {
            reader.endRecord();
            continue;
        }
        const std::size_t used = reader.readFields(m_row, 0);
        if (!reader.endRecord())
            continue;
        if (used != m_file.columns().count() || !parse(id, placing, details)) {
            m_file.badRow();
            continue;
        }
        return true;
    }
    return false;
}

bool ResultsRows::passOver(const Skip& skip) const {
    if (skip.run.empty() && skip.only.empty())
        return false;
    // False means the row must be read in full, the answer whenever the line alone cannot decide.
    const auto line = m_file.reader().rawLine();
    if (!line)
        return false;
    // The text is sought in the whole line, so a hit may lie in another column. A row that is kept
    // is therefore not proven to match, and the caller still has to check it.
    if (!skip.only.empty() && line->find(skip.only) == std::string_view::npos)
        return true;
    if (skip.run.empty() || !m_gameColumn)
        return false;
    const auto game = plainField(*line, *m_gameColumn);
    // A line too short to have the game field gives nothing, which equals no run, so it is read
    // and judged as a row.
    return game == skip.run &&
           (skip.name.empty() || line->find(skip.name) == std::string_view::npos);
}

std::string_view ResultsRows::cell(ColumnName name) const {
    const auto at = m_file.columns()[name];
    return at ? std::string_view(m_row[*at]) : std::string_view();
}

bool ResultsRows::parse(std::string& id, Placing& p, Game& g) {
    // The game cell is the id if it reads as a stamp, else the finished cell. id, and later
    // p.classRank, can be changed before a row is refused, so they hold good only when next()
    // returns true.
    const std::string_view game = cell("game");
    const std::string_view finished = cell("finished");
    if (m_stamps(game))
        id = game;
    else if (m_stamps(finished))
        id = finished;
    else
        return false;
    const auto rank = wholeNumber(cell("rank"));
    const auto score = wholeNumber(cell("score"));
    const auto right = wholeNumber(cell("correct"));
    const auto wrong = wholeNumber(cell("wrong"));
    const auto timeOuts = wholeNumber(cell("time_outs"));
    // The ranges are checked before the casts to int below. The score is not limited here, not
    // even to positive numbers.
    if (!rank || !score || !right || !wrong || !timeOuts || *rank < 1 || *rank > 99 || *right < 0 ||
        *wrong < 0 || *timeOuts < 0 || *right > 1000000 || *wrong > 1000000 ||
        *timeOuts > 1000000 || !parseClass(p))
        return false;
    p.name = unescapeCell(cell("name"));
    p.rank = static_cast<int>(*rank);
    p.cpu = cell("player") == "cpu";
    p.score = *score;
    p.right = static_cast<int>(*right);
    p.wrong = static_cast<int>(*wrong);
    p.timeOuts = static_cast<int>(*timeOuts);
    p.meanRightSeconds = cell("mean_correct_time_s");
    if (!results::isNumber(p.meanRightSeconds))
        p.meanRightSeconds.clear();
    g.finished = finished;
    g.seed = cell("seed");
    g.levels = cell("levels");
    // "L1-L2", or "1-2" in a file written before: shown as the game says it.
    if (const auto levels = results::readLevels(g.levels))
        g.levels = std::to_string(levels->first) + "～" + std::to_string(levels->second);
    g.questionsPerLevel = cell("questions_per_level");
    return true;
}

// The class race's columns; a class rank without a table is no row of ours.
bool ResultsRows::parseClass(Placing& p) {
    std::optional<int> table;
    if (!classNumber(cell("table"), kMostTables, table) ||
        !classNumber(cell("class_rank"), kMostClassRank, p.classRank) || (p.classRank && !table))
        return false;
    // classNumber refuses 0, so 0 can stand for a row without a table.
    p.table = table.value_or(0);
    return true;
}

AnswerRows::AnswerRows(const Paths& files, const Limits& limits, FileNotes& notes)
    : m_file(files.answers, FileProblem::File::Answers, limits.maxAnswersBytes, limits,
             {"game", "level", "question", "text", "result", "choice_1", "choice_2", "choice_3",
              "choice_4", "name", "choice", "outcome", "time_ms", "score"},
             notes) {
    if (m_file.ok()) {
        // Looking these up without a check is sound only because both names are in the needed list
        // and the file is ok.
        m_game = *m_file.columns()["game"];
        m_name = *m_file.columns()["name"];
    }
}

// Reads no more fields than the decision needs and leaves in used how far it got, so that next()
// can go on from there. With the game in column 0 and the name in column 9, it reads one field,
// asks, then reads up to ten and asks again. If the name comes before the game, the first read has
// already covered both.
bool AnswerRows::wantedRow(const Wanted& wanted, std::size_t& used) {
    CsvReader& reader = m_file.reader();
    // The fields up to the game first, then up to the name.
    used = reader.readFields(m_row, 0, m_game + 1);
    if (used == m_game + 1 && !wanted(std::string_view(m_row[m_game]), nullptr))
        return false;
    const std::size_t late = std::max(m_game, m_name);
    used = reader.readFields(m_row, used, late + 1);
    // A row too short to hold both is let through, so that next() counts it as damaged instead of
    // passing it over in silence.
    if (used < late + 1)
        return true;
    const std::string_view name = unescapeCell(m_row[m_name]);
    return wanted(std::string_view(m_row[m_game]), &name);
}

bool AnswerRows::next(Answer& answer, const Wanted& wanted, std::string_view only) {
    if (!m_file.ok())
        return false;
    CsvReader& reader = m_file.reader();
    while (reader.nextRecord()) {
        const auto line = only.empty() ? std::nullopt : reader.rawLine();
        std::size_t used = 0;
        if ((line && line->find(only) == std::string_view::npos) || !wantedRow(wanted, used)) {
            reader.endRecord();
            continue;
        }
        used = reader.readFields(m_row, used);
        if (!reader.endRecord())
            continue;
        if (used != m_file.columns().count() || !parse(answer)) {
            m_file.badRow();
            continue;
        }
        return true;
    }
    return false;
}

std::string_view AnswerRows::laterCell(ColumnName name) const {
    const auto at = m_file.columns()[name];
    return at ? std::string_view(m_row[*at]) : std::string_view();
}

bool AnswerRows::parse(Answer& a) {
    const auto level = wholeNumber(cell("level"));
    const auto question = wholeNumber(cell("question"));
    const auto score = wholeNumber(cell("score"));
    const std::string_view outcome = cell("outcome");
    if (outcome == "right")
        a.outcome = Answer::Right;
    else if (outcome == "wrong")
        a.outcome = Answer::Wrong;
    else if (outcome == "time-out")
        a.outcome = Answer::TimeOut;
    else
        return false;
    // A time-out's time is empty (100000 in files written before).
    const std::string_view timeCell = cell("time_ms");
    // Only a time-out may leave the time empty, and it then counts as 0; an empty time with any
    // other outcome goes to wholeNumber.
    const auto time = a.outcome == Answer::TimeOut && timeCell.empty() ? std::optional<long long>(0)
                                                                       : wholeNumber(timeCell);
    std::optional<int> table;
    // The upper limit on the time also keeps it within an int, which reviewAnswer relies on when
    // it narrows timeMs.
    if (!level || !question || !time || !score || *level < 1 || *level > 99 || *question < 0 ||
        *question > 1000000 || *time < 0 || *time > 86400000 || !m_stamps(cell("game")) ||
        !classNumber(laterCell("table"), kMostTables, table))
        return false;
    a.game = cell("game");
    a.name = unescapeCell(cell("name"));
    a.table = table.value_or(0);
    a.level = static_cast<int>(*level);
    a.number = static_cast<int>(*question);
    a.timeMs = *time;
    a.score = *score;
    a.cpu = laterCell("player") == "cpu";
    a.review = laterCell("review") == "1";
    return parseChoices(a);
}

bool AnswerRows::parseChoices(Answer& a) {
    a.question = unescapeCell(cell("text"));
    a.result = unescapeCell(cell("result"));
    std::array<std::string_view, 4> choices;
    static constexpr std::array<ColumnName, 4> kChoiceColumns = {"choice_1", "choice_2", "choice_3",
                                                                 "choice_4"};
    for (std::size_t i = 0; i < choices.size(); ++i)
        choices[i] = unescapeCell(cell(kChoiceColumns[i]));
    // Callers reuse one Answer for many rows, so without this a time-out would keep the choice of
    // the row before.
    a.taken.clear();
    const std::string_view choice = cell("choice");
    // The cell counts from 1 and the array from 0, so "3" takes choices[2]. Anything else leaves
    // taken empty without refusing the row.
    if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '4')
        a.taken = choices[static_cast<std::size_t>(choice[0] - '1')];
    a.right = rightChoice(laterCell("right_choice"), choices, a.result);
    return true;
}

}  // namespace numora::server::records
