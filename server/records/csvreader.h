#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace numora::server::records {

// Reading that could not be finished within its limits: more than a reader
// keeps in mind, or stopped by whoever asked for it.
class Unfinished : public std::runtime_error {
  public:
    Unfinished() : std::runtime_error("record too large to read in time") {}
};

using Row = std::vector<std::string>;

// Reads CSV as RFC 4180 writes it (quoted fields with doubled quotes, CRLF or
// LF line ends, a byte-order mark in front), one field at a time, in bounded
// memory: from a file in small pieces, or from a text already in memory. A
// record counts only when a line break ends it: the last line of a file cut
// short is not taken, and neither is a record longer than the record limit.
class CsvReader {
  public:
    enum class State { Open, Missing, TooLarge, Unreadable };

    // A file of at most maxBytes (TooLarge beyond). stop, when given, is asked
    // before every piece read; true throws Unfinished.
    CsvReader(const std::filesystem::path& file, std::uint64_t maxBytes, std::size_t maxRecord,
              std::function<bool()> stop = {});
    // A text in memory; it must outlive the reader.
    CsvReader(std::string_view text, std::size_t maxRecord);
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    State state() const { return m_state; }
    std::uint64_t size() const { return m_size; }

    // Moves to the next record; false at the end.
    bool nextRecord();
    // The current record as it stands, when nothing of it has been read yet,
    // it lies whole in what is buffered and holds no quote (so its commas and
    // line end are what they seem); nothing otherwise. Without its line break.
    // A reader may look at it to pass a record over quickly.
    std::optional<std::string_view> rawLine() const;
    // Where the current record begins (after nextRecord()).
    std::uint64_t recordOffset() const { return m_recordOffset; }
    // Reading goes on from a record's offset, as recordOffset() gave it.
    void seek(std::uint64_t offset);
    // The record's next field into out; false when the record has no more.
    bool nextField(std::string& out);
    // Reads the record's next fields into row[from], row[from + 1], ... (the
    // row grows as needed, its strings are reused) until the record has no
    // more or row[upTo - 1] is read. The number of fields the row holds now.
    std::size_t readFields(Row& row, std::size_t from, std::size_t upTo = SIZE_MAX);
    // Passes over what is left of the record. True when the record was whole:
    // ended by a line break and within the record limit.
    bool endRecord();
    // Records left out for damage (too long, or cut short at the end).
    int damaged() const { return m_damaged; }

  private:
    // Where reading stands within the records.
    enum class Place {
        Between,     // before a record (or after the last)
        InFields,    // within a record, fields still to come
        FieldsDone,  // within a record whose last field was read
    };
    // How the current record ended, once its fields are done.
    enum class Ending { LineBreak, TooLong, CutShort };

    int peek();
    int get();
    bool fill();
    void fieldsDone(Ending ending);
    // The rest of the line, quotes or not: where reading starts again after damage.
    void skipLine();
    // One byte of a field (out null: passed over); false when the record got too long.
    bool take(std::string* out, int c);
    // The plain run of an unquoted field up to its comma or line end, at once;
    // false when there was none to take.
    bool takeRun(std::string* out);
    // midField: the field began before (no quote opens it here).
    bool readField(std::string* out, bool midField = false);
    // What is left of the record, at memchr's pace where no quote is in the way.
    void skipRest();

    State m_state = State::Missing;
    int m_fd = -1;  // -1: a text in memory
    std::uint64_t m_size = 0;
    std::uint64_t m_read = 0;  // bytes taken from the source up to m_end
    std::vector<char> m_buffer;
    const char* m_data = nullptr;  // the bytes at hand: [m_pos, m_end)
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::size_t m_maxRecord;
    Place m_place = Place::Between;
    Ending m_ending = Ending::CutShort;
    std::size_t m_recordBytes = 0;
    std::uint64_t m_recordOffset = 0;
    int m_damaged = 0;
    std::function<bool()> m_stop;
};

// Every whole record of a CSV text, as a spreadsheet would see the cells.
std::vector<Row> readTable(std::string_view text, std::size_t maxRecord = 1 << 20);

}  // namespace numora::server::records
