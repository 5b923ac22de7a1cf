/*
 * Reads two CSV files, one of placings and one of answers, into a paged list of games, a report on
 * one game and a report on one player. Bytes stream through CsvReader as fields; ResultsRows and
 * AnswerRows find the columns by header name, check the values and hand on one row at a time. The
 * report functions join those rows by the game's time stamp, placings first, because a game met in
 * the answers alone counts as cut short. Problems gather in FileNotes, and the number of damaged
 * rows reaches it when a row reader is destroyed.
 */
#include "records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "resultsfile.h"

namespace numora::server::web::records {

namespace {

// One buffer of this size serves the whole file, so memory does not grow with the file's length.
// Fields are copied out of it and may span two fills.
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The text must be the number and nothing else: "12" and "-3" pass, while "", "+3", " 3", "3x" and
// values too big for long long give nullopt.
std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars stops without an error at the first character it cannot use, so without the end
    // check "12x" would pass as 12.
    if (error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

}  // namespace

// In a state other than Open m_fd ends as -1, which keeps fill() and the destructor from using a
// closed descriptor.
CsvReader::CsvReader(const std::filesystem::path& file, std::uint64_t maxBytes,
                     std::size_t maxRecord)
    : m_maxRecord(maxRecord) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the regular-file check
    // below then turns such a file away.
    m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        m_state = errno == ENOENT ? State::Missing : State::Unreadable;
        return;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_state = State::Unreadable;
    } else if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
        m_state = State::TooLarge;
        // Kept although nothing is read: openFile puts it in its message next to the limit.
        m_size = static_cast<std::uint64_t>(info.st_size);
    } else {
        m_state = State::Open;
        // What is appended while it is read waits for the next page.
        m_size = static_cast<std::uint64_t>(info.st_size);
        m_buffer.resize(kBufferBytes);
        return;
    }
    ::close(m_fd);
    m_fd = -1;
}

CsvReader::~CsvReader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Replaces the buffer with the next bytes, so it may be called only when m_pos has reached m_end;
// unread bytes would be lost. True means there is at least one byte to read. The end, a read error
// and a file that shrank since it was opened all set m_eof, and a record cut off there has no line
// end, so endRecord counts it as damaged.
bool CsvReader::fill() {
    if (m_eof || m_fd < 0)
        return false;
    static_assert(kBufferBytes > 3);
    // The byte order mark is skipped at the very start alone; the same three bytes later on are
    // data.
    const bool first = m_end == 0 && m_pos == 0 && m_read == 0;
    const std::uint64_t left = m_size - m_read;
    if (left == 0) {
        m_eof = true;
        return false;
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, m_buffer.size()));
    ssize_t got;
    do {
        got = ::read(m_fd, m_buffer.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        m_eof = true;
        return false;
    }
    m_read += static_cast<std::uint64_t>(got);
    m_pos = 0;
    m_end = static_cast<std::size_t>(got);
    if (first && std::string_view(m_buffer.data(), m_end).substr(0, 3) == kByteOrderMark)
        m_pos = 3;
    // A file of just the byte order mark has nothing left after the skip; the second call then
    // finds the end.
    return m_pos < m_end || fill();
}

// Bytes come back as 0 to 255, so that 0xFF is not mistaken for -1, which means the end.
inline int CsvReader::peek() {
    if (m_pos == m_end && !fill())
        return -1;
    return static_cast<unsigned char>(m_buffer[m_pos]);
}

inline int CsvReader::get() {
    const int c = peek();
    if (c >= 0)
        ++m_pos;
    return c;
}

// Passes over what the caller left of the last record before it starts the next. An empty line is
// a record as well: it gives one empty field and then fails the column count of the row readers.
bool CsvReader::nextRecord() {
    if (m_inRecord)
        endRecord();
    if (m_state != State::Open || peek() < 0)
        return false;
    m_inRecord = true;
    m_recordEnded = false;
    m_fieldsDone = false;
    m_tooLong = false;
    m_recordBytes = 0;
    return true;
}

// Looks for the line end without regard to quotes. It runs after a record grew too long, where an
// unclosed quote may be the cause, and honouring that quote would swallow the rows that follow.
void CsvReader::skipLine() {
    for (;;) {
        if (m_pos == m_end && !fill())
            return;
        const char* from = m_buffer.data() + m_pos;
        const void* line = std::memchr(from, '\n', m_end - m_pos);
        if (line) {
            m_pos += static_cast<std::size_t>(static_cast<const char*>(line) - from) + 1;
            m_recordEnded = true;
            return;
        }
        m_pos = m_end;
    }
}

