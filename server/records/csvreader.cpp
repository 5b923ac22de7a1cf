/*
 * Reads CSV records one at a time from a file, through a fixed buffer, or from text in memory. A
 * caller opens a record with nextRecord(), takes as many fields as it wants, and closes it with
 * endRecord(), which passes over the rest and tells whether the record was whole. m_pos and m_end
 * bound the unread bytes; fill() replaces them once they are used up. m_place tells whether the
 * reader is between records, among fields or past the last field, and m_ending how the record
 * ended. A damaged record is counted and reading goes on after it.
 */
#include "csvreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace numora::server::records {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool startsWithMark(const char* data, std::size_t size) {
    return std::string_view(data, size).substr(0, kByteOrderMark.size()) == kByteOrderMark;
}

}  // namespace

CsvReader::CsvReader(const std::filesystem::path& file, std::uint64_t maxBytes,
                     std::size_t maxRecord, std::function<bool()> stop)
    : m_maxRecord(maxRecord), m_stop(std::move(stop)) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the check for a regular
    // file then turns the pipe away.
    m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) {
        m_state = errno == ENOENT ? State::Missing : State::Unreadable;
        return;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_state = State::Unreadable;
    } else {
        // What is appended while it is read waits for the next reading.
        m_size = static_cast<std::uint64_t>(info.st_size);
        m_state = m_size > maxBytes ? State::TooLarge : State::Open;
    }
    if (m_state == State::Open) {
        m_buffer.resize(kBufferBytes);
        m_data = m_buffer.data();
        return;
    }
    ::close(m_fd);
    // The destructor closes any descriptor that is not negative, so a closed one must not stay
    // here.
    m_fd = -1;
}

// Nothing is copied, so the text must outlive the reader. With m_read already at m_size, fill()
// has nothing to fetch.
CsvReader::CsvReader(std::string_view text, std::size_t maxRecord)
    : m_state(State::Open),
      m_size(text.size()),
      m_read(text.size()),
      m_data(text.data()),
      m_pos(startsWithMark(text.data(), text.size()) ? kByteOrderMark.size() : 0),
      m_end(text.size()),
      m_maxRecord(maxRecord) {}

CsvReader::~CsvReader() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Overwrites the buffer, so it may be called only when every byte in it is used. Throws Unfinished
// when the stop function says so, which is asked before each read.
bool CsvReader::fill() {
    if (m_fd < 0 || m_read >= m_size)
        return false;
    if (m_stop && m_stop())
        throw Unfinished();
    const bool first = m_read == 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_size - m_read, m_buffer.size()));
    ssize_t got;
    do {
        got = ::read(m_fd, m_buffer.data(), want);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        m_size = m_read;  // the file ends here for this reading
        return false;
    }
    m_read += static_cast<std::uint64_t>(got);
    m_pos = 0;
    m_end = static_cast<std::size_t>(got);
    if (first && startsWithMark(m_data, m_end))
        m_pos = kByteOrderMark.size();
    // A file holding just the byte-order mark leaves nothing after the skip; the second call then
    // finds the end.
    return m_pos < m_end || fill();
}

inline int CsvReader::peek() {
    if (m_pos == m_end && !fill())
        return -1;
    return static_cast<unsigned char>(m_data[m_pos]);
}

inline int CsvReader::get() {
    const int c = peek();
    if (c >= 0)
        ++m_pos;
    return c;
}

bool CsvReader::nextRecord() {
    if (m_place != Place::Between)
        endRecord();
    if (m_state != State::Open || peek() < 0)
        return false;
    // m_read is the file position of m_end, so the unread bytes are taken off: with m_read 524288,
    // m_end 262144 and m_pos 100 the record starts at 262244.
    m_recordOffset = m_read - (m_end - m_pos);
    m_place = Place::InFields;
    m_recordBytes = 0;
    return true;
}

// Looks ahead without moving. A line that runs past the buffer, reaches the size limit or holds a
// quote gives nothing and has to be read by fields. The view points into the buffer, so the next
// fill() ends its use.
std::optional<std::string_view> CsvReader::rawLine() const {
    if (m_place != Place::InFields || m_recordBytes != 0 || m_pos >= m_end)
        return std::nullopt;
    const char* from = m_data + m_pos;
    const auto* line = static_cast<const char*>(std::memchr(from, '\n', m_end - m_pos));
    if (!line || static_cast<std::size_t>(line - from) >= m_maxRecord)
        return std::nullopt;
    std::string_view text(from, static_cast<std::size_t>(line - from));
    if (text.find('"') != std::string_view::npos)
        return std::nullopt;
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    return text;
}

