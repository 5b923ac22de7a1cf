#include <gtest/gtest.h>

#include <sys/resource.h>

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "answersfile.h"
#include "csvreader.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "resultsfile.h"

namespace numora::server::results {
namespace {

TEST(ResultsFile, FieldsAreQuotedOnlyWhenTheyNeedIt) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"kibo", "kibo"},
        {"たろう", "たろう"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        // What a spreadsheet would run is text; numbers stay numbers.
        {"=1+2", "'=1+2"},
        {"+SUM(A1:A9)", "'+SUM(A1:A9)"},
        {"-2+3", "'-2+3"},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"-", "'-"},
        {"-40", "-40"},
        {"+3", "+3"},
        {"-1.250", "-1.250"},
        {"-1.", "'-1."},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field(c.in), c.out) << c.in;
    EXPECT_EQ(record({"1", "a,\"b", ""}), "1,\"a,\"\"b\",\r\n");
}

TEST(ResultsFile, HeaderOnceThenOneGameAfterAnother) {
    const testsupport::ScratchFolder dir("results");
    ASSERT_TRUE(append(dir / "results.csv", {{"g1", "x"}}));
    ASSERT_TRUE(append(dir / "results.csv", {{"g2", "y"}, {"g2", "z"}}));
    EXPECT_EQ(dir.read("results.csv"),
              "\xEF\xBB\xBF" + record(header()) + "g1,x\r\ng2,y\r\ng2,z\r\n");
    // A file that cannot be written reports it and leaves nothing behind.
    std::string why;
    EXPECT_FALSE(append(dir / "no" / "such" / "results.csv", {{"g3"}}, &why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// The disk fills after `room` more bytes of the file: the file size limit
// fails every write past it as a full disk does, and the signal that comes
// with it is ignored as the server ignores it.
class DiskFullAfter {
  public:
    explicit DiskFullAfter(rlim_t size) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = size;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DiskFullAfter() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

  private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

// On a disk that fills during the write, the file is either whole with the
// new game's rows or exactly as it was, never with a fragment that the next
// game's first row would be glued to.
TEST(ResultsFile, AFullDiskLeavesTheFileWholeOrAsItWas) {
    const std::vector<std::vector<std::string>> game = {{"g2", "y"}, {"g2", "z"}};
    const std::string rows = record(game[0]) + record(game[1]);
    const std::string first = "\xEF\xBB\xBF" + record(header()) + record({"g1", "x"});
    struct Case {
        const char* name;
        bool existing;
        std::size_t room;  // bytes the disk still takes
        bool written;
    };
    const std::vector<Case> cases = {
        {"no room", true, 0, false},
        {"room for a fragment", true, 10, false},
        {"one byte short", true, rows.size() - 1, false},
        {"just room", true, rows.size(), true},
        {"a new file, no room for its header", false, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScratchFolder dir("results");
        const auto file = dir / "results.csv";
        if (c.existing)
            dir.write("results.csv", first);
        std::string why;
        bool ok = false;
        {
            DiskFullAfter full((c.existing ? first.size() : 0) + c.room);
            ok = append(file, game, &why);
        }
        EXPECT_EQ(ok, c.written) << why;
        EXPECT_EQ(why.empty(), c.written) << why;
        if (!c.existing && !c.written) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        EXPECT_EQ(dir.read("results.csv"), c.written ? first + rows : first);
        // And the next game goes on from a whole file.
        ASSERT_TRUE(append(file, {{"g3", "w"}}));
        EXPECT_EQ(dir.read("results.csv"), (c.written ? first + rows : first) + "g3,w\r\n");
    }
}

TEST(ResultsFile, FinishTimeIsIso8601WithTheOffset) {
    EXPECT_TRUE(
        std::regex_match(isoNow(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << isoNow();
}

}  // namespace
}  // namespace numora::server::results

namespace numora::server::results {
namespace {

// A file begun before the game column was added keeps its own columns: the
// rows never shift under its header. A file whose first line is no header of
// ours is left alone.
TEST(ResultsFile, AFileKeepsTheColumnsOfItsHeader) {
    std::vector<std::string> old = header();
    old.pop_back();
    std::vector<std::string> row;
    for (std::size_t i = 0; i < header().size(); ++i)
        row.push_back("v" + std::to_string(i));
    const std::string bom = "\xEF\xBB\xBF";
    const std::vector<std::string> oldRow(row.begin(), row.end() - 1);
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: no file
        std::optional<std::string> after;   // nothing: refused, the file as it was
        bool narrowed;
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, bom + record(header()) + record(row), false},
        {"an empty file", "", bom + record(header()) + record(row), false},
        {"the header", bom + record(header()), bom + record(header()) + record(row), false},
        {"the old header", bom + record(old) + "a\r\n",
         bom + record(old) + "a\r\n" + record(oldRow), true},
        {"the old header without the mark", record(old), record(old) + record(oldRow), true},
        {"a header with a line feed only", "finished,seed\n",
         "finished,seed\n" + record({"v0", "v1"}), true},
        {"another file", "name,score\r\n1,2\r\n", std::nullopt, false},
        {"a header of another layout", bom + "extra," + record(header()), std::nullopt, false},
        {"a first line with no end", std::string(5000, 'x'), std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::MemoryFiles files;
        const std::filesystem::path file = "/data/results.csv";
        if (c.before)
            files.write(file, *c.before);
        std::string why;
        bool narrowed = false;
        EXPECT_EQ(append(file, {row}, &why, files, &narrowed), c.after.has_value()) << why;
        EXPECT_EQ(files.read(file), c.after ? c.after : c.before);
        EXPECT_EQ(narrowed, c.narrowed);
        if (!c.after) {
            EXPECT_NE(why.find("left alone"), std::string::npos) << why;
        }
    }
}

// Whatever a player or a question holds, no cell of answers.csv is run by a
// spreadsheet, and its numbers stay numbers.
TEST(AnswersFile, FormulaCellsAreTextAndNumbersStayNumbers) {
    QuestionOver q;
    q.level = 2;
    q.number = 7;
    q.question = SJ("12　－　34　＝ ？");
    q.result = "-22";
    q.choices = {"-22", "-21.5", "0.333333", "7"};
    q.rightChoice = 0;
    PlayerAnswer p;
    p.name = "=1+2";
    p.choice = 0;
    p.correct = true;
    p.rawTime = 1200;
    p.totalTime = 1150;
    p.scoreBefore = 100;
    p.scoreAfter = 60;
    p.rouletteKind = -1;
    p.rouletteStop = 24;
    p.rouletteTarget = "@cmd";
    p.rouletteChange = SJ("点数:-200 /Time修正:±０ /Point修正:±０ /休み:なし");
    q.players = {p};
    const auto rows = answers::rows(q, "2026-12-16T10:00:00+09:00");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), answers::header().size());
    EXPECT_EQ(
        record(rows[0]),
        "2026-12-16T10:00:00+09:00,2,7,12　－　34　＝ ？,-22,-22,-21.5,0.333333,7,'=1+2,human,1,"
        "right,1200,1150,-40,60,minus,24,'@cmd,点数:-200 /Time修正:±０ /Point修正:±０ /休み:なし,"
        "1\r\n");
}

// A disk with no room is said once a game; every question still tries, and
// the one after the room came back is written. The same when the rows are
// appended on a thread of their own, where the log hears of it on settle().
TEST(AnswersFile, AFileThatCannotBeWrittenIsSaidOnceAGameAndTriedAgain) {
    for (const bool ownThread : {false, true}) {
        SCOPED_TRACE(ownThread ? "on its own thread" : "at once");
        fakes::MemoryFiles files;
        files.setCapacity(0);
        std::vector<std::string> said;
        answers::AnswersFile file(
            "/data/answers.csv", files, [&](const std::string& line) { said.push_back(line); },
            results::isoNow);
        if (ownThread)
            file.appendOnOwnThread();
        QuestionOver q;
        q.question = SJ("1　＋　1　＝ ？");
        q.players.resize(2);
        q.players[1].slot = 1;
        for (int i = 0; i < 3; ++i)
            file.write(q);
        file.settle();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(SJ("解答ファイル(/data/answers.csv)")), std::string::npos)
            << said[0];
        file.gameStarted();
        file.write(q);
        file.settle();
        EXPECT_EQ(said.size(), 2u);
        files.setCapacity(1 << 20);
        q.number = 5;
        file.write(q);
        file.settle();
        EXPECT_EQ(said.size(), 2u);
        const auto table = records::readTable(*files.read("/data/answers.csv"));
        ASSERT_EQ(table.size(), 3u);
        EXPECT_EQ(table[1][0], file.game());
        EXPECT_EQ(table[2][2], "5");
    }
}

// A disk that holds every append until it is let go, as a slow one (or one
// that another table of the class is writing to) does. An append made on the
// thread that built the disk is not held but noted: that thread is the game's.
class HeldDisk : public Files {
  public:
    std::optional<std::string> read(const std::filesystem::path& file) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_files.read(file);
    }
    std::optional<std::string> readStart(const std::filesystem::path& file,
                                         std::size_t bytes) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_files.readStart(file, bytes);
    }
    bool append(const std::filesystem::path& file, std::string_view text) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_files.append(file, text);
    }
    bool appendWhole(const std::filesystem::path& file, std::string_view head,
                     std::string_view text, std::string* why) override {
        std::unique_lock<std::mutex> hold(m_lock);
        if (std::this_thread::get_id() == m_gameThread)
            appendedOnGameThread = true;
        else
            m_opened.wait(hold, [this] { return m_open; });
        return m_files.appendWhole(file, head, text, why);
    }
    void letGo() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_open = true;
        }
        m_opened.notify_all();
    }
    bool appendedOnGameThread = false;

  private:
    std::mutex m_lock;
    std::condition_variable m_opened;
    bool m_open = false;
    const std::thread::id m_gameThread = std::this_thread::get_id();
    fakes::MemoryFiles m_files;
};