// Counts one byte of content and adds it to the field when out is set. False means the record went
// over m_maxRecord: with a limit of 100 the 101st byte is dropped, the field stays cut there and
// endRecord finds the record damaged.
bool CsvReader::take(std::string* out, int c) {
    if (++m_recordBytes > m_maxRecord) {
        // Damage: the rest of the line goes, and reading starts again after it.
        m_tooLong = true;
        m_fieldsDone = true;
        // A line break inside quotes may be the byte that goes over. It is already consumed, so
        // skipping on from here would drop the following line too.
        if (c != '\n')
            skipLine();
        else
            m_recordEnded = true;
        return false;
    }
    if (out)
        out->push_back(static_cast<char>(c));
    return true;
}

// Reads past the next comma or line end. True is also returned for a field cut by the limit or by
// the end of the file, so a record is to be judged by endRecord and not by its fields; false means
// no fields are left. With midField set, a quote at the current place is plain data, because the
// field began in an earlier buffer. A cell written "a,""b" gives a,"b.
bool CsvReader::readField(std::string* out, bool midField) {
    if (out)
        out->clear();
    if (!m_inRecord || m_fieldsDone)
        return false;
    bool quoted = false;
    if (!midField && peek() == '"') {
        get();
        quoted = true;
    }
    for (;;) {
        const int c = get();
        // A last line without a newline ends here with m_recordEnded still false: "1,2" at the end
        // of the file gives both fields, and then endRecord returns false.
        if (c < 0) {
            m_fieldsDone = true;
            return true;
        }
        if (quoted) {
            if (c == '"') {
                if (peek() == '"') {
                    get();
                    if (!take(out, '"'))
                        return true;
                } else {
                    quoted = false;
                }
            } else if (!take(out, c)) {
                return true;
            }
            continue;
        }
        if (c == ',')
            return true;
        // A carriage return ends the record only together with the newline after it; alone it is
        // content.
        if (c == '\n' || (c == '\r' && peek() == '\n')) {
            if (c == '\r')
                get();
            m_recordEnded = true;
            m_fieldsDone = true;
            return true;
        }
        if (!take(out, c))
            return true;
    }
}

bool CsvReader::nextField(std::string& out) {
    return readField(&out);
}

// Passes over the remaining fields without copying them. A stretch up to the newline that holds no
// quote can be jumped at once, since its line break must then end the record. It has to start
// between fields, which holds because nextField stops after a comma or at the record's end.
void CsvReader::skipRest() {
    bool fieldStart = true;
    while (!m_fieldsDone) {
        if (m_pos == m_end && !fill()) {
            m_fieldsDone = true;
            return;
        }
        const char* from = m_buffer.data() + m_pos;
        const auto* line = static_cast<const char*>(std::memchr(from, '\n', m_end - m_pos));
        const std::size_t span = line ? static_cast<std::size_t>(line - from) + 1 : m_end - m_pos;
        if (std::memchr(from, '"', span)) {
            // A quoted field may hold line breaks: field by field up to it.
            readField(nullptr, !fieldStart);
            fieldStart = true;
            continue;
        }
        m_pos += span;
        // These are raw bytes, commas and line end included, whereas take() counts the content of
        // fields alone.
        m_recordBytes += span;
        if (line) {
            m_recordEnded = true;
            m_fieldsDone = true;
        } else {
            // The buffer ran out inside the record. After "12,ab" the next one begins in
            // mid-field, where a quote is data; after "12," it begins a new field, where a quote
            // opens quoting.
            fieldStart = from[span - 1] == ',';
        }
        if (m_recordBytes > m_maxRecord) {
            m_tooLong = true;
            m_fieldsDone = true;
            if (!line)
                skipLine();
        }
    }
}

// Skips to the record's end first, because only there is it known whether the line was finished
// and kept within the limit. Clearing m_inRecord makes a second call return false without counting
// the same damage twice.
bool CsvReader::endRecord() {
    if (!m_inRecord)
        return false;
    skipRest();
    m_inRecord = false;
    const bool whole = m_recordEnded && !m_tooLong;
    if (!whole)
        ++m_damaged;
    return whole;
}

// Takes off an apostrophe that stands before a character spreadsheets read as the start of a
// formula: '=A1 gives =A1, while 'abc stays as it is. It also stays when results::isNumber accepts
// the rest. The result is a view into the caller's cell and lives no longer than that.
std::string_view unescapeCell(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'' &&
        std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos &&
        !results::isNumber(cell.substr(1)))
        cell.remove_prefix(1);
    return cell;
}

