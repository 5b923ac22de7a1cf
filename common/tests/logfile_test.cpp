/*
 * Checks log files whose names and contents come from the server: how a received name becomes a
 * file name or is refused, how lines are appended up to a size limit, and how many different files
 * one program may open. The limit is passed in so that small files can reach it. Names keeps the
 * accepted names between calls, while fileName judges each name by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "numora/logfile.h"
#include "numora/scratch.h"
#include "numora/text.h"

namespace numora::logfile {
namespace {

struct NameCase {
    const char* label;
    std::string base;  // CP932, as "DF" brings it
    // The expected name in UTF-8, or nullopt when the name must be refused.
    std::optional<std::string> file;
};

TEST(LogFile, NameFromTheServer) {
    // Separators have to be looked for in characters, not bytes: "ソフト" and "a\\b" both contain
    // 0x5C, but only the second holds a backslash. A base of ".." is accepted because the suffix
    // turns it into an ordinary file name.
    const NameCase cases[] = {
        {"plain", "game1", "game1_chat.txt"},
        {"dots inside a name", "a..b", "a..b_chat.txt"},
        {"only dots", "..", ".._chat.txt"},
        {"CP932 in UTF-8", SJ("たろう"), "たろう_chat.txt"},
        // The second byte of "ソ" is 0x5C, a backslash on its own.
        {"trail byte 0x5C", SJ("ソフト"), "ソフト_chat.txt"},
        {"empty: logging off", "", std::nullopt},
        {"parent folder", "../evil", std::nullopt},
        {"sub-folder", "sub/x", std::nullopt},
        {"absolute", "/tmp/numora_evil", std::nullopt},
        {"backslash", "a\\b", std::nullopt},
        {"line break", "x\ny", std::nullopt},
        {"NUL", std::string("x\0y", 3), std::nullopt},
        // Bytes that are no CP932 text would name a new garbled file each time.
        {"lead byte without its trail", "ab\x81", std::nullopt},
        {"no CP932 byte", "x\xA0\xFDy", std::nullopt},
        {"lead byte before a control", "\x82\x01", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto name = fileName(c.base, "_chat.txt");
        // Stops the test on a mismatch, since c.file is dereferenced below whenever name has a
        // value.
        ASSERT_EQ(name.has_value(), c.file.has_value());
        if (name) {
            EXPECT_EQ(name->string(), *c.file);
        }
    }
}

TEST(LogFile, AppendsLinesAndSkipsAFileThatCannotBeOpened) {
    const testsupport::ScratchFolder dir("logfile");
    appendLine(dir / "log.txt", "send:`GO");
    appendLine(dir / "log.txt", "receive:PG");
    // The folder "missing" is not created, and the line is dropped without an exception.
    appendLine(dir / "missing" / "log.txt", "lost");
    EXPECT_EQ(dir.read("log.txt"), "send:`GO\nreceive:PG\n");
}

// The server decides what and how much is logged; the file stops at its limit
// with one closing line, whatever comes after.
TEST(LogFile, StopsAtItsLimitWithOneClosingLine) {
    const std::string closing = std::string(kClosingLine) + "\n";
    const std::uintmax_t limit = 200;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string file;
    };
    const std::string l90(89, 'a');   // 90 bytes with its line break
    const std::string l150(149, 'b');
    // A line is written only if the closing line still fits after it. With l90 twice, the second
    // would bring the file to 180 of 200 bytes, too close to the limit, so the closing line takes
    // its place. In the last case the text and its line break fill limit - closing.size() bytes,
    // and the closing line ends the file at exactly 200.
    const std::vector<Case> cases = {
        {"within the limit", {"one", "two"}, "one\ntwo\n"},
        {"the line that does not fit closes it", {l90, l90, "c"}, l90 + "\n" + closing},
        {"nothing after the closing line", {l90, l90, "c", "d", l90}, l90 + "\n" + closing},
        {"one line beyond the limit", {std::string(5000, 'x'), "small"}, closing},
        {"exactly at the limit", {std::string(limit - closing.size() - 1, 'e'), "f"},
         std::string(limit - closing.size() - 1, 'e') + "\n" + closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, as appendLine adds to whatever the file already holds.
        const testsupport::ScratchFolder dir("logfile");
        for (const std::string& line : c.lines)
            appendLine(dir / "log.txt", line, limit);
        EXPECT_EQ(dir.read("log.txt"), c.file);
        EXPECT_LE(std::filesystem::file_size(dir / "log.txt"), limit);
    }
}

TEST(LogFile, AProgramWritesAtMostItsNumberOfFiles) {
    Names names;
    for (std::size_t i = 0; i < kMaxFiles; ++i)
        EXPECT_TRUE(names.accept("log" + std::to_string(i), "_game.txt")) << i;
    // The name itself is valid, so only the count can refuse it.
    EXPECT_FALSE(names.accept("one_more", "_game.txt"));
    EXPECT_EQ(names.accept("log0", "_game.txt"), std::filesystem::path("log0_game.txt"))
        << "a name already used stays usable";
    EXPECT_FALSE(names.accept("a/b", "_game.txt"));
}

}  // namespace
}  // namespace numora::logfile
