#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "numora/scratch.h"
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
    EXPECT_TRUE(std::regex_match(isoNow(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << isoNow();
}

}  // namespace
}  // namespace numora::server::results