// Gives seconds since the start of 1970 in UTC, so stamps with different offsets sort by true
// time. It is also the test for a usable game id: the row readers accept a row only with a stamp
// that passes here.
std::optional<long long> stampSeconds(std::string_view s) {
    // 2026-12-15T22:30:14+09:00
    if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
        s[16] != ':' || (s[19] != '+' && s[19] != '-') || s[22] != ':')
        return std::nullopt;
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return std::nullopt;
            value = value * 10 + (s[i] - '0');
        }
        return value;
    };
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
               minute = digits(14, 2), second = digits(17, 2), offsetHours = digits(20, 2),
               offsetMinutes = digits(23, 2);
    if (!year || !month || !day || !hour || !minute || !second || !offsetHours || !offsetMinutes)
        return std::nullopt;
    // Second 60 is let through for leap seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60 || *offsetHours > 23 || *offsetMinutes > 59)
        return std::nullopt;
    // Days from the civil date (Howard Hinnant's algorithm).
    const int y = *year - (*month <= 2 ? 1 : 0);
    // Years are counted from March, which puts the leap day at the end of the year; an era is 400
    // years, or 146097 days.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int m = *month;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // From 1 March of year 0 to 1 January 1970 there are 719468 days. For 2026-12-15 era is 5, yoe
    // 26, doy 289 and doe 9785, so days is 20802.
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    // A "+" offset is ahead of UTC and so is taken off: 22:30:14+09:00 becomes 13:30:14 UTC.
    const long long offset = (*offsetHours * 60LL + *offsetMinutes) * 60 * (s[19] == '-' ? -1 : 1);
    return days * 86400 + *hour * 3600LL + *minute * 60LL + *second - offset;
}

// The index picks the slot in Figures::byOperation, so the order of the symbols matters. They are
// tried in that order and not as they stand in the text: "5－2＋1" gives 0. A question with none of
// them gives -1.
int operationOf(std::string_view question) {
    static const std::array<std::string_view, 4> symbols = {"＋", "－", "×", "÷"};
    for (int i = 0; i < 4; ++i) {
        if (question.find(symbols[static_cast<std::size_t>(i)]) != std::string_view::npos)
            return i;
    }
    return -1;
}

// Without a right answer there is no mean, and the check also keeps the divisor from being zero.
// Adding half the divisor does the rounding: 2000 ms over 3 answers is (2000 + 1) / 3 = 667.
std::optional<long long> Tally::meanRightMs() const {
    if (right <= 0)
        return std::nullopt;
    // Rounded to the nearest ms, as results.csv rounds its mean.
    return (rightMs + right / 2) / right;
}

void Tally::add(const Tally& other) {
    right += other.right;
    wrong += other.wrong;
    timeOuts += other.timeOuts;
    rightMs += other.rightMs;
}

