#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.h"

// The rows of results.csv and answers.csv, one at a time, as the pages read
// them: each file's header tells where its columns are, rows that do not fit
// it are counted as damage, and rows a page does not want may be passed over
// from their line alone.
namespace numora::server::records {

// A column's name as the code spells it: a literal, known when compiled, so
// that its address stands for it.
struct ColumnName {
    consteval ColumnName(const char* name) : text(name) {}
    const char* text;
};

// Column numbers by name, from a file's header.
class Columns {
  public:
    // Reads the header record; false when there is none whole.
    bool read(CsvReader& reader);
    std::optional<std::size_t> find(const std::string& name) const;
    // The same, remembered by the name's address once looked up, so that the
    // cells of every row are found without a search of the header.
    std::optional<std::size_t> operator[](ColumnName name) const;
    std::size_t count() const { return m_count; }

  private:
    static constexpr std::size_t kRemembered = 64;

    std::map<std::string, std::size_t> m_index;
    mutable std::vector<std::pair<const char*, std::optional<std::size_t>>> m_remembered;
    std::size_t m_count = 0;
};

// One of the two files opened for reading: its reader, its columns and what
// it says of itself, which goes to notes when it is closed.
class RecordFile {
  public:
    RecordFile(const std::filesystem::path& path, FileProblem::File which, std::uint64_t maxBytes,
               const Limits& limits, const std::vector<std::string>& needed, FileNotes& notes);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    bool ok() const { return m_ok; }
    CsvReader& reader() { return m_reader; }
    const CsvReader& reader() const { return m_reader; }
    const Columns& columns() const { return m_columns; }
    // A row that was whole but did not fit.
    void badRow() { ++m_bad; }

  private:
    bool open(std::uint64_t maxBytes, const std::vector<std::string>& needed);
    void problem(FileProblem::Kind kind);

    CsvReader m_reader;
    Columns m_columns;
    FileProblem::File m_which;
    std::string m_name;
    FileNotes& m_notes;
    bool m_ok = false;
    int m_bad = 0;
};

// results.csv, one row at a time.
class ResultsRows {
  public:
    ResultsRows(const Paths& files, const Limits& limits, FileNotes& notes);

    bool ok() const { return m_file.ok(); }
    // Where the row last given begins, and reading from such a place again.
    std::uint64_t offset() const { return m_file.reader().recordOffset(); }
    void seek(std::uint64_t offset) { m_file.reader().seek(offset); }

    // Rows that may be passed over unread, as far as their line shows:
    // those whose game is `run` (without `name` in them, when it is given),
    // and, when `only` is given, those without it.
    struct Skip {
        std::string_view run;
        std::string_view name;
        std::string_view only;
    };

    // The next whole row as a placing of the game id; false at the end.
    bool next(std::string& id, Placing& placing, Game& details, const Skip& skip = {});
    // The seconds of the id next() gave last (its stamp is read once a game).
    long long idSeconds() const { return m_stamps.last(); }

  private:
    bool passOver(const Skip& skip) const;
    std::string_view cell(ColumnName name) const;
    bool parse(std::string& id, Placing& placing, Game& details);
    bool parseClass(Placing& placing);

    RecordFile m_file;
    Row m_row;
    std::optional<std::size_t> m_gameColumn;
    StampReader m_stamps;
};

// answers.csv, one row at a time; rows can be passed over after their game
// or their name without reading the rest of them.
class AnswerRows {
  public:
    AnswerRows(const Paths& files, const Limits& limits, FileNotes& notes);

    bool ok() const { return m_file.ok(); }
    // Where the row being read or last given begins, and reading from such a
    // place again.
    std::uint64_t offset() const { return m_file.reader().recordOffset(); }
    void seek(std::uint64_t offset) { m_file.reader().seek(offset); }

    // Asked of a row with its game alone first (name null): false there
    // passes the row over at once; then with its name too.
    using Wanted = std::function<bool(std::string_view game, const std::string_view* name)>;

    // The next whole row that wanted takes. Rows whose line shows no `only`
    // are passed over unread.
    bool next(Answer& answer, const Wanted& wanted, std::string_view only = {});
    // The seconds of the game of the answer next() gave last.
    long long gameSeconds() const { return m_stamps.last(); }

  private:
    // Reads the row's first fields and asks wanted; false: pass it over.
    bool wantedRow(const Wanted& wanted, std::size_t& used);
    std::string_view cell(ColumnName name) const { return m_row[*m_file.columns()[name]]; }
    // A column that files written before it was added do not have: empty there.
    std::string_view laterCell(ColumnName name) const;
    bool parse(Answer& answer);
    bool parseChoices(Answer& answer);

    RecordFile m_file;
    Row m_row;
    std::size_t m_game = 0;
    std::size_t m_name = 0;
    StampReader m_stamps;
};

}  // namespace numora::server::records
