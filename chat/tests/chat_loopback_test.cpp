// The chat core on the real control module against a plain TCP server.
// Every wait is bounded and ends as soon as what it waits for has happened.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "numora/chat/chatcore.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/spin.h"
#include "numora/text.h"

namespace numora::chat {
namespace {

namespace fs = std::filesystem;

using numora::testsupport::spinUntil;

// Takes input as CP932 bytes already, so inputText always hands back a value and never fills
// badChar. Removals are ignored, which is harmless while a test brings only a few lines.
struct View : ChatView {
    void appendLine(const std::string& line) override { lines.push_back(line); }
    void removeFirstLines(int) override {}
    std::optional<std::string> inputText(std::string*) override { return input; }
    void clearInput() override { input.clear(); }
    void endDialog(bool accepted) override { ends.push_back(accepted); }
    void moveWindow(const WindowRect&) override {}
    void placeBeside(const WindowRect&) override {}
    std::vector<std::string> lines;
    std::string input;
    std::vector<bool> ends;
};

TEST(ChatLoopback, HandshakeRelayAndLostServer) {
    std::string error;
    std::unique_ptr<SocketControl> control = loadSocketControl(&error);
    ASSERT_TRUE(control) << error;

    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() hands to the core below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const numora::testsupport::ScratchFolder dir("chat_loop");
    dir.write("data.tmp", "a/b\n127.0.0.1\n");

    fakes::ScriptedMessageBoxes boxes;
    View view;
    // Declared after the control, so it is destroyed first and its destructor can still call
    // setEvents on it.
    ChatCore chat(*control, boxes, view, dir.string(), server.serverPort());
    ASSERT_EQ(chat.start(), ChatCore::StartResult::Started);

    ASSERT_TRUE(spinUntil([&] { return server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QByteArray received;
    // TCP may bring one message in several pieces, so the bytes pile up in received and the whole
    // of it is searched each time.
    auto readUntil = [&](const QByteArray& expected) {
        return spinUntil([&] {
            received += peer->readAll();
            return received.contains(expected);
        });
    };
    ASSERT_TRUE(readUntil("`CC/a b/1.65")) << received.toStdString();

    // "～" carries a back-quote byte, so it travels escaped like one.
    peer->write(
        QByteArray::fromStdString("`M:mika" + SJ(" ： ") + "\x81\revquart\revquart!`M:second"));
    ASSERT_TRUE(spinUntil([&] { return view.lines.size() >= 3; })) << view.lines.size();
    EXPECT_EQ(view.lines[0], SJ("接続に成功しました。"));
    EXPECT_EQ(view.lines[1], "mika" + SJ(" ： ～") + "`!");
    EXPECT_EQ(view.lines[2], "second");

    // Drops the handshake bytes, so that only the sent line can satisfy the next wait.
    received.clear();
    view.input = SJ("はい`");
    chat.sendLine();
    ASSERT_TRUE(readUntil(QByteArray::fromStdString("`M:a b" + SJ(" ： はい") + "\revquart")))
        << received.toStdString();
    EXPECT_TRUE(boxes.shown.empty());

    // The connection was completed, so m_connected is set and OnError ends the dialog as cancelled
    // instead of showing the failure box.
    peer->close();
    ASSERT_TRUE(spinUntil([&] { return !view.ends.empty(); }));
    EXPECT_EQ(view.ends, std::vector<bool>{false});
}

}  // namespace
}  // namespace numora::chat

int main(int argc, char** argv) {
    // The control is loaded from the system directory: here, the freshly built tree.
    if (const char* dist = std::getenv("NUMORA_DIST_DIR")) {
        setenv("NUMORA_SYSTEM_DIR", (std::string(dist) + "/bin").c_str(), 1);
    }
    // Qt's sockets need an application object before the first test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