QuestionOver numbered(int number) {
    QuestionOver q;
    q.number = number;
    q.question = SJ("1　＋　1　＝ ？");
    q.players.resize(1);
    return q;
}

// On its own thread, a question's rows never keep the game waiting for the
// disk; they reach the file in the order the questions were played, and
// settle() waits for them.
TEST(AnswersFile, OnItsOwnThreadTheGameNeverWaitsForTheDisk) {
    HeldDisk disk;
    answers::AnswersFile file("/data/answers.csv", disk, [](const std::string&) {},
                              results::isoNow);
    file.appendOnOwnThread();
    for (int number = 1; number <= 3; ++number)
        file.write(numbered(number));
    EXPECT_FALSE(disk.appendedOnGameThread);
    EXPECT_FALSE(disk.read("/data/answers.csv"));
    disk.letGo();
    file.settle();
    const auto table = records::readTable(disk.read("/data/answers.csv").value_or(""));
    ASSERT_EQ(table.size(), 4u);
    for (int number = 1; number <= 3; ++number)
        EXPECT_EQ(table[static_cast<std::size_t>(number)][2], std::to_string(number));
}

// A server that closes while a question's rows are on their way still keeps
// them, or says that it could not.
TEST(AnswersFile, RowsOnTheirWayAreWrittenOrSaidBeforeTheFileIsClosed) {
    HeldDisk disk;
    auto file = std::make_unique<answers::AnswersFile>(
        "/data/answers.csv", disk, [](const std::string&) {}, results::isoNow);
    file->appendOnOwnThread();
    file->write(numbered(1));
    file->write(numbered(2));
    std::thread closing([&file] { file.reset(); });
    disk.letGo();
    closing.join();
    const auto table = records::readTable(disk.read("/data/answers.csv").value_or(""));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[2][2], "2");

    fakes::MemoryFiles full;
    full.setCapacity(0);
    std::vector<std::string> said;
    {
        answers::AnswersFile last(
            "/data/answers.csv", full, [&](const std::string& line) { said.push_back(line); },
            results::isoNow);
        last.appendOnOwnThread();
        last.write(numbered(1));
    }
    EXPECT_EQ(said.size(), 1u);
}