namespace {

using Row = std::vector<std::string>;

// Column numbers by name, from a file's header.
class Columns {
  public:
    // False when the file has no header record or a damaged one. If a name comes twice, emplace
    // keeps its first position, but count() includes both, because data rows are compared with the
    // full width.
    bool read(CsvReader& reader) {
        Row header;
        std::string field;
        if (!reader.nextRecord())
            return false;
        while (reader.nextField(field))
            header.push_back(field);
        if (!reader.endRecord())
            return false;
        for (std::size_t i = 0; i < header.size(); ++i)
            m_index.emplace(header[i], i);
        m_count = header.size();
        return true;
    }
    std::optional<std::size_t> operator[](const std::string& name) const {
        const auto it = m_index.find(name);
        return it == m_index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    std::size_t count() const { return m_count; }

  private:
    std::map<std::string, std::size_t> m_index;
    std::size_t m_count = 0;
};

// Rounds up, so 1 byte is "1 MB" and 1048577 bytes are "2 MB". A file just over a limit of whole
// megabytes is thus not shown with the same size as the limit.
std::string sizeText(std::uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// Opens one of the files and reads its header; what went wrong goes to notes.
// True when its rows can be read.
bool openFile(CsvReader& reader, Columns& columns, const std::filesystem::path& path,
              std::uint64_t limit, const char* what, const std::vector<std::string>& needed,
              FileNotes& notes, bool& missing) {
    const std::string name = path.filename().string();
    switch (reader.state()) {
    case CsvReader::State::Missing:
        // A missing file is flagged to the caller and not listed among the problems.
        missing = true;
        return false;
    case CsvReader::State::TooLarge:
        notes.problems.push_back(std::string(what) + "（" + name + "）は大きすぎるので読みませんでした（" +
                                 sizeText(reader.size()) + "、読むのは " + sizeText(limit) +
                                 " まで）。");
        return false;
    case CsvReader::State::Unreadable:
        notes.problems.push_back(std::string(what) + "（" + name + "）を読めませんでした。");
        return false;
    case CsvReader::State::Open:
        break;
    }
    // An empty file is treated as missing; the header check below would otherwise report it as
    // having a wrong heading.
    if (reader.size() == 0) {
        missing = true;
        return false;
    }
    // One needed column less and the whole file is left unread. A true result therefore lets the
    // row readers use the needed columns without testing for them.
    bool ok = columns.read(reader);
    for (const std::string& column : needed)
        ok = ok && columns[column].has_value();
    if (!ok)
        notes.problems.push_back(std::string(what) + "（" + name +
                                 "）の1行目がこのサーバーの書く見出しではないので読みませんでした。");
    return ok;
}

void sayDamaged(const CsvReader& reader, int badRows, const char* what, FileNotes& notes) {
    // The two counts do not overlap: badRows are records that were whole but failed the checks on
    // their columns or values.
    const int count = reader.damaged() + badRows;
    if (count > 0)
        notes.problems.push_back(std::string(what) + "の壊れた行を " + std::to_string(count) +
                                 " 行飛ばしました。");
}

// Reads the whole record into row; false (and the record passed over) when it
// is damaged.
bool readRow(CsvReader& reader, Row& row, std::size_t& used) {
    // row only grows, so its strings keep their memory from record to record. Slots from used
    // onwards may hold text of an earlier record, so callers must compare used with the column
    // count before they look at cells.
    used = 0;
    std::string field;
    while (true) {
        if (used == row.size())
            row.emplace_back();
        if (!reader.nextField(row[used]))
            break;
        ++used;
    }
    return reader.endRecord();
}

// results.csv, one row at a time.
class ResultsRows {
  public:
    // Columns such as game, player and seed are not demanded: cell() gives an empty text where the
    // header lacks them.
    static const std::vector<std::string>& needed() {
        static const std::vector<std::string> columns = {"finished", "rank", "name", "score",
                                                         "correct", "wrong", "time_outs"};
        return columns;
    }

    // Opens the file and reads its header at once; if that fails, next() gives no rows. notes must
    // outlive this object, since the destructor writes to it.
    ResultsRows(const Paths& files, const Limits& limits, FileNotes& notes)
        : m_reader(files.results, limits.maxResultsBytes, limits.maxRecordBytes), m_notes(notes) {
        m_ok = openFile(m_reader, m_columns, files.results, limits.maxResultsBytes, "結果ファイル",
                        needed(), notes, notes.resultsMissing);
    }
    // The count is complete only when the caller has stopped reading, so it is told here. The
    // callers hold the reader in a block of its own, which settles the note and closes the file
    // before they go on.
    ~ResultsRows() {
        if (m_ok)
            sayDamaged(m_reader, m_bad, "結果ファイル", m_notes);
    }

    // The next whole row as a placing of the game id; false at the end.
    bool next(std::string& id, Placing& placing, Game& details) {
        if (!m_ok)
            return false;
        while (m_reader.nextRecord()) {
            std::size_t used = 0;
            // The reader has counted this one already, so m_bad stays as it is.
            if (!readRow(m_reader, m_row, used))
                continue;
            // The count is tested first because parse looks cells up by position: in a short row
            // they would show what an earlier record left there.
            if (used != m_columns.count() || !parse(id, placing, details)) {
                ++m_bad;
                continue;
            }
            return true;
        }
        return false;
    }

  private:
    // The view points into m_row and holds until the next row is read.
    std::string_view cell(const char* name) const {
        const auto at = m_columns[name];
        return at ? std::string_view(m_row[*at]) : std::string_view();
    }

    bool parse(std::string& id, Placing& p, Game& g) {
        const std::string_view game = cell("game");
        const std::string_view finished = cell("finished");
        // A row without a usable game stamp is known by the time it finished. Either way the id is
        // a valid stamp, which is why callers dereference stampSeconds(id) unchecked.
        if (stampSeconds(game))
            id = game;
        else if (stampSeconds(finished))
            id = finished;
        else
            return false;
        const auto rank = number(cell("rank"));
        const auto score = number(cell("score"));
        const auto right = number(cell("correct"));
        const auto wrong = number(cell("wrong"));
        const auto timeOuts = number(cell("time_outs"));
        // The upper bounds keep the casts to int below exact. The score stays a long long and may
        // be negative. Placing and details are untouched when the row is turned down.
        if (!rank || !score || !right || !wrong || !timeOuts || *rank < 1 || *rank > 99 ||
            *right < 0 || *wrong < 0 || *timeOuts < 0 || *right > 1000000 || *wrong > 1000000 ||
            *timeOuts > 1000000)
            return false;
        p.name = unescapeCell(cell("name"));
        p.rank = static_cast<int>(*rank);
        p.cpu = cell("player") == "cpu";
        p.score = *score;
        p.right = static_cast<int>(*right);
        p.wrong = static_cast<int>(*wrong);
        p.timeOuts = static_cast<int>(*timeOuts);
        p.meanRightSeconds = cell("mean_correct_time_s");
        // Kept as the file wrote it, and emptied when it is not a number.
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

    CsvReader m_reader;
    Columns m_columns;
    FileNotes& m_notes;
    Row m_row;
    bool m_ok = false;
    int m_bad = 0;
};

// One row of answers.csv, as far as the pages need it.
struct Answer {
    std::string game;
    std::string name;
    int level = 0;
    int number = 0;
    std::string question;
    std::string result;
    std::string right;  // the choice judged right; empty when it cannot be told
    std::string taken;
    enum Outcome { Right, Wrong, TimeOut } outcome = Right;
    // 0 for a time-out whose cell is empty.
    long long timeMs = 0;
    // The one in the last row read for a player is kept as that player's score in the game.
    long long score = 0;
};

// answers.csv, one row at a time; rows can be passed over after their game
// or their name without reading the rest of them.
class AnswerRows {
  public:
    // cell() dereferences the position of these columns without a check, so a column read through
    // it must be listed here. right_choice is not, and goes through laterCell().
    static const std::vector<std::string>& needed() {
        static const std::vector<std::string> columns = {
            "game",     "level",    "question", "text",    "result", "choice_1",
            "choice_2", "choice_3", "choice_4", "name",    "choice", "outcome",
            "time_ms",  "score"};
        return columns;
    }

    AnswerRows(const Paths& files, const Limits& limits, FileNotes& notes)
        : m_reader(files.answers, limits.maxAnswersBytes, limits.maxRecordBytes), m_notes(notes) {
        m_ok = openFile(m_reader, m_columns, files.answers, limits.maxAnswersBytes, "解答ファイル",
                        needed(), notes, notes.answersMissing);
        // Looked up once, because next() needs both positions for each row, before the rest of it
        // is read.
        if (m_ok) {
            m_game = *m_columns["game"];
            m_name = *m_columns["name"];
        }
    }
    ~AnswerRows() {
        if (m_ok)
            sayDamaged(m_reader, m_bad, "解答ファイル", m_notes);
    }

    // The next whole row for which wanted(game, name) says yes. wanted is
    // asked with the game alone first (name null): false there passes the row
    // over at once.
    template <typename Wanted>
    bool next(Answer& answer, Wanted wanted) {
        if (!m_ok)
            return false;
        // After late + 1 fields both cells are in m_row, whichever column comes first. With the
        // game at 0 and the name at 9, wanted is asked at used == 1 and again at used == 10.
        const std::size_t late = std::max(m_game, m_name);
        while (m_reader.nextRecord()) {
            std::size_t used = 0;
            bool skip = false;
            // The fields up to the game and the name first.
            while (used <= late) {
                if (used == m_row.size())
                    m_row.emplace_back();
                if (!m_reader.nextField(m_row[used]))
                    break;
                ++used;
                // The game has not been checked as a stamp here, so wanted may be given any text.
                if (used == m_game + 1 && !wanted(std::string_view(m_row[m_game]), nullptr)) {
                    skip = true;
                    break;
                }
                if (used == late + 1) {
                    // Unescaped before the question, so that it compares equal to the names
                    // parse() puts into answers and placings.
                    const std::string_view name = unescapeCell(m_row[m_name]);
                    if (!wanted(std::string_view(m_row[m_game]), &name)) {
                        skip = true;
                        break;
                    }
                }
            }
            if (skip) {
                // A broken line still counts as damaged when it is passed over, but its column
                // count and values go unchecked.
                m_reader.endRecord();
                continue;
            }
            // A record that ended before the name comes here too; it stops at once and then fails
            // the column count.
            while (true) {
                if (used == m_row.size())
                    m_row.emplace_back();
                if (!m_reader.nextField(m_row[used]))
                    break;
                ++used;
            }
            if (!m_reader.endRecord())
                continue;
            if (used != m_columns.count() || !parse(answer)) {
                ++m_bad;
                continue;
            }
            return true;
        }
        return false;
    }

  private:
    std::string_view cell(const char* name) const { return m_row[*m_columns[name]]; }
    // A column that files written before it was added do not have: empty there.
    std::string_view laterCell(const char* name) const {
        const auto at = m_columns[name];
        return at ? std::string_view(m_row[*at]) : std::string_view();
    }

    bool parse(Answer& a) {
        const auto level = number(cell("level"));
        const auto question = number(cell("question"));
        const auto score = number(cell("score"));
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
        // Only a time-out may leave the time empty, and it counts as 0; a right or wrong answer
        // without a time makes the row bad.
        const auto time = a.outcome == Answer::TimeOut && timeCell.empty()
                              ? std::optional<long long>(0)
                              : number(timeCell);
        // 86400000 ms is one day. The stamp check lets callers dereference
        // stampSeconds(answer.game).
        if (!level || !question || !time || !score || *level < 1 || *level > 99 || *question < 0 ||
            *question > 1000000 || *time < 0 || *time > 86400000 || !stampSeconds(cell("game")))
            return false;
        a.game = cell("game");
        a.name = unescapeCell(cell("name"));
        a.level = static_cast<int>(*level);
        a.number = static_cast<int>(*question);
        a.question = unescapeCell(cell("text"));
        a.result = unescapeCell(cell("result"));
        // The same Answer is filled row after row, so the last row's text would stay when the
        // choice is not 1 to 4.
        a.taken.clear();
        const std::string_view choice = cell("choice");
        if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '4') {
            // Builds the column's name: choice 3 is looked up as "choice_3".
            const char column[] = {'c', 'h', 'o', 'i', 'c', 'e', '_', choice[0], '\0'};
            a.taken = unescapeCell(cell(column));
        }
        std::array<std::string_view, 4> choices;
        for (char n = '1'; n <= '4'; ++n) {
            const char column[] = {'c', 'h', 'o', 'i', 'c', 'e', '_', n, '\0'};
            choices[static_cast<std::size_t>(n - '1')] = unescapeCell(cell(column));
        }
        a.right = rightChoice(laterCell("right_choice"), choices, a.result);
        a.timeMs = *time;
        a.score = *score;
        return true;
    }

    CsvReader m_reader;
    Columns m_columns;
    FileNotes& m_notes;
    Row m_row;
    std::size_t m_game = 0;
    std::size_t m_name = 0;
    bool m_ok = false;
    int m_bad = 0;
};

std::optional<double> decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    // from_chars also accepts "inf" and "nan", which would upset the comparison of distances.
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

// Returns the text of a choice, not its number. Without a usable column, a result of 2.4 with
// choices 2, 3, 5 and 7 has distances 0.4, 0.6, 2.6 and 4.6, so "2" is returned.
std::string rightChoice(std::string_view column, const std::array<std::string_view, 4>& choices,
                        std::string_view result) {
    if (column.size() == 1 && column[0] >= '1' && column[0] <= '4')
        return std::string(choices[static_cast<std::size_t>(column[0] - '1')]);
    // A file written before the column: the right choice is the one nearest
    // to the result, as the game judged it (no two are equally near).
    const auto exact = decimal(result);
    if (!exact)
        return {};
    std::string nearest;
    double smallest = 0;
    for (const std::string_view choice : choices) {
        const auto value = decimal(choice);
        // One choice that is not a number leaves the right one unknown, and the answer is empty.
        if (!value)
            return {};
        const double difference = std::fabs(*value - *exact);
        // An empty nearest means none was taken yet; an empty choice cannot get this far, since
        // decimal() refuses it.
        if (nearest.empty() || difference < smallest) {
            nearest = choice;
            smallest = difference;
        }
    }
    return nearest;
}

namespace {

// Enters one answer as a tally of one into the operation, the level and the total. Rows must come
// in file order, because lastScore is simply overwritten.
void count(Figures& f, const Answer& a, const Limits* limits) {
    Tally one;
    if (a.outcome == Answer::Right) {
        one.right = 1;
        one.rightMs = a.timeMs;
    } else if (a.outcome == Answer::Wrong) {
        one.wrong = 1;
    } else {
        one.timeOuts = 1;
    }
    const int operation = operationOf(a.question);
    // A question without a known symbol counts in its level and in the total alone, so the four
    // operations may add up to less than the total.
    if (operation >= 0)
        f.byOperation[static_cast<std::size_t>(operation)].add(one);
    f.byLevel[a.level].add(one);
    f.total.add(one);
    ++f.questions;
    f.lastScore = a.score;
    // Missed questions are listed only when limits is given: gameReport gives it, playerReport
    // passes null. Beyond maxMissedShown they are counted but not kept.
    if (limits && a.outcome != Answer::Right) {
        if (f.missed.size() < limits->maxMissedShown)
            f.missed.push_back({a.level, a.number, a.question, a.result, a.right, a.taken,
                                a.outcome == Answer::TimeOut});
        else
            ++f.missedNotShown;
    }
}

// Adds up the tallies and the number of questions; lastScore and the missed questions belong to a
// single game and are left out.
void addUp(Figures& into, const Figures& f) {
    for (std::size_t i = 0; i < 4; ++i)
        into.byOperation[i].add(f.byOperation[i]);
    for (const auto& [level, tally] : f.byLevel)
        into.byLevel[level].add(tally);
    into.total.add(f.total);
    into.questions += f.questions;
}

// Equal times are settled by order, the later one first. Two equal pairs give false, as std::sort
// demands of its comparison.
bool newerFirst(long long keyA, std::size_t orderA, long long keyB, std::size_t orderB) {
    return keyA != keyB ? keyA > keyB : orderA > orderB;
}

// Zero entries still make one page, and 41 entries at 20 a page make (41 + 19) / 20 = 3. page is
// raised to 1 at least but not lowered to pages, so one beyond the last gives an empty slice.
void pageOf(std::size_t total, int perPage, int& page, int& pages) {
    perPage = std::max(1, perPage);
    pages = std::max<int>(1, static_cast<int>((total + static_cast<std::size_t>(perPage) - 1) /
                                              static_cast<std::size_t>(perPage)));
    page = std::max(1, page);
}

// Moves the page's elements out of the vector, which is not to be used for them afterwards. page
// must be 1 or more, as pageOf leaves it; page 3 at 20 a page starts at index 40.
template <typename T>
std::vector<T> slice(std::vector<T>& all, int page, int perPage) {
    const std::size_t from = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(perPage);
    std::vector<T> out;
    for (std::size_t i = from; i < all.size() && i < from + static_cast<std::size_t>(perPage); ++i)
        out.push_back(std::move(all[i]));
    return out;
}

// Stable, so placings of equal rank keep the order of their rows.
void sortPlacings(std::vector<Placing>& placings) {
    std::stable_sort(placings.begin(), placings.end(),
                     [](const Placing& a, const Placing& b) { return a.rank < b.rank; });
}

}  // namespace

// Works in three passes: the placings give the finished games, the answers mark those and add the
// games cut short, and after sorting and paging the placings are read again for the games on the
// page. Full rows are thus not held for the whole file.
GameList listGames(const Paths& files, const Limits& limits, int page, int perPage) {
    GameList list;
    // Every game is known by its start and place alone until the page is
    // chosen; only the page's games are read for their rows.
    struct Entry {
        long long sortKey = 0;
        // The index at which the entry was added. It survives the sort, so it still tells finished
        // games, below finishedCount, from those cut short.
        std::size_t order = 0;
        std::string id;
        bool hasAnswers = false;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::size_t> byId;
    {
        ResultsRows rows(files, limits, list.notes);
        std::string id;
        Placing placing;
        Game details;
        while (rows.next(id, placing, details)) {
            // A game has a row for each placing; the first one makes the entry and the others
            // change nothing.
            if (byId.emplace(id, entries.size()).second)
                entries.push_back({*stampSeconds(id), entries.size(), id, false});
        }
    }
    const std::size_t finishedCount = entries.size();
    // Who played the games cut short (answers only), with their last scores.
    std::unordered_map<std::string, std::vector<std::pair<std::string, long long>>> cutShort;
    {
        AnswerRows rows(files, limits, list.notes);
        Answer answer;
        // The rows of a game come together: most rows are the last one's.
        std::optional<std::size_t> lastHit;
        // Answers of finished games are only marked; a game cut short is
        // read for who played it.
        auto wanted = [&](std::string_view game, const std::string_view* name) {
            if (name)
                return true;
            if (lastHit && game == entries[*lastHit].id)
                return false;
            const auto it = byId.find(std::string(game));
            // Games cut short were added at finishedCount or later, so their further rows are read
            // in full as well.
            if (it == byId.end() || it->second >= finishedCount)
                return true;
            entries[it->second].hasAnswers = true;
            lastHit = it->second;
            return false;
        };
        while (rows.next(answer, wanted)) {
            if (byId.emplace(answer.game, entries.size()).second)
                entries.push_back({*stampSeconds(answer.game), entries.size(), answer.game, true});
            auto& players = cutShort[answer.game];
            auto player = std::find_if(players.begin(), players.end(),
                                       [&](const auto& p) { return p.first == answer.name; });
            // The later row replaces the score, which leaves the last one. Players beyond the
            // limit are not listed.
            if (player != players.end())
                player->second = answer.score;
            else if (players.size() < limits.maxPlayersPerGame)
                players.emplace_back(answer.name, answer.score);
        }
    }
    // The map holds positions from before the sort and would point at the wrong entries after it.
    byId.clear();
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return newerFirst(a.sortKey, a.order, b.sortKey, b.order);
    });
    list.total = entries.size();
    list.page = page;
    pageOf(list.total, perPage, list.page, list.pages);
    std::unordered_map<std::string, std::size_t> onPage;
    for (Entry& entry : slice(entries, list.page, perPage)) {
        Game game;
        game.id = std::move(entry.id);
        game.sortKey = entry.sortKey;
        game.order = entry.order;
        game.hasAnswers = entry.hasAnswers;
        if (const auto it = cutShort.find(game.id); it != cutShort.end())
            game.cutShort = std::move(it->second);
        // Only finished games have placings to fetch; a page without one spares the second
        // reading.
        if (entry.order < finishedCount)
            onPage.emplace(game.id, list.games.size());
        list.games.push_back(std::move(game));
    }
    entries.clear();
    entries.shrink_to_fit();
    if (!onPage.empty()) {
        // Read again for the page's games; what it says of the file was said.
        FileNotes again;
        // Declared after again and so destroyed before it, which the note written by the
        // destructor needs. Rows of games added to the file meanwhile are not in onPage and are
        // passed over.
        ResultsRows rows(files, limits, again);
        std::string id;
        Placing placing;
        Game details;
        while (rows.next(id, placing, details)) {
            const auto it = onPage.find(id);
            if (it == onPage.end())
                continue;
            Game& game = list.games[it->second];
            // The first row of a game supplies the details that its rows share.
            if (game.placings.empty()) {
                game.finished = details.finished;
                game.seed = details.seed;
                game.levels = details.levels;
                game.questionsPerLevel = details.questionsPerLevel;
            }
            if (game.placings.size() < limits.maxPlayersPerGame)
                game.placings.push_back(placing);
        }
        for (Game& game : list.games)
            sortPlacings(game.placings);
    }
    return list;
}

// An id that is not a stamp gives an empty report without opening a file. Otherwise the placings
// set up the players in rank order and the answers then fill in their figures by name.
GameReport gameReport(const Paths& files, const Limits& limits, std::string_view id) {
    GameReport report;
    const auto key = stampSeconds(id);
    if (!key)
        return report;
    Game game;
    game.id = id;
    game.sortKey = *key;
    bool found = false;
    {
        ResultsRows rows(files, limits, report.notes);
        std::string rowId;
        Placing placing;
        Game details;
        while (rows.next(rowId, placing, details)) {
            // Ids are compared as text, so the same moment written with another offset is another
            // game.
            if (rowId != id)
                continue;
            // The row reader leaves id and sortKey unset, so they are carried over before the
            // row's details replace the whole Game.
            if (!found) {
                details.id = game.id;
                details.sortKey = game.sortKey;
                game = details;
                found = true;
            }
            if (game.placings.size() < limits.maxPlayersPerGame)
                game.placings.push_back(placing);
        }
    }
    sortPlacings(game.placings);
    for (const Placing& p : game.placings)
        report.players.push_back({p.name, p, {}});
    {
        AnswerRows rows(files, limits, report.notes);
        Answer answer;
        auto wanted = [&](std::string_view game, const std::string_view*) { return game == id; };
        while (rows.next(answer, wanted)) {
            found = true;
            game.hasAnswers = true;
            auto player = std::find_if(report.players.begin(), report.players.end(),
                                       [&](const PlayerInGame& p) { return p.name == answer.name; });
            // Someone with answers but no placing is added without one, as is everyone in a game
            // cut short, until the limit is reached; answers of further names are then left out.
            if (player == report.players.end()) {
                if (report.players.size() >= limits.maxPlayersPerGame)
                    continue;
                report.players.push_back({answer.name, std::nullopt, {}});
                // push_back may have moved the players, so the iterator is taken anew.
                player = report.players.end() - 1;
            }
            count(player->figures, answer, &limits);
        }
    }
    if (found) {
        // The list of who played comes from the answers here, with 0 for a player without a last
        // score.
        if (!game.finishedGame()) {
            for (const PlayerInGame& p : report.players)
                game.cutShort.emplace_back(p.name, p.figures.lastScore.value_or(0));
        }
        report.game = std::move(game);
    } else {
        report.players.clear();
    }
    return report;
}

// Collects the name's games from the placings, then adds figures from the answers, where games cut
// short turn up as well. Paging comes last, so the overall figures cover the games on the other
// pages too.
PlayerReport playerReport(const Paths& files, const Limits& limits, std::string_view name,
                          int page, int perPage) {
    PlayerReport report;
    report.name = name;
    std::vector<PlayerGame> games;
    std::unordered_map<std::string, std::size_t> byId;
    std::unordered_map<std::string, int> playerCount;
    {
        ResultsRows rows(files, limits, report.notes);
        std::string id;
        Placing placing;
        Game details;
        std::size_t order = 0;
        while (rows.next(id, placing, details)) {
            ++order;
            // For the number of players of the name's games.
            ++playerCount[id];
            // Tested after the count above, because the rows of the other players may come before
            // the name's own.
            if (placing.name != name)
                continue;
            auto [it, added] = byId.emplace(id, games.size());
            if (!added)
                continue;  // the same name twice in a game: its first row
            PlayerGame g;
            g.game = details;
            g.game.id = id;
            g.game.sortKey = *stampSeconds(id);
            g.game.order = order;
            g.placing = placing;
            games.push_back(std::move(g));
        }
    }
    for (PlayerGame& g : games) {
        // The count stands in the game's placings: their number is all the page needs.
        g.game.placings.resize(static_cast<std::size_t>(playerCount[g.game.id]));
        g.game.placings.shrink_to_fit();
    }
    playerCount.clear();
    const std::size_t finishedCount = games.size();
    {
        AnswerRows rows(files, limits, report.notes);
        Answer answer;
        // The game alone cannot rule a row out here, so the answer is yes until the name is known;
        // other players' rows are dropped at that point.
        auto wanted = [&](std::string_view, const std::string_view* n) { return !n || *n == name; };
        while (rows.next(answer, wanted)) {
            auto [it, added] = byId.emplace(answer.game, games.size());
            if (added) {
                PlayerGame g;
                g.game.id = answer.game;
                g.game.sortKey = *stampSeconds(answer.game);
                g.game.order = finishedCount + games.size();
                games.push_back(std::move(g));
            }
            // Taken after the push_back above, which may have moved the games.
            PlayerGame& g = games[it->second];
            g.game.hasAnswers = true;
            count(g.figures, answer, nullptr);
        }
    }
    // Must come before slice, which moves the page's games out of the vector.
    for (PlayerGame& g : games)
        addUp(report.overall, g.figures);
    std::sort(games.begin(), games.end(), [](const PlayerGame& a, const PlayerGame& b) {
        return newerFirst(a.game.sortKey, a.game.order, b.game.sortKey, b.game.order);
    });
    report.total = games.size();
    report.page = page;
    pageOf(report.total, perPage, report.page, report.pages);
    report.games = slice(games, report.page, perPage);
    return report;
}

}  // namespace numora::server::web::records