void CsvReader::seek(std::uint64_t offset) {
    if (m_state != State::Open)
        return;
    // A record still open is dropped without counting as damaged.
    m_place = Place::Between;
    if (m_fd < 0) {
        m_pos = static_cast<std::size_t>(std::min<std::uint64_t>(offset, m_end));
        return;
    }
    // The buffered bytes belong to the old position and must go, or they would be read as if they
    // came from the new one.
    m_pos = m_end = 0;
    if (offset >= m_size || ::lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        m_read = m_size;
    else
        m_read = offset;
}

void CsvReader::fieldsDone(Ending ending) {
    m_place = Place::FieldsDone;
    m_ending = ending;
}

void CsvReader::skipLine() {
    for (;;) {
        if (m_pos == m_end && !fill())
            return;
        const char* from = m_data + m_pos;
        const void* line = std::memchr(from, '\n', m_end - m_pos);
        if (line) {
            m_pos += static_cast<std::size_t>(static_cast<const char*>(line) - from) + 1;
            return;
        }
        m_pos = m_end;
    }
}

bool CsvReader::take(std::string* out, int c) {
    // With a limit of 10 the tenth byte is kept and the eleventh ends the record.
    if (++m_recordBytes > m_maxRecord) {
        // Damage: the rest of the line goes, and reading starts again after it.
        fieldsDone(Ending::TooLong);
        // If the byte over the limit is itself the line feed, the line is already behind; skipping
        // again would lose the next one.
        if (c != '\n')
            skipLine();
        return false;
    }
    if (out)
        out->push_back(static_cast<char>(c));
    return true;
}

// Takes a stretch of unquoted text in one go. False means no progress: the buffer is empty or a
// comma or line break is next, which readField() handles byte by byte.
bool CsvReader::takeRun(std::string* out) {
    if (m_pos >= m_end)
        return false;
    const char* from = m_data + m_pos;
    const char* end = m_data + m_end;
    const char* at = from;
    while (at < end && *at != ',' && *at != '\n' && *at != '\r')
        ++at;
    const auto span = static_cast<std::size_t>(at - from);
    if (span == 0)
        return false;
    // With a limit of 100, 95 bytes counted and a span of 12, five bytes are passed and take()
    // gets the 101st, which ends the record.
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
    return true;
}

// True means a field was read, even an empty one or one cut off by damage; false means the record
// has none left. With out null the field is only passed over.
bool CsvReader::readField(std::string* out, bool midField) {
    if (out)
        out->clear();
    if (m_place != Place::InFields)
        return false;
    // A quote opens a quoted field only as its first byte; later in plain text it is an ordinary
    // character.
    bool quoted = !midField && peek() == '"';
    if (quoted)
        get();
    while (m_place == Place::InFields) {
        if (!quoted && takeRun(out))
            continue;
        const int c = get();
        if (c < 0) {
            fieldsDone(Ending::CutShort);
        } else if (quoted && c == '"' && peek() == '"') {
            get();
            take(out, '"');
        } else if (quoted && c == '"') {
            // Text after the closing quote still belongs to the field: "ab"cd reads as abcd.
            quoted = false;
        } else if (quoted) {
            take(out, c);
        } else if (c == ',') {
            // The place stays InFields, so a comma right before the line break is followed by one
            // more, empty field.
            return true;
        } else if (c == '\n' || (c == '\r' && peek() == '\n')) {
            if (c == '\r')
                get();
            fieldsDone(Ending::LineBreak);
        } else {
            take(out, c);
        }
    }
    return true;
}

bool CsvReader::nextField(std::string& out) {
    return readField(&out);
}

// Strings already in the row are reused, and cells beyond the returned count may be left from an
// earlier, longer record.
std::size_t CsvReader::readFields(Row& row, std::size_t from, std::size_t upTo) {
    std::size_t used = from;
    while (used < upTo) {
        if (used == row.size())
            row.emplace_back();
        if (!nextField(row[used]))
            break;
        ++used;
    }
    return used;
}

void CsvReader::skipRest() {
    bool fieldStart = true;
    while (m_place == Place::InFields) {
        if (m_pos == m_end && !fill()) {
            fieldsDone(Ending::CutShort);
            return;
        }
        const char* from = m_data + m_pos;
        const auto* line = static_cast<const char*>(std::memchr(from, '\n', m_end - m_pos));
        const std::size_t span = line ? static_cast<std::size_t>(line - from) + 1 : m_end - m_pos;
        if (std::memchr(from, '"', span)) {
            // A quoted field may hold line breaks: field by field up to it.
            readField(nullptr, !fieldStart);
            fieldStart = true;
            continue;
        }
        m_pos += span;
        m_recordBytes += span;
        // Matters when the buffer ends inside the record: only after a comma may a quote at the
        // start of the next bytes open a field.
        fieldStart = from[span - 1] == ',';
        if (m_recordBytes > m_maxRecord) {
            fieldsDone(Ending::TooLong);
            // With a line feed found, m_pos is already past it.
            if (!line)
                skipLine();
        } else if (line) {
            fieldsDone(Ending::LineBreak);
        }
    }
}

bool CsvReader::endRecord() {
    if (m_place == Place::Between)
        return false;
    skipRest();
    m_place = Place::Between;
    // A last record without its line break counts as damaged, since it may be half of an append.
    const bool whole = m_ending == Ending::LineBreak;
    if (!whole)
        ++m_damaged;
    return whole;
}

std::vector<Row> readTable(std::string_view text, std::size_t maxRecord) {
    CsvReader reader(text, maxRecord);
    std::vector<Row> table;
    Row row;
    while (reader.nextRecord()) {
        const std::size_t used = reader.readFields(row, 0);
        if (reader.endRecord())
            table.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used));
    }
    return table;
}

}  // namespace numora::server::records
