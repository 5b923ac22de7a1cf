/*
 * Turns the results and answers files into data for pages without holding either file in memory.
 * CsvReader streams records out of one buffer, and two row classes check them and report damage to
 * the caller's notes when destroyed. The game list and the player report scan both files keeping a
 * hash, a time and two offsets per game, then merge, sort and page these and seek back to read the
 * page's games in full. A single game's report takes one pass over each file. The results file is
 * scanned first, because answers are matched to the finished games found there.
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
#include <deque>
#include <functional>
#include <unordered_map>

#include "resultsfile.h"

namespace numora::server::web::records {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Accepts the text only when the whole of it is one integer: "12" gives 12, while "", "12 ", "+5",
// "1.5" and a value too large for long long give nothing. Callers therefore need no further check
// of the form, just of the range.
std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

}  // namespace

CsvReader::CsvReader(const std::filesystem::path& file, std::uint64_t maxBytes,
                     std::size_t maxRecord, std::function<bool()> stop)
    : m_maxRecord(maxRecord), m_stop(std::move(stop)) {
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer; the fstat
    // below then turns down whatever is not a regular file.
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
        // The size is kept although the file stays closed, because openFile quotes it in its
        // message.
        m_size = static_cast<std::uint64_t>(info.st_size);
    } else {
        m_state = State::Open;
        // What is appended while it is read waits for the next page.
        m_size = static_cast<std::uint64_t>(info.st_size);
        // Allocated for a file that can be read and for no other state, so a refused file costs no
        // buffer.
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

// Replaces the buffer's contents from the start, so it may be called only once every buffered byte
// is used up (m_pos == m_end). False means that nothing more will come: the size noted at opening
// is reached, the file has become shorter, or reading failed. m_eof then keeps it false until a
// seek.
bool CsvReader::fill() {
    if (m_eof || m_fd < 0)
        return false;
    // Asked once per buffer, so a stop takes effect after 256 KiB at the latest. The exception
    // leaves through whichever caller needed the next byte.
    if (m_stop && m_stop())
        throw Unfinished();
    static_assert(kBufferBytes > 3);
    // True for the very start of the file alone, also after seek(0). After a seek to a later
    // offset m_read is not 0, so data there is not searched for a byte order mark.
    const bool first = m_end == 0 && m_pos == 0 && m_read == 0;
    const std::uint64_t left = m_size - m_read;
    if (left == 0) {
        m_eof = true;
        return false;
    }
    // Capped by what is left of the size noted at opening, so that a growing file cannot hand over
    // part of a row still being written behind that point.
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
    // A file holding nothing but the mark has used up its buffer here; the second call then finds
    // no bytes left and reports the end.
    return m_pos < m_end || fill();
}

// Gives the next byte without using it up, or -1 at the end. The cast to unsigned char matters:
// the bytes of UTF-8 text from 0x80 up would come out negative where char is signed and be taken
// for the end.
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

// Moves to the next record, first finishing one the caller left half read, so a caller may stop
// after any field. A record given up this way still counts as damaged if it turns out to be so.
bool CsvReader::nextRecord() {
    if (m_inRecord)
        endRecord();
    if (m_state != State::Open || peek() < 0)
        return false;
    // m_read counts the file's bytes up to the end of the buffer, so the unused part is taken off:
    // with 1000 bytes read and 300 of them unused, the record begins at 700. The peek above has to
    // come first, as it may refill the buffer and change all three values.
    m_recordOffset = m_read - (m_end - m_pos);
    m_inRecord = true;
    m_recordEnded = false;
    m_fieldsDone = false;
    m_tooLong = false;
    m_recordBytes = 0;
    return true;
}

// Shows the current record's line without using it up, as a cheap test before the fields are read.
// Nothing is returned when the line cannot be judged whole: it runs past the buffer, reaches the
// record limit or contains a quote. Callers must take that as "not known" and read the fields. The
// view points into the buffer and is gone with the next refill.
std::optional<std::string_view> CsvReader::rawLine() const {
    if (!m_inRecord || m_recordBytes != 0 || m_fieldsDone || m_pos >= m_end)
        return std::nullopt;
    const char* from = m_buffer.data() + m_pos;
    const auto* line = static_cast<const char*>(std::memchr(from, '\n', m_end - m_pos));
    if (!line || static_cast<std::size_t>(line - from) >= m_maxRecord)
        return std::nullopt;
    std::string_view text(from, static_cast<std::size_t>(line - from));
    // With a quote in it, the line may end inside a field, and its commas and doubled quotes may
    // not mean what they seem to.
    if (text.find('"') != std::string_view::npos)
        return std::nullopt;
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

// The offset has to be the start of a record, such as recordOffset gave, since reading begins
// there as if between records. A record that was open is dropped without being counted as damaged.
void CsvReader::seek(std::uint64_t offset) {
    if (m_state != State::Open)
        return;
    m_inRecord = false;
    m_pos = m_end = 0;
    // Also clears an earlier end of file, which is what lets a reader that ran to the end go back.
    // An offset at or past the noted size, or a failed lseek, becomes the end instead.
    m_eof = offset >= m_size || ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0;
    // m_read must follow the file position, because fill works out the remaining bytes from it and
    // nextRecord the record's offset.
    m_read = m_eof ? m_size : offset;
}

// Passes over everything up to and including the next line break, whatever quotes stand before it.
// If the file ends first, m_recordEnded stays false.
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

// Counts one byte of field text and appends it unless out is null. With a limit of 100 the
// hundredth byte is still taken and the next one gives up the record. False tells the caller to
// stop at once, because the position is then already behind the line.
bool CsvReader::take(std::string* out, int c) {
    if (++m_recordBytes > m_maxRecord) {
        // Damage: the rest of the line goes, and reading starts again after it.
        m_tooLong = true;
        m_fieldsDone = true;
        // A line break that was itself the byte too many, inside a quoted field, is used up
        // already; skipping a line here would swallow the following record.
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

// Reads one field, or passes over it when out is null. The last field of a record is still
// answered with true, and the call after it gives false: "a,\n" yields "a", then "", then false.
// True does not mean that the record is sound; endRecord tells that. midField says that the
// position is inside an unquoted field, where a quote is plain text and opens nothing.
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
        if (!quoted && m_pos < m_end) {
            // The plain run of an unquoted field at once, up to its comma or line end.
            const char* from = m_buffer.data() + m_pos;
            const char* end = m_buffer.data() + m_end;
            const char* at = from;
            while (at < end && *at != ',' && *at != '\n' && *at != '\r')
                ++at;
            const auto span = static_cast<std::size_t>(at - from);
            if (span > 0) {
                // With a limit of 100, 90 bytes counted and a run of 20, the position moves on by
                // 10, the count is set to 100, and take is given the eleventh byte, which makes
                // 101 and marks the damage. The run is not copied to out, as the record is lost
                // anyway.
                if (m_recordBytes + span > m_maxRecord) {
                    // Over the limit: the byte that passes it ends the record as damage.
                    m_pos += m_maxRecord - m_recordBytes;
                    m_recordBytes = m_maxRecord;
                    take(out, get());
                    return true;
                }
                m_recordBytes += span;
                if (out)
                    out->append(from, span);
                m_pos += span;
                continue;
            }
        }
        const int c = get();
        // The file ended before the line did. m_recordEnded stays false, so the field is given out
        // but endRecord counts the record as damaged, as with a last line that was cut off.
        if (c < 0) {
            m_fieldsDone = true;
            return true;
        }
        if (quoted) {
            if (c == '"') {
                // Two quotes inside a quoted field stand for one. The peek may refill the buffer,
                // so a pair split between two buffers is recognised as well.
                if (peek() == '"') {
                    get();
                    if (!take(out, '"'))
                        return true;
                } else {
                    // The field is not over at its closing quote: it goes on as unquoted text up
                    // to the comma or line end, so "ab"c reads as abc.
                    quoted = false;
                }
            } else if (!take(out, c)) {
                return true;
            }
            continue;
        }
        if (c == ',')
            return true;
        // A carriage return ends the line just when a line feed follows; otherwise it falls
        // through to take and is kept as text.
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

// Passes over what is left of the record, by whole buffers where there are no quotes and field by
// field where there are. It relies on being called between two fields, which is where readField
// leaves the position.
void CsvReader::skipRest() {
    bool fieldStart = true;
    while (!m_fieldsDone) {
        // As in readField, the end of the file without a line break leaves m_recordEnded false,
        // and the record counts as damaged.
        if (m_pos == m_end && !fill()) {
            m_fieldsDone = true;
            return;
        }
        const char* from = m_buffer.data() + m_pos;
        const auto* line = static_cast<const char*>(std::memchr(from, '\n', m_end - m_pos));
        const std::size_t span = line ? static_cast<std::size_t>(line - from) + 1 : m_end - m_pos;
        // The quote may lie several fields ahead. Each round passes one field and looks again, so
        // the quoted field is reached at its own beginning and its line breaks are not taken for
        // the end of the record.
        if (std::memchr(from, '"', span)) {
            // A quoted field may hold line breaks: field by field up to it.
            readField(nullptr, !fieldStart);
            fieldStart = true;
            continue;
        }
        m_pos += span;
        m_recordBytes += span;
        if (line) {
            m_recordEnded = true;
            m_fieldsDone = true;
        } else {
            // Remembers whether the buffer ended right behind a comma. If it ended inside a field,
            // a quote at the start of the next buffer belongs to that field's text and must not
            // open a quoted one.
            fieldStart = from[span - 1] == ',';
        }
        // A line that was found is already passed, even when it is too long; skipLine would then
        // take the next record with it.
        if (m_recordBytes > m_maxRecord) {
            m_tooLong = true;
            m_fieldsDone = true;
            if (!line)
                skipLine();
        }
    }
}

// Closes the record and tells whether it was whole, meaning ended by a line break and within the
// limit. Anything else adds one to the damaged count. Values read from the fields should not be
// used before this has said yes.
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

// Takes off the apostrophe put before a cell that a spreadsheet could read as a formula: '=A1
// becomes =A1. When results::isNumber accepts the rest, the apostrophe stays, as it does before
// any other character. The result is a view into the same text, so the cell's string has to
// outlive it.
std::string_view unescapeCell(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'' &&
        std::string_view("=+-@\t\r").find(cell[1]) != std::string_view::npos &&
        !results::isNumber(cell.substr(1)))
        cell.remove_prefix(1);
    return cell;
}

// Turns a stamp of exactly this form into seconds since 1970 in UTC, so stamps with different
// offsets can be compared. A "Z" or fractions of a second are refused. The rest of the code also
// uses it as the test of what counts as a game id.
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
    // A second of 60 is let through for leap seconds; it comes out equal to second 0 of the next
    // minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60 || *offsetHours > 23 || *offsetMinutes > 59)
        return std::nullopt;
    // Days from the civil date (Howard Hinnant's algorithm).
    const int y = *year - (*month <= 2 ? 1 : 0);
    // Years are counted from March, so that a leap day comes last. For 2026-12-15: era 5, yoe 26,
    // doy 275 + 14 = 289, doe 9490 + 6 - 0 + 289 = 9785, and days 730485 + 9785 - 719468 = 20802.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int m = *month;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    // The offset is taken off to get from local time to UTC. The example stamp gives 20802 * 86400
    // + 81014 - 32400 = 1797341414.
    const long long offset = (*offsetHours * 60LL + *offsetMinutes) * 60 * (s[19] == '-' ? -1 : 1);
    return days * 86400 + *hour * 3600LL + *minute * 60LL + *second - offset;
}

// The index follows the order of the list below and is the one count uses for byOperation, so the
// two have to be kept in step. The symbols are searched for as UTF-8 text; the plus and minus are
// the full-width ones, so an ASCII "-" in a question does not match. -1 means that none was found.
int operationOf(std::string_view question) {
    static const std::array<std::string_view, 4> symbols = {"＋", "－", "×", "÷"};
    for (int i = 0; i < 4; ++i) {
        if (question.find(symbols[static_cast<std::size_t>(i)]) != std::string_view::npos)
            return i;
    }
    return -1;
}

// There is no mean without a right answer, which also keeps the division from meeting 0. Half of
// the divisor is added first: 10 ms over 4 answers gives (10 + 2) / 4 = 3, where plain division
// would give 2.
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
    // Has to be called on a fresh reader, before any row, since it takes the next record for the
    // header. False when there is none or it is damaged.
    bool read(CsvReader& reader) {
        Row header;
        std::string field;
        if (!reader.nextRecord())
            return false;
        while (reader.nextField(field))
            header.push_back(field);
        if (!reader.endRecord())
            return false;
        // emplace leaves an existing entry alone, so of two columns with the same name the first
        // is used. The count still includes both, since rows are checked against the full width.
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

// Rounds up, so a file one byte over a limit of 8 MB is shown as 9 MB and not as the limit itself.
std::string sizeText(std::uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// Opens one of the files and reads its header; what went wrong goes to notes.
// True when its rows can be read.
bool openFile(CsvReader& reader, Columns& columns, const std::filesystem::path& path,
              std::uint64_t limit, const char* what, const std::vector<std::string>& needed,
              FileNotes& notes, bool& missing) {
    const std::string name = path.filename().string();
    // A file that does not exist is not a problem to report: the caller's missing flag is set and
    // no message is added. Too large and unreadable files each add a message to the notes.
    switch (reader.state()) {
    case CsvReader::State::Missing:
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
    // An empty file is treated like a missing one, so it does not lead to the message about a
    // wrong header.
    if (reader.size() == 0) {
        missing = true;
        return false;
    }
    // The reader stands behind the header afterwards, at the first row. Further columns and any
    // order of them are accepted; a needed one that is absent refuses the whole file.
    bool ok = columns.read(reader);
    for (const std::string& column : needed)
        ok = ok && columns[column].has_value();
    if (!ok)
        notes.problems.push_back(std::string(what) + "（" + name +
                                 "）の1行目がこのサーバーの書く見出しではないので読みませんでした。");
    return ok;
}

void sayDamaged(const CsvReader& reader, int badRows, const char* what, FileNotes& notes) {
    // Adds records broken as CSV, counted by the reader, to rows that were read whole but refused
    // by parse, so the page shows one number.
    const int count = reader.damaged() + badRows;
    if (count > 0)
        notes.problems.push_back(std::string(what) + "の壊れた行を " + std::to_string(count) +
                                 " 行飛ばしました。");
}

// Reads the whole record into row; false (and the record passed over) when it
// is damaged.
bool readRow(CsvReader& reader, Row& row, std::size_t& used) {
    // The row's strings are reused from record to record to save allocations, so cells from used
    // on may still hold text of an earlier, longer row. Callers have to compare used with the
    // number of columns before they look at a cell.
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
    // Without these the file is refused. Other columns, such as game or player, may be absent, as
    // cell gives an empty text for them.
    static const std::vector<std::string>& needed() {
        static const std::vector<std::string> columns = {"finished", "rank", "name", "score",
                                                         "correct", "wrong", "time_outs"};
        return columns;
    }

    ResultsRows(const Paths& files, const Limits& limits, FileNotes& notes)
        : m_reader(files.results, limits.maxResultsBytes, limits.maxRecordBytes, limits.stop),
          m_notes(notes) {
        m_ok = openFile(m_reader, m_columns, files.results, limits.maxResultsBytes, "結果ファイル",
                        needed(), notes, notes.resultsMissing);
        // Without a game column this is 0, which passOver never takes for the last column, as a
        // file that opened has at least the needed ones.
        m_gameColumn = m_columns["game"].value_or(0);
    }
    // The damage is known only after reading, so it is reported here. The notes must outlive this
    // object, and the object has to be gone before they count as complete; that is why the scans
    // below stand in blocks of their own.
    ~ResultsRows() {
        if (m_ok)
            sayDamaged(m_reader, m_bad, "結果ファイル", m_notes);
    }

    bool ok() const { return m_ok; }
    // Where the row last given begins, and reading from such a place again.
    std::uint64_t offset() const { return m_reader.recordOffset(); }
    void seek(std::uint64_t offset) { m_reader.seek(offset); }

    // Rows that may be passed over unread, as far as their line shows:
    // those whose game is `run` (without `name` in them, when it is given),
    // and, when `only` is given, those without it.
    struct Skip {
        std::string_view run;
        std::string_view name;
        std::string_view only;
    };

    // The next whole row as a placing of the game id; false at the end.
    bool next(std::string& id, Placing& placing, Game& details, const Skip& skip = {}) {
        if (!m_ok)
            return false;
        while (m_reader.nextRecord()) {
            if (passOver(skip)) {
                // Passed over rows are still closed properly, so one without its line end goes
                // into the damaged count.
                m_reader.endRecord();
                continue;
            }
            std::size_t used = 0;
            if (!readRow(m_reader, m_row, used))
                continue;
            if (used != m_columns.count() || !parse(id, placing, details)) {
                ++m_bad;
                continue;
            }
            return true;
        }
        return false;
    }

  private:
    // Decides from the raw line alone, and says no whenever it cannot be sure, which costs a full
    // read of the row but loses none. The texts in skip are looked for anywhere in the line, so a
    // hit in another column just means that the row is read and compared properly by the caller.
    bool passOver(const Skip& skip) const {
        if (skip.run.empty() && skip.only.empty())
            return false;
        const auto line = m_reader.rawLine();
        if (!line)
            return false;
        if (!skip.only.empty() && line->find(skip.only) == std::string_view::npos)
            return true;
        // The game is the last column as this server writes the file.
        if (skip.run.empty() || m_gameColumn + 1 != m_columns.count())
            return false;
        // Compares the text behind the last comma with the game. It is free of quotes here, since
        // rawLine gives no line that contains one.
        return line->substr(line->rfind(',') + 1) == skip.run &&
               (skip.name.empty() || line->find(skip.name) == std::string_view::npos);
    }

    // Empty when the file has no such column. The view points into m_row and holds until the next
    // row is read.
    std::string_view cell(const char* name) const {
        const auto at = m_columns[name];
        return at ? std::string_view(m_row[*at]) : std::string_view();
    }

    bool parse(std::string& id, Placing& p, Game& g) {
        const std::string_view game = cell("game");
        const std::string_view finished = cell("finished");
        // The game's own stamp is preferred; a row without a valid one is known by the time it
        // finished. Either way the id is a valid stamp, which lets callers use the result of
        // stampSeconds(id) without testing it.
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
        // The upper limits keep the casts to int below from losing anything; the score stays a
        // long long and needs none.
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
        // Shown as text, so anything that is not a number is emptied here; the row is kept all the
        // same.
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
    std::size_t m_gameColumn = 0;
    bool m_ok = false;
    // Rows that were sound as CSV but had the wrong number of cells or values out of range.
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
    // Empty when the choice cell is not a single digit from 1 to 4.
    std::string taken;
    enum Outcome { Right, Wrong, TimeOut } outcome = Right;
    // 0 for a time-out whose cell is empty. count adds it up for right answers alone, so that 0
    // does not pull a mean down.
    long long timeMs = 0;
    long long score = 0;
    bool cpu = false;
};

// answers.csv, one row at a time; rows can be passed over after their game
// or their name without reading the rest of them.
class AnswerRows {
  public:
    // Every name that is given to cell must be listed here, because cell looks the column up
    // without testing that it exists. Columns that may be absent go through laterCell and stay out
    // of the list.
    static const std::vector<std::string>& needed() {
        static const std::vector<std::string> columns = {
            "game",     "level",    "question", "text",    "result", "choice_1",
            "choice_2", "choice_3", "choice_4", "name",    "choice", "outcome",
            "time_ms",  "score"};
        return columns;
    }

    AnswerRows(const Paths& files, const Limits& limits, FileNotes& notes)
        : m_reader(files.answers, limits.maxAnswersBytes, limits.maxRecordBytes, limits.stop),
          m_notes(notes) {
        m_ok = openFile(m_reader, m_columns, files.answers, limits.maxAnswersBytes, "解答ファイル",
                        needed(), notes, notes.answersMissing);
        // The two columns are certain to exist only when openFile has agreed.
        if (m_ok) {
            m_game = *m_columns["game"];
            m_name = *m_columns["name"];
        }
    }
    ~AnswerRows() {
        if (m_ok)
            sayDamaged(m_reader, m_bad, "解答ファイル", m_notes);
    }

    bool ok() const { return m_ok; }
    // Where the row being read or last given begins, and reading from such a
    // place again.
    std::uint64_t offset() const { return m_reader.recordOffset(); }
    void seek(std::uint64_t offset) { m_reader.seek(offset); }

    // The next whole row for which wanted(game, name) says yes. wanted is
    // asked with the game alone first (name null): false there passes the row
    // over at once.
    // Rows whose line shows no `only` are passed over unread.
    template <typename Wanted>
    bool next(Answer& answer, Wanted wanted, std::string_view only = {}) {
        if (!m_ok)
            return false;
        // The later of the two columns, whichever order the file has them in. With the game at 0
        // and the name at 9, wanted is asked after the first field and again after the tenth; if
        // the name comes first, both questions follow the game's field.
        const std::size_t late = std::max(m_game, m_name);
        while (m_reader.nextRecord()) {
            if (!only.empty()) {
                const auto line = m_reader.rawLine();
                // No line means that it could not be judged whole, and the row is read in full.
                if (line && line->find(only) == std::string_view::npos) {
                    m_reader.endRecord();
                    continue;
                }
            }
            std::size_t used = 0;
            bool skip = false;
            // The fields up to the game and the name first.
            while (used <= late) {
                if (used == m_row.size())
                    m_row.emplace_back();
                if (!m_reader.nextField(m_row[used]))
                    break;
                ++used;
                // A no here saves copying the other fields: endRecord passes over them. wanted
                // runs before the row is known to be whole, so whatever it notes may come from a
                // row that is refused later.
                if (used == m_game + 1 && !wanted(std::string_view(m_row[m_game]), nullptr)) {
                    skip = true;
                    break;
                }
                if (used == late + 1) {
                    const std::string_view name = unescapeCell(m_row[m_name]);
                    if (!wanted(std::string_view(m_row[m_game]), &name)) {
                        skip = true;
                        break;
                    }
                }
            }
            if (skip) {
                m_reader.endRecord();
                continue;
            }
            // Reads the remaining fields. If the record was already over in the loop above,
            // nothing is added here and the count of cells refuses it below.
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
    // For needed columns only. The row must have passed the check of its width, or the index could
    // point at a cell left over from an earlier row.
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
        // An empty time is accepted for a time-out alone; for a right or wrong answer it makes
        // number fail, and the row is refused.
        const auto time = a.outcome == Answer::TimeOut && timeCell.empty()
                              ? std::optional<long long>(0)
                              : number(timeCell);
        // Testing the game as a stamp here is what lets the callers take the value of
        // stampSeconds(answer.game) directly.
        if (!level || !question || !time || !score || *level < 1 || *level > 99 || *question < 0 ||
            *question > 1000000 || *time < 0 || *time > 86400000 || !stampSeconds(cell("game")))
            return false;
        a.game = cell("game");
        a.name = unescapeCell(cell("name"));
        a.level = static_cast<int>(*level);
        a.number = static_cast<int>(*question);
        a.question = unescapeCell(cell("text"));
        a.result = unescapeCell(cell("result"));
        // The answer object is used again for every row, so this must be cleared or the choice of
        // the previous row would remain.
        a.taken.clear();
        const std::string_view choice = cell("choice");
        if (choice.size() == 1 && choice[0] >= '1' && choice[0] <= '4') {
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
        a.cpu = laterCell("player") == "cpu";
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

// The whole text has to be a number. from_chars also reads "inf" and "nan", which would spoil the
// comparison of distances, so they are refused.
std::optional<double> decimal(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::string rightChoice(std::string_view column, const std::array<std::string_view, 4>& choices,
                        std::string_view result) {
    // A digit from 1 to 4 names the choice directly, counted from 1.
    if (column.size() == 1 && column[0] >= '1' && column[0] <= '4')
        return std::string(choices[static_cast<std::size_t>(column[0] - '1')]);
    // A file written before the column: the right choice is the one nearest
    // to the result, as the game judged it (no two are equally near).
    const auto exact = decimal(result);
    if (!exact)
        return {};
    // With a result of 3.14 and the choices 3, 3.1, 3.2 and 4, the distances are 0.14, 0.04, 0.06
    // and 0.86, and "3.1" is returned as it was written. One choice that is not a number gives an
    // empty answer, as the nearest could not be told for certain.
    std::string nearest;
    double smallest = 0;
    for (const std::string_view choice : choices) {
        const auto value = decimal(choice);
        if (!value)
            return {};
        const double difference = std::fabs(*value - *exact);
        // An empty nearest marks the first round; a choice that got this far is never empty, since
        // decimal refuses that.
        if (nearest.empty() || difference < smallest) {
            nearest = choice;
            smallest = difference;
        }
    }
    return nearest;
}

namespace {

// Adds one answer to a player's figures. The same one-answer tally goes into the total, the level
// and the operation, so that they agree. limits is null where no list of missed questions is
// wanted.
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
    // A question without a known symbol still counts in the total and its level, so the operations
    // may add up to less than the total.
    const int operation = operationOf(a.question);
    if (operation >= 0)
        f.byOperation[static_cast<std::size_t>(operation)].add(one);
    f.byLevel[a.level].add(one);
    f.total.add(one);
    ++f.questions;
    // Overwritten by every answer: the value that remains is the score of the last row counted, so
    // rows have to come in file order.
    f.lastScore = a.score;
    f.cpu = f.cpu || a.cpu;
    if (limits && a.outcome != Answer::Right) {
        if (f.missed.size() < limits->maxMissedShown)
            f.missed.push_back({a.level, a.number, a.question, a.result, a.right, a.taken,
                                a.outcome == Answer::TimeOut});
        else
            ++f.missedNotShown;
    }
}

void pageOf(std::size_t total, int perPage, int& page, int& pages) {
    perPage = std::max(1, perPage);
    // Rounds up and gives at least one page: 21 games at 10 a page make (21 + 9) / 10 = 3 pages,
    // and none at all make 1.
    pages = std::max<int>(1, static_cast<int>((total + static_cast<std::size_t>(perPage) - 1) /
                                              static_cast<std::size_t>(perPage)));
    // Raised to 1 but not lowered to the last page; pageRange answers a page beyond the end with
    // an empty range.
    page = std::max(1, page);
}

void sortPlacings(std::vector<Placing>& placings) {
    // Stable, so players who share a rank stay in the order of the file.
    std::stable_sort(placings.begin(), placings.end(),
                     [](const Placing& a, const Placing& b) { return a.rank < b.rank; });
}

}  // namespace

namespace {

// A game as a page keeps it in mind while it reads: where its rows begin in
// each file, and no text. Its id is read again from there for the games the
// page shows.
struct Held {
    std::uint64_t hash = 0;  // of the id
    long long key = 0;       // the id's seconds
    // This and answersAt are offsets of records in their files, or kNowhere when the game has no
    // row there. At least one of them is set in a held game.
    std::uint64_t resultsAt = 0;
    std::uint64_t answersAt = 0;
};
static_assert(sizeof(Held) == 32);
// The largest value on purpose: std::min with a real offset then gives the offset, and it sorts
// behind every real one.
constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
using HeldGames = std::deque<Held>;

// Held games are compared by this value from here on, not by their ids. std::hash promises the
// same result only within one run of the program, so it must not be stored.
std::uint64_t hashOf(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

void hold(HeldGames& games, const Held& game, const Limits& limits) {
    // Giving up is preferred to a list that is silently incomplete. An id whose rows lie apart in
    // the file may take several places until keepFirstOfEach merges them, and each counts towards
    // the limit.
    if (games.size() >= limits.maxGamesHeld)
        throw Unfinished();
    games.push_back(game);
}

// Sorts games[from, end) by id, and keeps of each id its first rows.
void keepFirstOfEach(HeldGames& games, std::size_t from) {
    // The offsets decide between entries of the same id, so the earliest row comes first and is
    // the one std::unique leaves. Games cut short all have kNowhere for resultsAt and so are
    // ordered by answersAt.
    const auto byId = [](const Held& a, const Held& b) {
        return a.hash != b.hash             ? a.hash < b.hash
               : a.resultsAt != b.resultsAt ? a.resultsAt < b.resultsAt
                                            : a.answersAt < b.answersAt;
    };
    std::sort(games.begin() + static_cast<std::ptrdiff_t>(from), games.end(), byId);
    games.erase(std::unique(games.begin() + static_cast<std::ptrdiff_t>(from), games.end(),
                            [](const Held& a, const Held& b) { return a.hash == b.hash; }),
                games.end());
}

// In games[0, end), sorted by keepFirstOfEach.
Held* findHeld(HeldGames& games, std::size_t end, std::uint64_t hash) {
    // Games added behind end are not sorted yet and must stay out of the binary search.
    const auto last = games.begin() + static_cast<std::ptrdiff_t>(end);
    const auto it = std::lower_bound(games.begin(), last, hash,
                                     [](const Held& g, std::uint64_t h) { return g.hash < h; });
    return it != last && it->hash == hash ? &*it : nullptr;
}

// Finished games in the order results.csv has them, then the games cut short
// in the order answers.csv has them: the order of games that start together.
std::uint64_t orderOf(const Held& g) {
    // The 2^62 puts games cut short behind finished ones: with offsets 500 and 20 the finished
    // game gets 500 and the other 2^62 + 20.
    return g.resultsAt != kNowhere ? g.resultsAt : (std::uint64_t{1} << 62) + g.answersAt;
}

// Equal times are settled by orderOf, later in the file first, so that the order is the same on
// every request and no game moves between pages. The order by hash is lost afterwards, and
// findHeld can no longer be used.
void newestFirst(HeldGames& games) {
    std::sort(games.begin(), games.end(), [](const Held& a, const Held& b) {
        return a.key != b.key ? a.key > b.key : orderOf(a) > orderOf(b);
    });
}

// The range of the page's games in a list of total.
std::pair<std::size_t, std::size_t> pageRange(std::size_t total, int page, int perPage) {
    // Page 2 of 21 games at 10 a page gives 10 to 20, page 3 gives 20 to 21, and page 7 gives 21
    // to 21, which is empty. Both ends are capped, so they can be used as indexes without a
    // further test.
    const std::size_t from = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(perPage);
    return {std::min(from, total), std::min(from + static_cast<std::size_t>(perPage), total)};
}

// Puts the held games in the list's order and pages them: the total, the page
// (brought into range) and the number of pages are set, and the range of the
// page's games is given back.
template <typename Listing>
std::pair<std::size_t, std::size_t> orderAndPage(HeldGames& games, std::size_t finishedCount,
                                                 int page, int perPage, Listing& listing) {
    // Only the games cut short need this, as the finished ones in front were merged before the
    // answers were read. It has to come before the total is taken, or an id with scattered rows
    // would be counted more than once.
    keepFirstOfEach(games, finishedCount);
    newestFirst(games);
    listing.total = games.size();
    listing.page = page;
    pageOf(listing.total, perPage, listing.page, listing.pages);
    return pageRange(games.size(), listing.page, perPage);
}

}  // namespace

// The rows of a game come together in both files (one game runs at a time):
// the games are known by their first rows only, and the page's games are read
// again from there. Memory is Limits::maxGamesHeld at most, whatever the
// files hold.
GameList listGames(const Paths& files, const Limits& limits, int page, int perPage) {
    GameList list;
    HeldGames games;
    {
        ResultsRows rows(files, limits, list.notes);
        // Two strings are needed: skip holds a view of last while next writes into id.
        std::string id, last;
        Placing placing;
        Game details;
        while (rows.next(id, placing, details, {last, {}, {}})) {
            // Catches the rows of the same game that passOver could not decide from the line.
            if (id == last)
                continue;
            last = id;
            hold(games, {hashOf(id), *stampSeconds(id), rows.offset(), kNowhere}, limits);
        }
    }
    // Sorts the finished games by hash, which findHeld needs during the scan of the answers.
    keepFirstOfEach(games, 0);
    const std::size_t finishedCount = games.size();
    {
        AnswerRows rows(files, limits, list.notes);
        Answer answer;
        std::string last;  // the game whose rows are being passed over
        // Answers of finished games are only marked; a game cut short is
        // known by its first whole row.
        auto wanted = [&](std::string_view game, const std::string_view* name) {
            if (name)
                return true;
            // The rows of a game follow each other, so this comparison spares the search for all
            // but the first of them.
            if (game == last)
                return false;
            Held* finished = findHeld(games, finishedCount, hashOf(game));
            if (!finished)
                return true;
            // Keeps the earliest row even if the game turns up again further on in the file.
            finished->answersAt = std::min(finished->answersAt, rows.offset());
            last = game;
            return false;
        };
        while (rows.next(answer, wanted)) {
            // Set after a whole row was given, not in wanted: if a game's first row is damaged,
            // the next one can still make it known.
            last = answer.game;
            hold(games, {hashOf(answer.game), *stampSeconds(answer.game), kNowhere, rows.offset()},
                 limits);
        }
    }
    const auto [from, to] = orderAndPage(games, finishedCount, page, perPage, list);
    // The page's games read again from their first rows; what the files say
    // of themselves was said.
    FileNotes again;
    ResultsRows results(files, limits, again);
    AnswerRows answers(files, limits, again);
    for (std::size_t i = from; i < to; ++i) {
        const Held& held = games[i];
        Game game;
        game.sortKey = held.key;
        game.order = static_cast<std::size_t>(orderOf(held));
        game.hasAnswers = held.answersAt != kNowhere;
        if (held.resultsAt != kNowhere) {
            // One reader serves all games of the page; seek drops whatever the last game left half
            // read.
            results.seek(held.resultsAt);
            std::string id;
            Placing placing;
            Game details;
            while (results.next(id, placing, details)) {
                // The first row gives the game its id and details, and the rows after it belong to
                // the game for as long as they carry the same id.
                if (game.id.empty()) {
                    game.id = id;
                    game.finished = details.finished;
                    game.seed = details.seed;
                    game.levels = details.levels;
                    game.questionsPerLevel = details.questionsPerLevel;
                } else if (id != game.id) {
                    break;
                }
                if (game.placings.size() >= limits.maxPlayersPerGame)
                    break;
                game.placings.push_back(placing);
            }
            sortPlacings(game.placings);
        } else {
            // A game cut short has no placings, so its players and scores are gathered from the
            // answers. A later row replaces the player's score, which leaves the last one; once
            // the limit of players is reached, new names are left out but known ones are still
            // updated.
            answers.seek(held.answersAt);
            Answer answer;
            auto any = [](std::string_view, const std::string_view*) { return true; };
            while (answers.next(answer, any)) {
                if (game.id.empty())
                    game.id = answer.game;
                else if (answer.game != game.id)
                    break;
                auto& players = game.cutShort;
                auto player = std::find_if(players.begin(), players.end(),
                                           [&](const auto& p) { return p.first == answer.name; });
                if (player != players.end())
                    player->second = answer.score;
                else if (players.size() < limits.maxPlayersPerGame)
                    players.emplace_back(answer.name, answer.score);
            }
        }
        list.games.push_back(std::move(game));
    }
    return list;
}

GameReport gameReport(const Paths& files, const Limits& limits, std::string_view id) {
    GameReport report;
    // What is not a stamp cannot be the id of a row, so the empty report is returned without
    // opening a file.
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
        while (rows.next(rowId, placing, details, {{}, {}, id})) {
            // The id may stand in the line as another column's value, so the row's own id decides.
            if (rowId != id)
                continue;
            if (!found) {
                // The row's details know neither id nor key. They are filled in before details
                // replaces the game as a whole, and that has to happen before the first placing is
                // added, or it would be lost.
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
    // Players come in the order of their ranks. Those with answers but no placing are added behind
    // them in the loop below.
    for (const Placing& p : game.placings)
        report.players.push_back({p.name, p, {}});
    {
        AnswerRows rows(files, limits, report.notes);
        Answer answer;
        auto wanted = [&](std::string_view game, const std::string_view*) { return game == id; };
        while (rows.next(answer, wanted, id)) {
            found = true;
            game.hasAnswers = true;
            auto player = std::find_if(report.players.begin(), report.players.end(),
                                       [&](const PlayerInGame& p) { return p.name == answer.name; });
            if (player == report.players.end()) {
                // The answer of a player beyond the limit is dropped, yet the game still counts as
                // found and as having answers.
                if (report.players.size() >= limits.maxPlayersPerGame)
                    continue;
                report.players.push_back({answer.name, std::nullopt, {}});
                player = report.players.end() - 1;
            }
            count(player->figures, answer, &limits);
        }
    }
    if (found) {
        if (!game.finishedGame()) {
            // Without placings, each player's score is that of the last answer counted, or 0 if
            // there was none.
            for (const PlayerInGame& p : report.players)
                game.cutShort.emplace_back(p.name, p.figures.lastScore.value_or(0));
        }
        report.game = std::move(game);
    } else {
        report.players.clear();
    }
    return report;
}

PlayerReport playerReport(const Paths& files, const Limits& limits, std::string_view name,
                          int page, int perPage) {
    PlayerReport report;
    report.name = name;
    HeldGames games;
    {
        ResultsRows rows(files, limits, report.notes);
        std::string id, run;
        // Where the current game's first row begins, whoever that row belongs to. The second
        // reading starts there so that it can count all players of the game.
        std::uint64_t runAt = 0;
        Placing placing;
        Game details;
        // Rows without the name are skipped only within the game already seen. The first row of a
        // new game must be read even if it is another player's, because its offset is needed.
        while (rows.next(id, placing, details, {run, name, {}})) {
            if (id != run) {
                run = id;
                runAt = rows.offset();
            }
            // The same name twice in a game: its first row.
            if (placing.name != name || (!games.empty() && games.back().resultsAt == runAt))
                continue;
            hold(games, {hashOf(id), *stampSeconds(id), runAt, kNowhere}, limits);
        }
    }
    keepFirstOfEach(games, 0);
    const std::size_t finishedCount = games.size();
    {
        AnswerRows rows(files, limits, report.notes);
        Answer answer;
        std::string last;
        // The game alone decides nothing here, so it is let through and the name is compared in
        // full. Searching the line for the name beforehand just spares most rows of other players.
        auto wanted = [&](std::string_view, const std::string_view* n) { return !n || *n == name; };
        while (rows.next(answer, wanted, name)) {
            // Over every game of the name, without the missed questions.
            count(report.overall, answer, nullptr);
            if (answer.game == last)
                continue;
            last = answer.game;
            const std::uint64_t hash = hashOf(answer.game);
            // As in listGames, the answers of a finished game are marked in its entry and make no
            // second one. The offset is that of the name's own first row, not of the game's.
            if (Held* finished = findHeld(games, finishedCount, hash)) {
                finished->answersAt = std::min(finished->answersAt, rows.offset());
                continue;
            }
            hold(games, {hash, *stampSeconds(answer.game), kNowhere, rows.offset()}, limits);
        }
    }
    // It was left over from the last row read, and the score of one game says nothing about all of
    // them together.
    report.overall.lastScore.reset();
    const auto [from, to] = orderAndPage(games, finishedCount, page, perPage, report);
    FileNotes again;
    ResultsRows results(files, limits, again);
    AnswerRows answers(files, limits, again);
    for (std::size_t i = from; i < to; ++i) {
        const Held& held = games[i];
        PlayerGame g;
        if (held.resultsAt != kNowhere) {
            results.seek(held.resultsAt);
            std::string id;
            Placing placing;
            Game details;
            std::size_t players = 0;
            while (results.next(id, placing, details)) {
                if (players == 0)
                    g.game.id = id;
                else if (id != g.game.id)
                    break;
                // The first row with the name gives the placing and the details; the id found in
                // the game's first row is carried over before the game is replaced.
                if (!g.placing && placing.name == name) {
                    g.placing = placing;
                    details.id = g.game.id;
                    g.game = details;
                }
                // The count stands in the game's placings: their number is all the page needs.
                if (++players >= limits.maxPlayersPerGame)
                    break;
            }
            // Has to follow the loop, because the assignment of details replaces the placings too.
            // The entries are empty and serve as a number only.
            g.game.placings.resize(players);
        }
        if (held.answersAt != kNowhere) {
            answers.seek(held.answersAt);
            Answer answer;
            // Empty for a game cut short. The offset then leads to a row of the name itself, and
            // the first answer given sets the id.
            std::string id = g.game.id;
            // The game's rows of the name, up to the first row of another game.
            auto wanted = [&](std::string_view game, const std::string_view* n) {
                // Rows of another game are wanted whatever their name, so that the loop below sees
                // one and stops. If they were turned down here, the search would run on to the
                // player's next game or the end of the file.
                return !n || *n == name || (!id.empty() && game != id);
            };
            while (answers.next(answer, wanted)) {
                if (id.empty())
                    id = answer.game;
                else if (answer.game != id)
                    break;
                g.game.hasAnswers = true;
                count(g.figures, answer, nullptr);
            }
            if (g.game.id.empty())
                g.game.id = id;
        }
        // Set last, since the assignment of details above would have overwritten them.
        g.game.sortKey = held.key;
        g.game.order = static_cast<std::size_t>(orderOf(held));
        report.games.push_back(std::move(g));
    }
    return report;
}

}  // namespace numora::server::web::records
