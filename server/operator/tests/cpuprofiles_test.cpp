/*
 * Checks the CPU profile code from file text to chosen values. The parsing tests feed whole
 * contents or a scratch folder, the value tests run tables of cases, and the selection tests drive
 * one three-profile CpuSelection through select() and ok(). Each selection test gets a fresh
 * fixture, but within a test the calls build on each other, so their order matters.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cpuprofiles.h"
#include "numora/scratch.h"
#include "numora/text.h"

using namespace numora::server;

namespace {

std::vector<std::string> names(const std::vector<CpuProfileText>& profiles) {
    std::vector<std::string> result;
    for (const auto& p : profiles)
        result.push_back(p.name);
    return result;
}

}  // namespace

TEST(CpuSettingFile, KeepsOnlyLinesWithFourShortFields) {
    const std::string sixBytes = SJ("ＣＰＵ");      // 6 CP932 bytes
    const std::string eightBytes = SJ("ＣＰＵ１");  // 8
    const std::string contents =
        "easy,3000,1000,0.1\n"
        "toolongname,100,10,0\n"  // name over 6 bytes
        "three,1,2\n"             // a field missing
        "empty,,2,0\n"            // an empty field
        "slow,1000000,1,0\n"      // time over 6 bytes
        "crlf,2000,500,0.05\r\n"
        "\n"
        "extra,1,2,0.3,more\n" +
        sixBytes + ",1,1,0\n" + eightBytes + ",1,1,0\n" + "last,5,5,1";
    const auto profiles = parseCpuSettings(contents);
    // The name of four double-byte characters is dropped at 8 bytes, the one of three is kept at
    // exactly 6, and the last line counts without a line feed.
    EXPECT_EQ(names(profiles),
              (std::vector<std::string>{"easy", "crlf", "extra", sixBytes, "last"}));
    // Equal only if the carriage return of the "crlf" line was removed.
    EXPECT_EQ(profiles[1].calcSpread, "0.05");
    EXPECT_EQ(profiles[2].calcSpread, "0.3");
}

TEST(CpuSettingFile, ReadsAtMostFiftyLines) {
    std::string contents = "bad\n";  // counts as a line read, gives no profile
    for (int i = 0; i < 60; ++i)
        contents += "c" + std::to_string(i) + ",1,1,0\n";
    const auto profiles = parseCpuSettings(contents);
    ASSERT_EQ(profiles.size(), 49u);
    // The bad line and c0 to c48 make up the fifty lines; c49 and later are not read.
    EXPECT_EQ(profiles.back().name, "c48");
}

TEST(CpuSettingFile, MissingFileGivesNothing) {
    const numora::testsupport::ScratchFolder dir("cpusetting");
    // The folder exists but is still empty here, so it is the file that cannot be opened.
    EXPECT_FALSE(readCpuSettings(dir.string()).has_value());
    dir.write(kCpuSettingFile, "a,1,2,0.5\n");
    const auto read = readCpuSettings(dir.string());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(names(*read), std::vector<std::string>{"a"});
}

TEST(CpuProfileValues, ConvertedFromLeadingDigits) {
    // The rows cover where reading stops: at the point for the integer, at "e", at "x" and at a
    // unit such as "ms". Texts without leading digits give 0, while a sign or a leading blank is
    // accepted.
    struct Case {
        const char* average;
        const char* timeSpread;
        const char* calcSpread;
        CpuProfile expected;
    } cases[] = {
        {"2000", "500.5", "0.1", {"n", 2000, 500.5, 0.1}},
        {"12.9", "1e3", ".5", {"n", 12, 1, 0.5}},
        {"abc", "nan", "inf", {"n", 0, 0, 0}},
        {"-5", "-1.5", "0x1", {"n", -5, -1.5, 0}},
        {" 42", "7ms", "1.", {"n", 42, 7, 1}},
    };
    for (const Case& c : cases) {
        // The comparison of the doubles is exact. It holds because from_chars gives the nearest
        // double, the same value as the literal.
        EXPECT_EQ(toProfile({"n", c.average, c.timeSpread, c.calcSpread}), c.expected)
            << c.average << " " << c.timeSpread << " " << c.calcSpread;
    }
}

TEST(CpuProfileValues, AcceptedRanges) {
    // Both ends of the ranges are valid; the other rows each put a single value just outside, so a
    // failure points to one bound.
    struct Case {
        CpuProfile profile;
        bool valid;
    } cases[] = {
        {{"a", 0, 0, 0}, true},       {{"a", 10000, 10000, 1}, true},  {{"a", 10001, 0, 0}, false},
        {{"a", -1, 0, 0}, false},     {{"a", 100, 10000.5, 0}, false}, {{"a", 100, -0.5, 0}, false},
        {{"a", 100, 0, 1.01}, false}, {{"a", 100, 0, -0.01}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cpuProfileValid(c.profile), c.valid)
            << c.profile.averageTime << " " << c.profile.timeSpread << " " << c.profile.calcSpread;
    }
}

class CpuSelectionTest : public ::testing::Test {
  protected:
    // Items 1, 2 and 3 stand for A, B and C, and item 0 for no CPU.
    CpuSelection selection{
        {{"A", "1000", "10", "0"}, {"B", "2000", "20", "0.1"}, {"C", "3000", "30", "0.2"}}};

    void expectLists(std::array<int, 3> selected, std::array<bool, 3> enabled) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(selection.selected(i), selected[i]) << "list " << i;
            EXPECT_EQ(selection.enabled(i), enabled[i]) << "list " << i;
        }
    }
};

TEST_F(CpuSelectionTest, EachListOpensOnlyBesideAProfileInTheOneBefore) {
    expectLists({0, 0, 0}, {true, false, false});
    selection.select(1, 2);  // disabled: ignored
    expectLists({0, 0, 0}, {true, false, false});

    selection.select(0, 1);
    expectLists({1, 0, 0}, {true, true, false});
    selection.select(1, 2);
    expectLists({1, 2, 0}, {true, true, true});
    selection.select(2, 3);
    expectLists({1, 2, 3}, {true, true, true});

    // Another profile in the first list or the second leaves the later ones alone.
    selection.select(0, 3);
    // The first and third lists now both hold C. select() lets this stand; duplicates are refused
    // only by ok().
    expectLists({3, 2, 3}, {true, true, true});
    selection.select(1, 1);
    expectLists({3, 1, 3}, {true, true, true});

    // "なし(人間)" in the second list resets and closes the third.
    selection.select(1, 0);
    expectLists({3, 0, 0}, {true, true, false});
    // Choosing a profile here opens the third list again; without it the next call would be
    // ignored.
    selection.select(1, 2);
    selection.select(2, 1);
    // ... and in the first list, the second and the third.
    selection.select(0, 0);
    expectLists({0, 0, 0}, {true, false, false});
}

TEST_F(CpuSelectionTest, OkGivesTheChosenProfilesInOrder) {
    // Choosing no CPU at all is a valid answer, not an error.
    auto result = selection.ok();
    EXPECT_TRUE(result.accepted);
    EXPECT_TRUE(result.choices[0].name.empty());

    selection.select(0, 2);
    selection.select(1, 3);
    result = selection.ok();
    // Stops the test here on a refusal, which would leave the choices empty.
    ASSERT_TRUE(result.accepted);
    EXPECT_EQ(result.choices[0], (CpuProfile{"B", 2000, 20, 0.1}));
    EXPECT_EQ(result.choices[1], (CpuProfile{"C", 3000, 30, 0.2}));
    EXPECT_TRUE(result.choices[2].name.empty());
}

TEST_F(CpuSelectionTest, SameNameTwiceIsRefused) {
    selection.select(0, 1);
    selection.select(1, 2);
    // A, B, A: the equal pair is not adjacent, so comparing neighbours alone would miss it. The
    // second list must be filled first, or this call would be ignored.
    selection.select(2, 1);
    auto result = selection.ok();
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.error, SJ("同じCPUは選択できません。"));

    // Two lines of the file with one name count as the same CPU.
    CpuSelection twins{{{"A", "1", "1", "0"}, {"A", "2", "2", "0"}}};
    twins.select(0, 1);
    twins.select(1, 2);
    EXPECT_FALSE(twins.ok().accepted);
}