// A class race's rows bring its columns: a new file takes them in its header,
// a file begun by single games keeps its own (the race's cells are cut and
// said), and a game's rows in a file with them get them empty. A game outside
// a class race writes what it always wrote.
TEST(ResultsFile, AClassRaceAddsItsColumnsAndAGameKeepsItsBytes) {
    std::vector<std::string> game;
    for (std::size_t i = 0; i < header().size(); ++i)
        game.push_back("v" + std::to_string(i));
    std::vector<std::string> human = game, cpu = game;
    addClassCells(human, {3, 7}, true);
    addClassCells(cpu, {3, std::nullopt}, true);
    std::vector<std::string> unchanged = game;
    addClassCells(unchanged, {}, true);
    ASSERT_EQ(unchanged, game) << "outside a class race a row gets no cells";
    std::vector<std::string> padded = game;
    padded.insert(padded.end(), {"", ""});
    ASSERT_EQ(human.size(), classHeader().size());
    EXPECT_EQ((std::vector<std::string>(classHeader().end() - 2, classHeader().end())),
              (std::vector<std::string>{"table", "class_rank"}));
    EXPECT_EQ(record(human).substr(record(game).size() - 2), ",3,7\r\n");
    EXPECT_EQ(record(cpu).substr(record(game).size() - 2), ",3,\r\n");
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::vector<std::vector<std::string>> rows;
        std::string after;
        bool narrowed;
    };
    const std::vector<Case> cases = {
        {"a game, new file", std::nullopt, {game}, bom + record(header()) + record(game), false},
        {"a class race, new file",
         std::nullopt,
         {human, cpu},
         bom + record(classHeader()) + record(human) + record(cpu),
         false},
        {"a class race after games",
         bom + record(header()),
         {human},
         bom + record(header()) + record(game),
         true},
        {"a game after a class race",
         bom + record(classHeader()),
         {game},
         bom + record(classHeader()) + record(padded),
         false},
        {"a class race after a class race",
         bom + record(classHeader()),
         {human},
         bom + record(classHeader()) + record(human),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::MemoryFiles files;
        const std::filesystem::path file = "/data/results.csv";
        if (c.before)
            files.write(file, *c.before);
        std::string why;
        bool narrowed = false;
        ASSERT_TRUE(append(file, c.rows, &why, files, &narrowed)) << why;
        EXPECT_EQ(files.read(file), c.after);
        EXPECT_EQ(narrowed, c.narrowed);
    }
}

