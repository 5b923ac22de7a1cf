/*
 * Checks how options.dat is read into GameOptions and which announcement lines follow from it. The
 * fixture writes a file to a scratch folder and reads it into options and a roulette period that
 * live as long as the test, so a test that reads twice sees what survives a new read. The last
 * test needs no file and covers the counting of questions, levels and roulette questions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gameoptions.h"
#include "numora/scratch.h"
#include "numora/text.h"

namespace numora::server {
namespace {

// GoogleTest builds a new fixture for each test, so options and period start from their defaults
// each time. Tests that write twice rely on the second content replacing the first.
class OptionsFile : public ::testing::Test {
  protected:
    void write(const std::string& content) { m_dir.write("options.dat", content); }
    ReadOptionsResult read() { return readOptions(m_dir.string(), m_options, m_period); }

    testsupport::ScratchFolder m_dir{"options"};
    GameOptions m_options;
    int m_period = kDefaultRoulettePeriod;
};

TEST_F(OptionsFile, MissingFileLeavesEverythingOffWithoutComplaint) {
    // Stale values from an earlier read: the switch must be cleared although there is no file,
    // while the log name stays.
    m_options.divisionOff = 1;
    m_options.serverLogFile = "old.txt";
    ReadOptionsResult result = read();
    EXPECT_FALSE(result.fileRead);
    EXPECT_TRUE(result.logLines.empty());
    EXPECT_EQ(m_options.divisionOff, 0);
    EXPECT_EQ(m_options.serverLogFile, "old.txt");
    EXPECT_EQ(announcementLines(m_options), "");
    EXPECT_EQ(m_period, kDefaultRoulettePeriod);
}

// One file per row; the row checks the fields that the file should set.
struct OptionsCase {
    const char* name;
    std::string content;
    GameOptions expected;
    // The roulette period after the read; each row starts from 5.
    int period;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything.
GameOptions with(void (*set)(GameOptions&)) {
    GameOptions o;
    set(o);
    return o;
}

TEST_F(OptionsFile, ReadsKeysAndValuesLikeTheServerAlwaysHas) {
    // Each row names just the fields that differ from the defaults, yet all are compared, so a
    // stray change shows too. In the row with 499 filler characters, the filler takes up one whole
    // read and "justmode 1" arrives as a line of its own.
    const OptionsCase cases[] = {
        {"empty file", "", GameOptions{}, 5},
        {"unknown and differently cased keys", "Addition 1\nfoo 1\ndivisions 1\n", GameOptions{},
         5},
        {"addition 2 keeps addition on", "addition 2\n",
         with([](GameOptions& o) { o.additionOff = 2; }), 5},
        {"example file",
         "division 1\nq_number 15\nr_number 3\njustmode 1\nlogging serverlog.txt\nclient_logging "
         "1\n",
         with([](GameOptions& o) {
             o.divisionOff = 1;
             o.questionsPerLevel = 15;
             // Set just when the file gives a valid r_number, unlike the period itself, which has
             // a value without one.
             o.roulettePeriodShown = 3;
             o.justMode = 1;
             o.serverLogOn = 1;
             o.serverLogFile = "serverlog.txt";
             o.clientLogOn = 1;
         }),
         3},
        {"later line wins", "subtraction 1\nsubtraction 0\nq_number 7\nq_number 9\n",
         with([](GameOptions& o) { o.questionsPerLevel = 9; }), 5},
        {"words after the value are ignored", "justmode 1 and more words\n",
         with([](GameOptions& o) { o.justMode = 1; }), 5},
        {"zero and negative counts are ignored", "q_number 0\nr_number -3\nr_number 0\n",
         GameOptions{}, 5},
        {"numbers read like atoi", "multiplication 1abc\njustmode x1\nq_number +12\n",
         with([](GameOptions& o) {
             // As with atoi, "1abc" reads as 1, "x1" as 0 and "+12" as 12, so justmode stays off
             // here.
             o.multiplicationOff = 1;
             o.questionsPerLevel = 12;
         }),
         5},
        {"a key without a value is ignored", "justmode 1\njustmode\nlogging\n",
         with([](GameOptions& o) { o.justMode = 1; }), 5},
        {"windows line ends and tabs", "division\t1\r\nlogging log.txt\r\n",
         with([](GameOptions& o) {
             o.divisionOff = 1;
             o.serverLogOn = 1;
             // The carriage return must not become part of the file name.
             o.serverLogFile = "log.txt";
         }),
         5},
        {"a log name is cut at the first blank", "logging my log.txt\n", with([](GameOptions& o) {
             o.serverLogOn = 1;
             o.serverLogFile = "my";
         }),
         5},
        {"a line is read 499 characters at a time",
         std::string(499, 'x').append("justmode 1\n").c_str(),
         with([](GameOptions& o) { o.justMode = 1; }), 5},
        {"a NUL ends a line's text, not the file", std::string("justmode 1\0x 1\nq_number 7\n", 26),
         with([](GameOptions& o) {
             // The content's length, 26, is passed explicitly because a string built from the
             // literal alone would end at the NUL. The rest of that line is dropped, and the
             // q_number line after it still counts.
             o.justMode = 1;
             o.questionsPerLevel = 7;
         }),
         5},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each row, as a read keeps an earlier log name and roulette period.
        m_options = GameOptions{};
        m_period = 5;
        write(c.content);
        EXPECT_TRUE(read().fileRead);
        EXPECT_EQ(m_options.additionOff, c.expected.additionOff);
        EXPECT_EQ(m_options.subtractionOff, c.expected.subtractionOff);
        EXPECT_EQ(m_options.multiplicationOff, c.expected.multiplicationOff);
        EXPECT_EQ(m_options.divisionOff, c.expected.divisionOff);
        EXPECT_EQ(m_options.questionsPerLevel, c.expected.questionsPerLevel);
        EXPECT_EQ(m_options.roulettePeriodShown, c.expected.roulettePeriodShown);
        EXPECT_EQ(m_options.justMode, c.expected.justMode);
        EXPECT_EQ(m_options.serverLogOn, c.expected.serverLogOn);
        EXPECT_EQ(m_options.serverLogFile, c.expected.serverLogFile);
        EXPECT_EQ(m_options.clientLogOn, c.expected.clientLogOn);
        // No row switches off all four operations, so the switches are never ignored here.
        EXPECT_EQ(m_options.operationSwitchesIgnored, 0);
        EXPECT_EQ(m_period, c.period);
    }
}

TEST_F(OptionsFile, LaterReadKeepsTheRoulettePeriodAndTheLogNameButNotTheirSwitches) {
    write("r_number 3\nlogging game.log\n");
    read();
    EXPECT_EQ(m_period, 3);
    // This file has neither r_number nor logging, so whatever remains of them comes from the first
    // read.
    write("justmode 1\n");
    read();
    EXPECT_EQ(m_period, 3);
    // With this at 0 the announcement below leaves out the roulette line, although the period of 3
    // still holds.
    EXPECT_EQ(m_options.roulettePeriodShown, 0);
    EXPECT_EQ(m_options.serverLogOn, 0);
    EXPECT_EQ(m_options.serverLogFile, "game.log");
    EXPECT_EQ(announcementLines(m_options),
              SJ("【必ず、計算式の答えと同じ数字が選択肢に含まれます。】\r\n"));
}

TEST_F(OptionsFile, AnnouncementListsTheOptionsInForceInTheirOrder) {
    // The lines stand in the reverse of the announced order, which proves that the order does not
    // come from the file. Addition stays on, since switching off all four would cancel the
    // switches.
    write(
        "client_logging 1\nlogging s.txt\njustmode 1\nr_number 4\nq_number 7\n"
        "division 1\nmultiplication 1\nsubtraction 1\n");
    read();
    EXPECT_EQ(announcementLines(m_options),
              SJ("【引き算は出題されません。】\r\n"
                 "【かけ算は出題されません。】\r\n"
                 "【割り算は出題されません。】\r\n"
                 "【各レベルの問題数は7問です。】\r\n"
                 "【ルーレット問題は4問毎に出題されます。】\r\n"
                 "【必ず、計算式の答えと同じ数字が選択肢に含まれます。】\r\n"
                 "【Server側でログが取られています。】\r\n"
                 "【Client側でもログが作成されます。】\r\n"));
}

TEST_F(OptionsFile, SwitchingOffAllFourOperationsIsIgnoredAndSaidSo) {
    write("addition 1\nsubtraction 1\nmultiplication 1\ndivision 1\nq_number 5\n");
    ReadOptionsResult result = read();
    EXPECT_EQ(m_options.operationSwitchesIgnored, 1);
    // Whatever the file says, each operation must count as available, or no question could be
    // drawn.
    for (int op = 0; op < 4; ++op)
        EXPECT_FALSE(m_options.operationOff(op)) << op;
    ASSERT_EQ(result.logLines.size(), 1u);
    EXPECT_NE(result.logLines[0].find("options.dat"), std::string::npos);
    EXPECT_EQ(announcementLines(m_options),
              SJ("【全ての計算を出題しない設定は無効のため、全ての計算が出題されます。】\r\n"
                 "【各レベルの問題数は5問です。】\r\n"));

    // A single switch is valid again, so the new read must clear the ignored mark and apply it.
    write("addition 1\n");
    read();
    EXPECT_EQ(m_options.operationSwitchesIgnored, 0);
    EXPECT_EQ(m_options.additionOff, 1);
}

TEST(QuestionCounters, QuestionsPerLevelBelowOneCountsAsTheDefault) {
    EXPECT_EQ(effectiveQuestionsPerLevel(0), kDefaultQuestionsPerLevel);
    EXPECT_EQ(effectiveQuestionsPerLevel(-4), kDefaultQuestionsPerLevel);
    EXPECT_EQ(effectiveQuestionsPerLevel(15), 15);
    // With 0 the default of 10 applies, so question 5 is inside the level and question 10 ends it.
    EXPECT_FALSE(isLevelEnd(5, 0));
    EXPECT_TRUE(isLevelEnd(10, 0));
    EXPECT_TRUE(isLevelEnd(14, 7));
    // Both end levels count: levels 1 to 3 with 10 questions each make 30.
    EXPECT_EQ(questionsInGame(1, 3, 10), 30);
    EXPECT_EQ(questionsInGame(2, 2, 0), 10);
    // Roulette questions with period 5: 5, 10, 15 ...; a period below 1 has none.
    EXPECT_TRUE(isRouletteQuestion(10, 5));
    EXPECT_FALSE(isRouletteQuestion(11, 5));
    // A period of 0 must give false without being used as a divisor.
    EXPECT_FALSE(isRouletteQuestion(10, 0));
}

}  // namespace
}  // namespace numora::server
