// Damaged versions of every file the programs read from their working
// directory: malformed, truncated, binary, huge (10 MB) and not CP932. Each
// table row names the damage and the outcome the program defines for it:
// defaults, a skipped line, or a clear message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "chatfakes.h"
#include "clientfakes.h"
#include "cpuprofiles.h"
#include "gameclient.h"
#include "gameoptions.h"
#include "numora/chat/chatcore.h"
#include "numora/fakes.h"
#include "numora/text.h"

namespace numora {
namespace {

namespace fs = std::filesystem;

// Far longer than the line lengths seen below (499 bytes per options line, 511 per hand-over
// name), so one line of this size cannot be taken in a single read.
constexpr std::size_t kHuge = 10 * 1024 * 1024;

// The fixed seed makes every run see the same bytes, which matters because the rows using them
// expect exact defaults. A shorter result is a prefix of a longer one.
std::string binaryBytes(std::size_t size) {
    std::mt19937 random(1234);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Adds whole lines only, so the result can pass totalBytes by up to one line less a byte. The
// 11-byte "r_number 2\n" reaches 10485760 with 953251 copies, 10485761 bytes in all. The line must
// not be empty, or out would never grow. Reserving the extra line up front avoids a reallocation
// at the end.
std::string repeated(const std::string& line, std::size_t totalBytes) {
    std::string out;
    out.reserve(totalBytes + line.size());
    while (out.size() < totalBytes)
        out += line;
    return out;
}

class BadFiles : public ::testing::Test {
  protected:
    // The process id and test name keep tests that run at the same time out of each other's
    // folder. Removing the folder first clears what an interrupted run with the same name may have
    // left.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("numora_badfiles_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Truncation lets each table row replace the previous row's file. Binary mode and the string's
    // own length carry NUL bytes and line breaks through unchanged. The temporary stream closes at
    // the end of the statement, so the contents are on disk before the code under test opens them.
    void write(const std::string& name, const std::string& contents) {
        std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << contents;
    }

    fs::path dir;
};

// --- options.dat ---------------------------------------------------------------

struct OptionsCase {
    const char* name;
    std::string contents;
    int divisionOff;
    int questionsPerLevel;
    // Also decides the expected period: above 0 the period must equal it, and 0 means the period
    // keeps its earlier value.
    int roulettePeriodShown;
    std::string serverLogFile;  // "earlier.txt" unless a logging line was read
};

TEST_F(BadFiles, OptionsFileKeepsWhatItCanReadAndDefaultsTheRest) {
    // Numbers are read as leading digits, so "4x" gives 4 and "abc" gives 0. The NUL row needs its
    // length of 23 (12 bytes for the first line, 11 for the second), because a plain literal would
    // end at the NUL. In the overlong log name, "logging " takes 8 of the 499 characters, which
    // leaves 491. The positive number beyond int becomes INT_MAX, while the negative one leaves
    // the shown period at 0.
    const std::vector<OptionsCase> cases = {
        {"empty", "", 0, 0, 0, "earlier.txt"},
        {"numbers that are not numbers", "division one\nq_number abc\nr_number 4x\n", 0, 0, 4,
         "earlier.txt"},
        {"keys without values", "division\nq_number \nlogging\n", 0, 0, 0, "earlier.txt"},
        {"last line cut off without its line break", "q_number 9\ndivision 1", 1, 9, 0,
         "earlier.txt"},
        {"a key cut short", "q_numb 9\ndivisio", 0, 0, 0, "earlier.txt"},
        {"carriage returns", "q_number 7\r\ndivision 1\r\n", 1, 7, 0, "earlier.txt"},
        {"NUL inside a line", std::string("division\0 1\nq_number 3\n", 23), 0, 3, 0,
         "earlier.txt"},
        {"binary", binaryBytes(64 * 1024), 0, 0, 0, "earlier.txt"},
        {"huge line, then a good one", std::string(kHuge, 'x') + "\nq_number 7\n", 0, 7, 0,
         "earlier.txt"},
        {"huge file of lines", repeated("r_number 2\n", kHuge), 0, 0, 2, "earlier.txt"},
        {"numbers beyond int", "q_number 99999999999999\nr_number -99999999999\n", 0, INT_MAX, 0,
         "earlier.txt"},
        {"UTF-8 log name kept as written", "logging ログ.txt\n", 0, 0, 0, "ログ.txt"},
        {"invalid CP932 log name kept as written", "logging \x81\xFF.txt\n", 0, 0, 0,
         "\x81\xFF.txt"},
        // A line is read 499 characters at a time: a longer name is cut there.
        {"overlong log name", "logging " + std::string(600, 'a') + "\n", 0, 0, 0,
         std::string(491, 'a')},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        write("options.dat", c.contents);
        // Built anew for each row, so a value read from one file cannot pass as the result of the
        // next.
        server::GameOptions options;
        // A marker no row writes, so an unchanged name proves that no log name was taken from the
        // file.
        options.serverLogFile = "earlier.txt";
        int period = 5;
        const server::ReadOptionsResult result = server::readOptions(dir.string(), options, period);
        EXPECT_TRUE(result.fileRead);
        EXPECT_EQ(options.divisionOff, c.divisionOff);
        EXPECT_EQ(options.questionsPerLevel, c.questionsPerLevel);
        EXPECT_EQ(options.roulettePeriodShown, c.roulettePeriodShown);
        // The period changes only together with the shown value: "r_number 4x" gives 4 for both,
        // while "r_number -99999999999" leaves 0 shown and the period at 5.
        EXPECT_EQ(period, c.roulettePeriodShown > 0 ? c.roulettePeriodShown : 5);
        EXPECT_EQ(options.serverLogFile, c.serverLogFile);
        // Reading a log name is also what switches the server log on; a bare "logging" does
        // neither.
        EXPECT_EQ(options.serverLogOn, c.serverLogFile != "earlier.txt" ? 1 : 0);
        // No row contains a valid line for these five switches, so one sum of 0 checks that
        // damaged input turned none of them on.
        EXPECT_EQ(options.additionOff + options.subtractionOff + options.multiplicationOff +
                      options.justMode + options.clientLogOn,
                  0);
    }
}

// --- cpusetting.dat --------------------------------------------------------------

struct CpuCase {
    const char* name;
    std::string contents;
    std::vector<std::string> names;  // the profiles read, in file order
};

TEST_F(BadFiles, CpuSettingsSkipTheLinesThatAreNotProfiles) {
    const std::string utf8Taro = "太郎";  // six bytes in UTF-8: fits
    // A field holds one to six bytes, so "toolong" and "1234567", seven bytes each, cost their
    // whole line, and たろう, nine bytes in UTF-8, is skipped too. A skipped line does not stop the
    // reading: the good line after it still counts. Spaces before a name are dropped, and a
    // complete last line counts without its line break.
    const std::vector<CpuCase> cases = {
        {"empty", "", {}},
        {"too few or empty fields", "a,1,2\n,1,1,1\nb,,1,1\nc,1,1,\n", {}},
        {"overlong field", "toolong,1,1,1\nok,1,1,1234567\nok,1,1,1\n", {"ok"}},
        {"last line cut off without its line break", "a,1,1,1\nb,100,10,0.1", {"a", "b"}},
        {"last line cut off inside", "a,1,1,1\nb,100,", {"a"}},
        {"carriage returns and blank lines", "a,1,1,1\r\n\r\n\n  b,2,2,0\r\n", {"a", "b"}},
        {"huge file: only fifty lines", repeated("c,1000,100,0.1\n", kHuge),
         std::vector<std::string>(50, "c")},
        {"huge line, then a profile", std::string(kHuge, 'x') + "\nok,1,1,1\n", {"ok"}},
        {"UTF-8 names kept as bytes, longer ones skipped",
         utf8Taro + ",1,1,1\nたろう,1,1,1\n",
         {utf8Taro}},
        {"invalid CP932 kept as bytes", "\x81\xFF,1,1,1\n", {"\x81\xFF"}},
    };
    for (const CpuCase& c : cases) {
        SCOPED_TRACE(c.name);
        write(server::kCpuSettingFile, c.contents);
        const auto profiles = server::readCpuSettings(dir.string());
        // Even the empty file gives a value, holding an empty list. The check must stop the test
        // here because the loop below dereferences the result.
        ASSERT_TRUE(profiles.has_value());
        std::vector<std::string> names;
        for (const auto& p : *profiles)
            names.push_back(p.name);
        EXPECT_EQ(names, c.names);
    }
}

// Which lines of random bytes happen to look like profiles is not predicted. Only the limits that
// hold for whatever is accepted are checked.
TEST_F(BadFiles, CpuSettingsOfBinaryBytesGiveAtMostFiftyShortProfiles) {
    write(server::kCpuSettingFile, binaryBytes(1024 * 1024));
    const auto profiles = server::readCpuSettings(dir.string());
    ASSERT_TRUE(profiles.has_value());
    EXPECT_LE(profiles->size(), 50u);
    for (const auto& p : *profiles) {
        for (const std::string& field : {p.name, p.averageTime, p.timeSpread, p.calcSpread}) {
            EXPECT_FALSE(field.empty());
            EXPECT_LE(field.size(), 6u);
        }
    }
}

// Reading keeps the fields as text and checks only their length; toProfile turns them into
// numbers, and cpuProfileValid judges those afterwards. Bad numbers therefore still count towards
// the two profiles read here.
TEST_F(BadFiles, CpuValuesThatAreNotNumbersReadAsTheirLeadingDigitsAndAreRefusedWhenAdding) {
    write(server::kCpuSettingFile, "a,abc,1e5,-0.5\nb,12x,.5,1\n");
    const auto profiles = server::readCpuSettings(dir.string());
    ASSERT_EQ(profiles->size(), 2u);
    const server::CpuProfile a = server::toProfile((*profiles)[0]);
    // "abc" has no leading digits and gives 0, and "1e5" stops at the letter and gives 1. The
    // negative spread is kept as read, so it is the validity check that has to refuse the profile.
    EXPECT_EQ(a, (server::CpuProfile{"a", 0, 1, -0.5}));
    EXPECT_FALSE(server::cpuProfileValid(a));
    const server::CpuProfile b = server::toProfile((*profiles)[1]);
    // "12x" gives 12 and ".5" gives 0.5. Trailing letters alone do not make a profile invalid.
    EXPECT_EQ(b, (server::CpuProfile{"b", 12, 0.5, 1}));
    EXPECT_TRUE(server::cpuProfileValid(b));
}

// --- game_set.dat ------------------------------------------------------------------

struct GameSetCase {
    const char* name;
    std::string contents;
    // Nothing when the window must not be moved at all.
    std::optional<client::WindowRect> moved;  // left, top, right, bottom
    bool autoActive;
};

TEST_F(BadFiles, GameSettingsThatCannotBeReadLeaveTheDefaults) {
    // The file lists bottom, left, right, top: "750,50,977,100" becomes left 50, top 100, right
    // 977, bottom 750. The two lines count only together, so a good first line without the second
    // moves nothing. The second line sets the auto-active box, which stays ticked by default.
    // Numbers beyond int are clamped and still used, as the last row shows with INT_MIN and
    // INT_MAX.
    const std::vector<GameSetCase> cases = {
        {"good", "750,50,977,100\n0\n", client::WindowRect{50, 100, 977, 750}, false},
        {"empty", "", std::nullopt, true},
        {"first line cut short", "750,50,977\n0\n", std::nullopt, true},
        {"second line missing", "750,50,977,100\n", std::nullopt, true},
        {"words", "a,b,c,d\n1\n", std::nullopt, true},
        {"binary", binaryBytes(4096), std::nullopt, true},
        {"huge number is cut to int", std::string(kHuge, '9') + ",1,1,1\n0\n",
         client::WindowRect{1, 1, 1, INT_MAX}, false},
        {"full-width digits", "７５０,５０,９７７,１００\n0\n", std::nullopt, true},
        {"numbers beyond int are cut to it", "99999999999,-99999999999,99999999999,-1\n1\n",
         client::WindowRect{INT_MIN, -1, INT_MAX, INT_MAX}, true},
    };
    for (const GameSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        write("game_set.dat", c.contents);
        client::testing::FakeClientPorts fake;
        fake.view.minimised = true;
        client::GameClient client(fake.ports(), dir, 12020);
        ASSERT_TRUE(client.start(client::ConnectRequest{"localhost", "ken"}));
        EXPECT_EQ(fake.view.moved, c.moved);
        EXPECT_EQ(fake.view.isChecked(client::ids::kAutoActive), c.autoActive);
        // Unreadable settings are passed over silently; the player sees no message.
        EXPECT_TRUE(fake.boxes.shown.empty());
    }
}

// --- chat_set.dat and data.tmp ----------------------------------------------------

struct ChatSetCase {
    const char* name;
    std::string contents;
    bool moved;
};

TEST_F(BadFiles, ChatSettingsThatGiveNoRealWindowLeaveTheDefaultPosition) {
    // The order is again bottom, left, right, top, and text after the fourth number does no harm.
    // "100,50,50,100" has left and right both 50 and top and bottom both 100, so no area. In the
    // "wider" row the width is 2147483647 + 2147483647 = 4294967294, beyond int, so a plain int
    // subtraction would overflow. Unlike the game client, the chat refuses a rectangle without
    // width.
    const std::vector<ChatSetCase> cases = {
        {"good", "700,50,900,100\n", true},
        {"words after the numbers", "700,50,900,100 and more\nrubbish", true},
        {"empty", "", false},
        {"cut short", "700,50,900", false},
        {"words", "a,b,c,d\n", false},
        {"binary", binaryBytes(4096), false},
        {"huge number", std::string(kHuge, '7') + ",1,1,1\n", false},
        {"full-width digits", "７００,５０,９００,１００\n", false},
        {"no size", "100,50,50,100\n", false},
        {"turned inside out", "100,900,50,700\n", false},
        {"wider than any window can be", "100,-2147483647,2147483647,0\n", false},
        {"taller than any window can be", "2147483647,0,100,-2147483647\n", false},
    };
    for (const ChatSetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each row because start() removes it. Without it the chat would stop as
        // not started by the game and never reach the window position.
        write("data.tmp", "ken\nlocalhost\n");
        write("chat_set.dat", c.contents);
        fakes::FakeSocketControl control;
        fakes::ScriptedMessageBoxes boxes;
        chat::testing::FakeChatView view;
        chat::ChatCore chat(control, boxes, view, dir.string(), 12020);
        ASSERT_EQ(chat.start(), chat::ChatCore::StartResult::Started);
        EXPECT_EQ(view.moves.size(), c.moved ? 1u : 0u);
        // Both accepted rows hold the same four numbers, so one set of values serves them; for the
        // refused rows the loop has nothing to visit.
        for (const chat::WindowRect& moved : view.moves) {
            EXPECT_EQ(moved.left, 50);
            EXPECT_EQ(moved.top, 100);
            EXPECT_EQ(moved.right, 900);
            EXPECT_EQ(moved.bottom, 700);
        }
        EXPECT_TRUE(boxes.shown.empty());
    }
}

struct HandOverCase {
    const char* name;
    std::string contents;
    std::optional<std::string> ownName;  // nothing: the hand-over is refused
    // Compared only when the hand-over is accepted; refused rows leave it empty.
    std::string address;
};

TEST_F(BadFiles, HandOverFileIsUsedOnceAndAnIncompleteOneIsRefusedWithAMessage) {
    const std::string longName(600, 'n');
    // 300 characters make 600 bytes. A cut at 511 would split the 256th character, so 255 whole
    // ones, 510 bytes, are expected to remain.
    std::string kanaName;
    for (int i = 0; i < 300; ++i)
        kanaName += SJ("あ");  // two bytes each: cut to whole characters
    // The rest of an overlong name is dropped up to its line break and not taken for the address,
    // which is why the huge name is still followed by "host". The huge single line has no second
    // line and is refused. The binary row passes explicit lengths so that the NUL stays inside the
    // three-byte name.
    const std::vector<HandOverCase> cases = {
        {"good", "ken\nlocalhost\n", "ken", "localhost"},
        {"last line without its line break", "ken\n192.168.0.5", "ken", "192.168.0.5"},
        {"carriage returns", "a b\r\nhost\r\n", "a b", "host"},
        {"empty", "", std::nullopt, ""},
        {"name only", "ken\n", std::nullopt, ""},
        {"empty name", "\nlocalhost\n", std::nullopt, ""},
        {"empty address", "ken\n\n", std::nullopt, ""},
        {"overlong name cut to 511 bytes", longName + "\nhost\n", longName.substr(0, 511), "host"},
        {"overlong CP932 name cut between characters", kanaName + "\nhost\n",
         kanaName.substr(0, 510), "host"},
        {"huge single line", std::string(kHuge, 'n'), std::nullopt, ""},
        {"huge name, then the address", std::string(kHuge, 'n') + "\nhost\n", std::string(511, 'n'),
         "host"},
        {"binary bytes kept as they are", std::string("\x01\x00\xFF\n\x80\x7F\n", 7),
         std::string("\x01\x00\xFF", 3), "\x80\x7F"},
        {"UTF-8 kept as it is", "太郎\nホスト\n", std::string("太郎"), "ホスト"},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        write("data.tmp", c.contents);
        fakes::FakeSocketControl control;
        fakes::ScriptedMessageBoxes boxes;
        chat::testing::FakeChatView view;
        chat::ChatCore chat(control, boxes, view, dir.string(), 12020);
        const chat::ChatCore::StartResult result = chat.start();
        // Holds for accepted and refused files alike, so a stale hand-over cannot be used by a
        // later start.
        EXPECT_FALSE(fs::exists(dir / "data.tmp"));
        if (c.ownName) {
            EXPECT_EQ(result, chat::ChatCore::StartResult::Started);
            EXPECT_EQ(chat.ownName(), *c.ownName);
            EXPECT_EQ(chat.serverAddress(), c.address);
            EXPECT_EQ(control.lastConnectHost(), c.address);
            EXPECT_TRUE(boxes.shown.empty());
        } else {
            EXPECT_EQ(result, chat::ChatCore::StartResult::IncompleteHandOver);
            // A refused hand-over must not leave a connection open.
            EXPECT_EQ(chat.connectionHandle(), -1);
            // Has to stop the test when it fails, since the next check reads the first message.
            ASSERT_EQ(boxes.shown.size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this tests the
            // opening sentence and leaves the rest of the message free.
            EXPECT_EQ(boxes.shown[0].rfind(
                          SJ("data.tmp に名前とサーバーのアドレスがそろっていません。"), 0),
                      0u);
        }
    }
}

// A file that is absent gives another result and another message than one that is empty or
// incomplete. SetUp leaves the folder empty, so nothing has to be removed first.
TEST_F(BadFiles, NoHandOverFileMeansTheChatWasNotStartedByTheGame) {
    fakes::FakeSocketControl control;
    fakes::ScriptedMessageBoxes boxes;
    chat::testing::FakeChatView view;
    chat::ChatCore chat(control, boxes, view, dir.string(), 12020);
    EXPECT_EQ(chat.start(), chat::ChatCore::StartResult::NotFromMainProgram);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("メインプログラムから起動してください。")});
    // The refusal comes before any socket is made.
    EXPECT_EQ(control.SocketCount(), 0);
}

}  // namespace
}  // namespace numora
