#include <gtest/gtest.h>

#include <filesystem>

#include "numora/logfile.h"
#include "numora/scratch.h"
#include "numora/text.h"

namespace numora::logfile {
namespace {

struct NameCase {
    const char* label;
    std::string base;  // CP932, as "DF" brings it
    std::optional<std::string> file;
};

TEST(LogFile, NameFromTheServer) {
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
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const auto name = fileName(c.base, "_chat.txt");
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
    appendLine(dir / "missing" / "log.txt", "lost");
    EXPECT_EQ(dir.read("log.txt"), "send:`GO\nreceive:PG\n");
}

}  // namespace
}  // namespace numora::logfile
