/*
 * Checks the log through a view that simply stores its lines, through files in a scratch folder,
 * and through a fake control view for the button table. The log tests cover trimming, the file's
 * line ends and a file that cannot be opened. The button test is one long sequence: each event
 * builds on the states left by those before it, so its steps cannot be reordered or run alone.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "numora/fakes.h"
#include "numora/scratch.h"
#include "serverlog.h"

using namespace numora;
using namespace numora::server;

namespace {

struct BoxView : LogView {
    std::deque<std::string> box;
    void appendLine(const std::string& line) override { box.push_back(line); }
    // Needs at least count lines in the box; the log asks for 100 only when it has passed on more
    // than 1000.
    void removeFirstLines(int count) override { box.erase(box.begin(), box.begin() + count); }
};

}  // namespace

TEST(ServerLog, TrimsOldest100AfterLine1001) {
    // The box is trimmed the same whether the log keeps its own copy or not.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "lines kept" : "no copy kept");
        ServerLog log;
        log.keepLines(keep);
        BoxView view;
        log.setView(&view);
        for (int i = 1; i <= 1000; ++i) log.appendLog(std::to_string(i));
        EXPECT_EQ(view.box.size(), 1000u);
        log.appendLog("1001");
        ASSERT_EQ(view.box.size(), 901u);
        EXPECT_EQ(view.box.front(), "101");
        EXPECT_EQ(view.box.back(), "1001");
        for (int i = 1002; i <= 1100; ++i) log.appendLog(std::to_string(i));
        ASSERT_EQ(view.box.size(), 1000u);
        log.appendLog("1101");
        ASSERT_EQ(view.box.size(), 901u);
        EXPECT_EQ(view.box.front(), "201");
        // A kept copy must equal the view line for line, so both trims have to drop the same
        // lines.
        EXPECT_EQ(log.lines(), keep ? view.box : std::deque<std::string>());
    }
}

TEST(ServerLog, FileGetsEveryLineWithCrLfOnlyWhenNamed) {
    const testsupport::ScratchFolder dir("serverlog");
    ServerLog log(dir.string());
    log.appendLog("not on disk");
    // Without a file name the log must not create anything in its folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    log.setFileName("server.txt");
    log.appendLog("one");
    log.appendLog("two");
    EXPECT_EQ(dir.read("server.txt"), "one\r\ntwo\r\n");
}

TEST(ServerLog, UnopenableFileIsSkippedSilently) {
    const testsupport::ScratchFolder dir("serverlog");
    ServerLog log(dir.string());
    BoxView view;
    log.setView(&view);
    log.setFileName("no/such/folder/log.txt");
    log.appendLog("still shown");
    EXPECT_EQ(view.box.back(), "still shown");
}

TEST(CommandStates, FollowTheEvents) {
    fakes::FakeControlView view;
    // One digit per button in the order of the ids, so "00001111" means that ping, CPU, release
    // and settings are on.
    auto states = [&] {
        std::string s;
        for (int id : {1001, 1012, 1016, 1017, 1019, 1023, 1027, 1028}) s += view.enabled(id) ? '1' : '0';
        return s;
    };
    setCommandStates(CommandEvent::WindowCreated, view);
    EXPECT_EQ(states(), "10000000");
    setCommandStates(CommandEvent::ListenCommand, view);
    setCommandStates(CommandEvent::ListeningStarted, view);
    EXPECT_EQ(states(), "00001111");
    // Start goes on and CPU goes off, while the other six digits stay as listening left them.
    setCommandStates(CommandEvent::FourthPlayerRegistered, view);
    EXPECT_EQ(states(), "01001011");
    setCommandStates(CommandEvent::GameStarted, view);
    EXPECT_EQ(states(), "00111000");
    // A lost player during the wait for the start: start off; CPU, release, settings on.
    setCommandStates(CommandEvent::StartCancelled, view);
    EXPECT_EQ(states(), "00001111");
    // Start is already off and CPU already on here, so the same string is expected again.
    setCommandStates(CommandEvent::PlayerReleased, view);
    EXPECT_EQ(states(), "00001111");
    setCommandStates(CommandEvent::GameFinished, view);
    EXPECT_EQ(states(), "01001111");
}
