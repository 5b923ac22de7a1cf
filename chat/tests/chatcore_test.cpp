/*
 * Drives the chat core against a fake socket control, scripted message boxes and a fake view, with
 * its files in a scratch folder. Many tests let the fixture write data.tmp, start the core and
 * complete the connection; they then put in typed text or server bytes and compare what was sent,
 * shown, boxed or stored. A start consumes data.tmp, so each further core needs it written anew.
 * The placement tests at the end call the two rectangle functions directly, with no core at all.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "chatfakes.h"
#include "numora/chat/chatcore.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/typingmark.h"

namespace numora::chat {
namespace {

namespace fs = std::filesystem;
using fakes::FakeSocketControl;
using fakes::ScriptedMessageBoxes;
using testing::FakeChatView;

class ChatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        chat = std::make_unique<ChatCore>(control, boxes, view, dir.string(), 12020);
    }
    void TearDown() override {
        // The core never asks the box to drop lines it does not hold.
        EXPECT_EQ(view.badRemovals, 0);
    }

    // Starts the window as the game window would and completes the connection.
    int startConnected(const std::string& name = "ken") {
        dir.write("data.tmp", name + "\n192.168.0.5\n");
        EXPECT_EQ(chat->start(), ChatCore::StartResult::Started);
        const int handle = chat->connectionHandle();
        // Runs OnConnect, which sends the handshake and shows the connection line. The next two
        // lines throw both away, so a test sees only what it causes itself.
        control.completeConnect(handle);
        control.takeRaw(handle);
        // Empties the view alone: the core still counts the connection line in its own m_lines. A
        // test that measures the trim must therefore start the chat itself, or the two would
        // differ by one line.
        view.lines.clear();
        return handle;
    }

    numora::testsupport::ScratchFolder dir{"chat"};
    FakeSocketControl control;
    ScriptedMessageBoxes boxes;
    FakeChatView view;
    // Last member, so it is destroyed first: the core holds references to the control, the boxes
    // and the view, and its destructor still calls setEvents on the control.
    std::unique_ptr<ChatCore> chat;
};

TEST_F(ChatTest, HandOverIsReadAndDeletedAndTheHandshakeCarriesBlanksForSlashes) {
    dir.write("data.tmp", "ab/c d\n192.168.0.5\n");
    ASSERT_EQ(chat->start(), ChatCore::StartResult::Started);
    EXPECT_FALSE(fs::exists(dir / "data.tmp"));
    EXPECT_EQ(control.lastConnectHost(), "192.168.0.5");
    const int handle = chat->connectionHandle();
    ASSERT_NE(handle, -1);

    control.completeConnect(handle);
    // Slashes part the fields of the handshake, so one inside the name would shift them. OnConnect
    // changes m_ownName itself, which is why the chat line further down carries the blank as well.
    EXPECT_EQ(control.takeRaw(handle), std::vector<std::string>{"`CC/ab c d/1.65"});
    EXPECT_EQ(view.lines, std::vector<std::string>{SJ("接続に成功しました。")});

    view.input = "hi";
    chat->sendLine();
    EXPECT_EQ(control.takeRaw(handle), std::vector<std::string>{"`M:ab c d" + SJ(" ： ") + "hi"});
    EXPECT_TRUE(view.input.empty());
    EXPECT_TRUE(view.lines.size() == 1) << "a sent line shows only when the server relays it";
}

TEST_F(ChatTest, TypedTextIsEscapedAndShownBackAsTyped) {
    struct Case {
        const char* name;
        std::string typed;
        std::string onWire;
    };
    // In these literals \r is a carriage return, so the escape on the wire is that byte followed
    // by "evquart". The second case types exactly those bytes: Escape puts a full-width yen sign
    // and an r in place of the carriage return, or the receiver would read a back-quote. The third
    // has a real backslash, which is no escape and passes unchanged.
    const std::vector<Case> cases = {
        {"back-quote", "a`b", "a\revquartb"},
        {"literal escape", "x\revquart", "x" + SJ("￥") + "revquart"},
        {"backslash revquart", "\\revquart", "\\revquart"},
        // "～" is 0x81 0x60 in CP932: its second byte travels escaped as well.
        {"wave dash", "～`", "\x81\revquart\revquart"},
    };
    const int handle = startConnected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.lines.clear();
        view.input = c.typed;
        chat->sendLine();
        const std::string sent = "`M:ken" + SJ(" ： ") + c.onWire;
        ASSERT_EQ(control.takeRaw(handle), std::vector<std::string>{sent});
        // The server relays it back as it came.
        control.deliver(handle, sent);
        const std::string typedCp932 = text::toCp932(c.typed).value();
        // The one case that does not come back as typed: the yen sign put in by Escape is ordinary
        // text to Unescape and stays. The std::string makes this a comparison of contents, not of
        // pointers.
        const std::string shown =
            c.name == std::string("literal escape") ? "x" + SJ("￥") + "revquart" : typedCp932;
        EXPECT_EQ(view.lines, std::vector<std::string>{"ken" + SJ(" ： ") + shown});
    }
}

TEST_F(ChatTest, EmptyOrUnsendableInputSendsNothing) {
    const int handle = startConnected();
    // An empty line returns from sendLine silently, before anything is sent, logged or boxed.
    view.input = "";
    chat->sendLine();
    EXPECT_TRUE(control.takeRaw(handle).empty());
    EXPECT_TRUE(boxes.shown.empty());

    // The emoji has no CP932 form, so inputText returns nothing and sendLine leaves after its box,
    // before it reaches clearInput.
    view.input = "smile 😀";
    chat->sendLine();
    EXPECT_TRUE(control.takeRaw(handle).empty());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_NE(boxes.shown[0].find(SJ("送信できない文字")), std::string::npos);
    EXPECT_EQ(view.input, "smile 😀") << "the typed line stays for the user to mend";
}

TEST_F(ChatTest, DisconnectForAnotherNameStopsTheRestOfTheArrival) {
    const int handle = startConnected();
    // DC with a name other than ken makes handleMessage return false without showing the payload.
    // That breaks the loop in OnDataArrival, so the third message is never looked at.
    control.deliver(handle, "`M:first`DCsaburo`M:second");
    EXPECT_EQ(view.lines, std::vector<std::string>{"first"});
    EXPECT_TRUE(view.ends.empty());
    // The break ends one arrival only. Nothing is remembered from it, so the next call starts
    // afresh.
    control.deliver(handle, "`M:next arrival");
    EXPECT_EQ(view.lines.back(), "next arrival");
}

TEST_F(ChatTest, UnknownCodeStopsTheRestOfTheArrival) {
    const int handle = startConnected();
    // The pieces are handled in order, so "a" is already in the box when PI0 stops the loop. A
    // code that codeOf does not know and one without a case in the switch end the same way, with
    // false.
    control.deliver(handle, "`M:a`PI0 ken`M:b");
    EXPECT_EQ(view.lines, std::vector<std::string>{"a"});
}

TEST_F(ChatTest, HowEachCodeEndsTheWindow) {
    struct Case {
        const char* name;
        std::string arrival;
        std::vector<bool> ends;
        std::vector<std::string> shown;
        bool closed;
    };
    // ED, VE and HE go on to appendText with their empty payload, hence the "" lines; DC with the
    // own name returns before that and also drops "after". Ending the dialog does not stop the
    // loop, so "bye" still shows behind ED. Only ED closes the connection at once; after the
    // others windowDestroyed does it.
    const std::vector<Case> cases = {
        {"own name released", "`DCken`M:after", {false}, {}, false},
        {"operator ended", "`ED`M:bye", {true}, {"", "bye"}, true},
        {"version refused", "`VE", {false}, {""}, false},
        {"name in use",
         "`M:" + SJ("その名前は使われています") + "`HE",
         {false},
         {SJ("その名前は使われています"), ""},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These hide the fixture's members of the same name, so every case begins with an open
        // dialog and an empty record. Only the boxes and the folder are shared.
        FakeSocketControl control;
        FakeChatView view;
        ChatCore core(control, boxes, view, dir.string(), 12020);
        dir.write("data.tmp", "ken\nhost\n");
        ASSERT_EQ(core.start(), ChatCore::StartResult::Started);
        const int handle = core.connectionHandle();
        control.completeConnect(handle);
        view.lines.clear();
        control.deliver(handle, c.arrival);
        EXPECT_EQ(view.ends, c.ends);
        EXPECT_EQ(view.lines, c.shown);
        EXPECT_EQ(!control.isOpen(handle), c.closed);
    }
}

TEST_F(ChatTest, LostConnectionClosesAndEndsCancelled) {
    const int handle = startConnected();
    // Arrives at the core as OnError. With m_connected set it closes the handle and ends the
    // dialog; before the connection was made the same event would only show a box and leave the
    // window open.
    control.dropPeer(handle);
    EXPECT_FALSE(control.isOpen(handle));
    EXPECT_EQ(view.ends, std::vector<bool>{false});
}

TEST_F(ChatTest, LogFileFollowsTheServersName) {
    const int handle = startConnected();
    // OnDataArrival logs a piece before acting on it. The DF that names the file is therefore
    // missing from it, while the empty DF that stops the logging is its last line.
    control.deliver(handle, "`DFgame");
    EXPECT_EQ(chat->logFileName(), "game_chat.txt");
    view.input = "a`b";
    chat->sendLine();
    control.deliver(handle, "`M:ken" + SJ(" ： ") + "a\revquartb");
    control.deliver(handle, "`DF");
    EXPECT_EQ(chat->logFileName(), "");
    control.deliver(handle, "`M:not logged");
    view.input = "neither";
    chat->sendLine();

    // Lines are logged as they travel, still escaped. A sent one keeps its leading back-quote; a
    // received one has lost it to wire::Cut.
    EXPECT_EQ(dir.read("game_chat.txt"), "send:`M:ken" + SJ(" ： ") + "a\revquartb\n" +
                                                   "receive:M:ken" + SJ(" ： ") + "a\revquartb\n" +
                                                   "receive:DF\n");
}

TEST_F(ChatTest, LogNameWithAFolderWritesNothingOutsideTheWorkingDirectory) {
    const fs::path inside = dir / "work";
    fs::create_directories(inside);
    ChatCore core(control, boxes, view, inside.string(), 12020);
    std::ofstream(inside / "data.tmp", std::ios::binary) << "ken\nhost\n";
    ASSERT_EQ(core.start(), ChatCore::StartResult::Started);
    const int handle = core.connectionHandle();
    control.completeConnect(handle);

    for (const std::string name : {"../escape", "/tmp/numora_chat_abs", "sub/dir"}) {
        SCOPED_TRACE(name);
        // A good name first in each round, so that the empty name below shows the refusal clearing
        // the old log file and not merely failing to set a new one.
        control.deliver(handle, "`DFgood");
        control.deliver(handle, "`DF" + name);
        EXPECT_EQ(core.logFileName(), "");
        view.input = "x";
        core.sendLine();
        control.deliver(handle, "`M:y");
    }
    // Where "../escape" would land, as seen from the working directory "work" inside dir.
    EXPECT_FALSE(fs::exists(dir / "escape_chat.txt"));
    // pathOf joins with the path operator /, which drops the folder when the right side is
    // absolute, so an accepted absolute name would end up here.
    EXPECT_FALSE(fs::exists("/tmp/numora_chat_abs_chat.txt"));
    // Walks the whole scratch folder, the level above the working directory included. Each file
    // must lie directly in "work", so one under "sub" would fail too.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.is_directory())
            continue;
        EXPECT_EQ(entry.path().parent_path(), inside) << entry.path();
    }
}

TEST_F(ChatTest, ServerTextWithLineBreaksFillsSeveralLines) {
    const int handle = startConnected();
    control.deliver(handle, "`M:one\r\ntwo\nthree");
    EXPECT_EQ(view.lines, (std::vector<std::string>{"one", "two", "three"}));
    view.lines.clear();
    // The lone \n at the end of "countdown" adds nothing. The \r\n after "level" leaves an empty
    // line, and the empty payload makes one more, which gives five lines in all.
    control.deliver(handle, "`M:countdown\n`M:options\r\nlevel\r\n`M:");
    EXPECT_EQ(view.lines,
              (std::vector<std::string>{"countdown", "options", "level", "", ""}));
}

TEST_F(ChatTest, TheThousandthLineTrimsTheBoxToNineHundred) {
    dir.write("data.tmp", "ken\nhost\n");
    ASSERT_EQ(chat->start(), ChatCore::StartResult::Started);
    const int handle = chat->connectionHandle();
    control.completeConnect(handle);  // line 1: the connection message
    for (int i = 2; i <= 999; ++i)
        control.deliver(handle, "`M:line" + std::to_string(i));
    ASSERT_EQ(view.lines.size(), 999u);
    // One line over the limit: 999 + 1 - 999 = 1 in excess, rounded up to a step of 100. That
    // takes the connection line and line2 to line100, leaving 899, and the new line makes 900.
    control.deliver(handle, "`M:line1000");
    EXPECT_EQ(view.lines.size(), 900u);
    EXPECT_EQ(view.lines.front(), "line101");
    EXPECT_EQ(view.lines.back(), "line1000");
    EXPECT_EQ(chat->lines().size(), 900u);
}

// The box holds no more than its 999 lines at any moment, whatever one text
// brings: the last lines of a text longer than the box are the ones shown.
TEST_F(ChatTest, TheBoxNeverHoldsMoreThanItsLinesWhateverOneTextBrings) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
        std::string last;
    };
    // Joins the lines with breaks between them and none at the end, so the text fills exactly
    // count lines.
    auto lines = [](int count, const std::string& breakText) {
        std::string t;
        for (int i = 1; i <= count; ++i)
            t += (i > 1 ? breakText : "") + "l" + std::to_string(i);
        return t;
    };
    std::vector<std::string> flood;
    for (int i = 1; i <= 5000; ++i)
        flood.push_back("f" + std::to_string(i));
    // With the connection line held, the fourth case has 951 lines in the box when 3000 arrive. Of
    // these the last 999 are kept, so the excess is 951; ten steps would take 1000, but the trim
    // stops at the 951 held. The new text then fills the box to exactly 999.
    const std::vector<Case> cases = {
        {"65,000 line breaks in one text", {"x" + std::string(65000, '\n') + "y"}, "y"},
        {"as many lines as the box", {lines(999, "\n")}, "l999"},
        {"one line more than the box", {lines(1000, "\r\n")}, "l1000"},
        {"a long text after a full box", {lines(950, "\r"), lines(3000, "\n")}, "l3000"},
        {"a flood of short lines", flood, "f5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old core has to go before the new one is built. In a plain assignment its destructor
        // would run last, and its setEvents(nullptr) would follow the new core's setEvents(this).
        chat.reset();
        // Assigned in place, since the cores hold a reference to this very object. It also sets
        // mostLines and badRemovals back to 0 for the case.
        view = FakeChatView();
        chat = std::make_unique<ChatCore>(control, boxes, view, dir.string(), 12020);
        // The box keeps the connection's line here, as a real one does.
        dir.write("data.tmp", "ken\nhost\n");
        ASSERT_EQ(chat->start(), ChatCore::StartResult::Started);
        const int handle = chat->connectionHandle();
        control.completeConnect(handle);
        for (const std::string& t : c.texts)
            control.deliver(handle, "`M:" + t);
        EXPECT_LE(view.mostLines, 999u);
        EXPECT_LE(chat->lines().size(), 999u);
        // Rounding up to steps of 100 takes at most 99 lines beyond the excess, so a box that has
        // overflowed still holds at least 999 - 99 = 900.
        EXPECT_GE(chat->lines().size(), 899u) << "no more is trimmed than the bound asks";
        ASSERT_FALSE(view.lines.empty());
        EXPECT_EQ(view.lines.back(), c.last);
        EXPECT_EQ(chat->lines().back(), c.last);
        EXPECT_EQ(view.badRemovals, 0);
    }
}

TEST_F(ChatTest, StartWithoutAUsableHandOver) {
    struct Case {
        const char* name;
        std::optional<std::string> content;
        ChatCore::StartResult result;
        std::string message;
    };
    // The second and third cases fail in getline, for the address and for the name. The last one
    // reads both lines and is refused because the address is empty.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, ChatCore::StartResult::NotFromMainProgram,
         SJ("メインプログラムから起動してください。")},
        {"name only", "ken\n", ChatCore::StartResult::IncompleteHandOver, SJ("data.tmp")},
        {"empty file", "", ChatCore::StartResult::IncompleteHandOver, SJ("data.tmp")},
        {"empty address", "ken\n\n", ChatCore::StartResult::IncompleteHandOver, SJ("data.tmp")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedMessageBoxes boxes;
        FakeSocketControl control;
        ChatCore core(control, boxes, view, dir.string(), 12020);
        if (c.content)
            dir.write("data.tmp", *c.content);
        EXPECT_EQ(core.start(), c.result);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_NE(boxes.shown[0].find(c.message), std::string::npos);
        EXPECT_EQ(control.lastConnectHost(), "") << "no connection is tried";
        // takeHandOver removes the file before it judges the contents, so an incomplete one cannot
        // be picked up by a later start.
        EXPECT_FALSE(fs::exists(dir / "data.tmp"));
    }
}

TEST_F(ChatTest, LongHandOverLinesAreCutNotCarriedOver) {
    // getline takes the whole line before it is cut to 511 bytes, so the other 89 are dropped and
    // not read as the address. The \r of each line is removed first.
    dir.write("data.tmp", std::string(600, 'n') + "\r\nhost\r\n");
    ASSERT_EQ(chat->start(), ChatCore::StartResult::Started);
    EXPECT_EQ(chat->ownName(), std::string(511, 'n'));
    EXPECT_EQ(chat->serverAddress(), "host");
}

TEST(ChatConnect, FailedConnectIsSaidAndTheWindowStaysWithEverySendFailing) {
    // Connect can fail at once, or be refused once it is under way.
    for (const bool refusedLater : {false, true}) {
        SCOPED_TRACE(refusedLater ? "refused later" : "Connect fails");
        numora::testsupport::ScratchFolder dir{"chat"};
        FakeSocketControl control;
        ScriptedMessageBoxes boxes;
        FakeChatView view;
        ChatCore chat(control, boxes, view, dir.string(), 12020);
        // A failing Connect returns -1 and begin shows the box. A refusal comes later through
        // OnError, which finds m_connected unset, sets the handle to -1 and shows the same box.
        // start returns Started either way.
        control.failNextConnect = !refusedLater;
        dir.write("data.tmp", "ken\nhost\n");
        ASSERT_EQ(chat.start(), ChatCore::StartResult::Started);
        if (refusedLater) {
            const int handle = chat.connectionHandle();
            ASSERT_NE(handle, -1);
            EXPECT_TRUE(boxes.shown.empty());
            control.failConnect(handle);
            EXPECT_FALSE(control.isOpen(handle));
        }
        EXPECT_EQ(chat.connectionHandle(), -1);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("接続に失敗しました。")});
        EXPECT_TRUE(view.ends.empty()) << "the window stays open";

        view.input = "hello";
        chat.sendLine();
        EXPECT_EQ(boxes.shown.back(), SJ("送信に失敗しました。"));
        // A failed send still empties the input line, unlike a character that cannot be sent.
        EXPECT_TRUE(view.input.empty());
    }
}

TEST_F(ChatTest, WindowPositionIsSavedAndRestored) {
    const int handle = startConnected();
    chat->windowDestroyed({10, 20, 510, 220}, false);
    // The file's order is bottom, left, right, top. Four different numbers make a mix-up of two
    // fields show, here and when the next core reads them back.
    EXPECT_EQ(dir.read("chat_set.dat"), "220,10,510,20\n");
    EXPECT_FALSE(control.isOpen(handle));

    // Closed while minimized: the last normal position stays.
    chat->windowDestroyed({-32000, -32000, -31840, -31970}, true);
    EXPECT_EQ(dir.read("chat_set.dat"), "220,10,510,20\n");

    ChatCore next(control, boxes, view, dir.string(), 12020);
    dir.write("data.tmp", "ken\nhost\n");
    ASSERT_EQ(next.start(), ChatCore::StartResult::Started);
    // Exactly one move: the first core found no settings file and was given no game window, so it
    // asked the view for nothing.
    ASSERT_EQ(view.moves.size(), 1u);
    EXPECT_EQ(view.moves[0].left, 10);
    EXPECT_EQ(view.moves[0].top, 20);
    EXPECT_EQ(view.moves[0].right, 510);
    EXPECT_EQ(view.moves[0].bottom, 220);
}

TEST_F(ChatTest, UnwritableSettingsFileIsReported) {
    // Opening a folder for writing fails whoever runs the test, whereas a missing write permission
    // would not stop root.
    fs::create_directories(dir / "chat_set.dat");  // a folder in the file's place
    chat->windowDestroyed({0, 0, 100, 100}, false);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{SJ("設定ファイルが開けないのでセーブは行われません。")});
}

// A key in the input line tells the game window, through the shared folder,
// that a line is being typed; a sent line or a closed window ends that.
TEST_F(ChatTest, TypingIsNotedUntilTheLineIsSentOrTheWindowGoes) {
    const int handle = startConnected();
    // Times are plain numbers passed in, so nothing here waits. A mark made at 10000 holds up to
    // kTypingMs - 1 later and has lapsed at kTypingMs itself.
    EXPECT_FALSE(typingmark::typing(dir.path(), 10000));
    chat->inputKeyPressed(10000);
    EXPECT_TRUE(typingmark::typing(dir.path(), 10000 + typingmark::kTypingMs - 1));
    EXPECT_FALSE(typingmark::typing(dir.path(), 10000 + typingmark::kTypingMs));

    view.input = "hello";
    chat->inputKeyPressed(11000);
    chat->sendLine();
    // Shows that sendLine ran to its end: its early returns for empty or unsendable input leave
    // the mark standing.
    EXPECT_EQ(control.takeMessages(handle).size(), 1u);
    EXPECT_FALSE(typingmark::typing(dir.path(), 11001)) << "a sent line is typed no more";

    chat->inputKeyPressed(12000);
    chat->windowDestroyed({10, 20, 510, 220}, false);
    EXPECT_FALSE(typingmark::typing(dir.path(), 12001));
}

// A chat the player has placed nowhere opens beside the game window that
// started it; a saved place wins, and a chat started without one stays where
// the system puts it.
TEST_F(ChatTest, AChatNeverPlacedOpensBesideTheGameWindow) {
    const WindowRect game{100, 50, 977, 550};
    // Has to come before the start, because begin reads it in restorePosition and does not look
    // again.
    chat->setGameWindow(game);
    startConnected();
    EXPECT_EQ(view.placedBeside, std::vector<WindowRect>{game});
    EXPECT_TRUE(view.moves.empty());

    dir.write("chat_set.dat", "220,10,510,20\n");
    FakeChatView second;
    ChatCore saved(control, boxes, second, dir.string(), 12020);
    saved.setGameWindow(game);
    dir.write("data.tmp", "ken\nhost\n");
    ASSERT_EQ(saved.start(), ChatCore::StartResult::Started);
    EXPECT_TRUE(second.placedBeside.empty());
    EXPECT_EQ(second.moves, (std::vector<WindowRect>{{10, 20, 510, 220}}));

    // Without the saved place and without a game window the core makes neither call on the view.
    fs::remove(dir / "chat_set.dat");
    FakeChatView third;
    ChatCore byHand(control, boxes, third, dir.string(), 12020);
    dir.write("data.tmp", "ken\nhost\n");
    ASSERT_EQ(byHand.start(), ChatCore::StartResult::Started);
    EXPECT_TRUE(third.placedBeside.empty());
    EXPECT_TRUE(third.moves.empty());
}

TEST(ChatPlacement, BesideTheGameWindowWhereItFitsNeverOverIt) {
    const WindowRect screen{0, 0, 1280, 1024};
    const int w = 700;
    const int h = 240;
    const struct {
        const char* name;
        WindowRect game;
        WindowRect area;
        WindowRect chat;
    } cases[] = {
        {"below", {200, 100, 1080, 600}, screen, {200, 604, 900, 844}},
        {"below, kept inside the screen's width", {700, 100, 1270, 600}, screen,
         {580, 604, 1280, 844}},
        {"right when below is too low", {0, 700, 500, 1000}, screen, {504, 700, 1204, 940}},
        {"right, kept above the screen's bottom", {0, 850, 500, 1020}, screen,
         {504, 784, 1204, 1024}},
        {"left when neither below nor right fits", {710, 800, 1280, 1000}, screen,
         {6, 784, 706, 1024}},
        {"above when no other side fits", {100, 700, 1200, 1020}, screen, {100, 456, 800, 696}},
        {"the free area, not the whole screen", {200, 100, 1080, 600}, {0, 30, 1280, 850},
         {200, 604, 900, 844}},
        {"on a second screen", {1500, 100, 2380, 600}, {1280, 0, 2560, 1024},
         {1500, 604, 2200, 844}},
        {"no side fits: the roomiest, inside the screen", {0, 0, 1280, 900}, screen,
         {0, 784, 700, 1024}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowRect chat = placeBeside(c.game, w, h, c.area);
        EXPECT_EQ(chat, c.chat) << chat.left << "," << chat.top;
        EXPECT_EQ(chat.right - chat.left, w);
        EXPECT_EQ(chat.bottom - chat.top, h);
    }
}

TEST(ChatPlacement, ASavedPlaceOffEveryScreenComesOntoThePrimaryOne) {
    // The first area starts at 30, as under a panel, so a top of 10 counts as out of reach there
    // and moves down to 30.
    const std::vector<WindowRect> screens = {{0, 30, 1280, 1024}, {1280, 0, 2560, 1024}};
    const struct {
        const char* name;
        int left;
        int top;
        WindowRect placed;
    } cases[] = {
        {"on the primary screen", 100, 200, {100, 200, 800, 440}},
        {"on the second screen", 1500, 500, {1500, 500, 2200, 740}},
        {"across both", 1000, 500, {1000, 500, 1700, 740}},
        {"title bar still to be held at the right edge", 2500, 500, {2500, 500, 3200, 740}},
        {"right of every screen", 2600, 500, {580, 500, 1280, 740}},
        {"above", 100, -400, {100, 30, 800, 270}},
        {"under the panel", 100, 10, {100, 30, 800, 270}},
        {"below", 100, 1010, {100, 784, 800, 1024}},
        {"far left", -5000, 300, {0, 300, 700, 540}},
        {"as far as an int goes", INT_MAX - 5, INT_MAX - 5, {580, 784, 1280, 1024}},
        {"as low as an int goes", INT_MIN, INT_MIN, {0, 30, 700, 270}},
    };
    // At 2500 the window shares 2560 - 2500 = 60 pixels with the second screen, at least the 40
    // needed, and stays, though it reaches to 3200. At 2600 it shares none and moves to 1280 - 700
    // = 580 on the first. A top of 1010 fails because 1010 + 20 is past 1024. The INT_MAX and
    // INT_MIN cases rely on the sums being made in long long.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ontoScreens(c.left, c.top, 700, 240, screens), c.placed);
    }
}

}  // namespace
}  // namespace numora::chat