// answers.csv: a class race's rows end with their table, in a file whose
// header has it; a game's rows are as they were.
TEST(AnswersFile, AClassRaceTableEndsItsRows) {
    QuestionOver q;
    q.question = SJ("1　＋　1　＝ ？");
    q.players.resize(2);
    q.players[1].slot = 1;
    EXPECT_EQ(answers::rows(q, "g").at(0).size(), answers::header().size());
    const auto raced = answers::rows(q, "g", 4);
    ASSERT_EQ(raced.at(1).size(), answers::classHeader().size());
    EXPECT_EQ(answers::classHeader().back(), "table");
    EXPECT_EQ(raced[1].back(), "4");

    fakes::MemoryFiles files;
    std::vector<std::string> said;
    answers::AnswersFile file(
        "/data/answers.csv", files, [&](const std::string& line) { said.push_back(line); },
        [] { return std::string("2026-12-16T10:00:00+09:00"); });
    file.write(q);  // a game before the race
    file.setTable(2);
    file.gameStarted("2026-12-16T11:00:00+09:00");
    file.write(q);
    const auto table = records::readTable(*files.read("/data/answers.csv"));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0], answers::header()) << "the file was begun by a game";
    EXPECT_EQ(table[3][0], "2026-12-16T11:00:00+09:00");
    EXPECT_EQ(table[3].size(), answers::header().size()) << "its columns kept";
    ASSERT_EQ(said.size(), 1u) << "the table that could not be written is said";

    fakes::MemoryFiles fresh;
    answers::AnswersFile raceFile(
        "/data/answers.csv", fresh, [&](const std::string& line) { said.push_back(line); },
        [] { return std::string("2026-12-16T11:00:00+09:00"); });
    raceFile.setTable(3);
    raceFile.write(q);
    const auto raceTable = records::readTable(*fresh.read("/data/answers.csv"));
    ASSERT_EQ(raceTable.size(), 3u);
    EXPECT_EQ(raceTable[0], answers::classHeader());
    EXPECT_EQ(raceTable[2].back(), "3");
}

}  // namespace
}  // namespace numora::server::results
