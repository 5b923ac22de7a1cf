// The headless server against scripted players over real loopback sockets.
// Each test starts its own server on a free port and is bounded in time; the
// server's own 5-second pauses between questions set the pace.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

#include "numora/text.h"
#include "scriptedtable.h"
#include "tcpproxy.h"

using namespace numora;
using namespace numora::e2e;

namespace {

// A working folder for one server: the sample CPU profiles and an options.dat
// that makes the second question a roulette question.
struct ServerFolder {
    QTemporaryDir dir;
    explicit ServerFolder(const QByteArray& options = "r_number 2\n") {
        QFile::copy(HeadlessServer::distDir() + "/cpusetting.dat", dir.path() + "/cpusetting.dat");
        QFile file(dir.path() + "/options.dat");
        file.open(QIODevice::WriteOnly);
        file.write(options);
    }
    QString path() const { return dir.path(); }
};

std::unique_ptr<SocketControl> loadControl() {
    std::string error;
    auto control = loadSocketControl(&error);
    EXPECT_TRUE(control) << error;
    return control;
}

bool serverAvailable() {
    return !HeadlessServer::distDir().isEmpty() &&
           QFile::exists(HeadlessServer::distDir() + "/bin/numora_s");
}

// Registers the named players; the fourth registration starts the game (with
// fewer humans, CPU players fill the places first).
void joinAndStart(ScriptedTable& table, HeadlessServer& server, int port,
                  const std::vector<std::string>& names) {
    for (const auto& name : names) table.join(name, "127.0.0.1", port);
    ASSERT_TRUE(spinUntil(
        [&] {
            return std::all_of(table.players().begin(), table.players().end(),
                               [](const auto& p) { return p->slot >= 0; });
        },
        10000));
    (void)server;
}

// What a failed game had come to: each player's last messages and the
// server's last log lines.
std::string where(ScriptedTable& table, HeadlessServer& server) {
    std::string out;
    for (const auto& p : table.players()) {
        out += p->name + ":";
        const auto& t = p->transcript;
        for (std::size_t i = t.size() > 12 ? t.size() - 12 : 0; i < t.size(); ++i) {
            out += " [" + text::toUtf8(t[i]) + "]";
        }
        out += "\n";
    }
    const QStringList lines = server.output().split('\n');
    out += "server: " + lines.mid(std::max<qsizetype>(0, lines.size() - 15)).join(" | ").toStdString();
    return out;
}

// The messages a player saw, without the ones that depend on real time.
std::vector<std::string> comparable(const std::vector<std::string>& transcript) {
    std::vector<std::string> out;
    for (const auto& m : transcript) {
        if (m.rfind("DF", 0) == 0) continue;
        out.push_back(m);
    }
    return out;
}

}  // namespace

TEST(Transport, SplitAndMergedSegmentsGiveTheSameGame) {
    if (!serverAvailable()) GTEST_SKIP() << "numora_s is not built";
    struct Run {
        TcpProxy::Mode mode;
        ServerFolder folder;
        HeadlessServer server;
        std::unique_ptr<TcpProxy> proxy;
        std::unique_ptr<SocketControl> control;
        std::unique_ptr<ScriptedTable> table;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (auto mode : {TcpProxy::Mode::Pass, TcpProxy::Mode::OneByte, TcpProxy::Mode::Merge}) {
        auto run = std::make_unique<Run>();
        run->mode = mode;
        const int port = HeadlessServer::freePort();
        ASSERT_TRUE(run->server.start({"--levels", "1-1", "--questions", "3", "--seed", "4242"},
                                      port, run->folder.path()));
        run->proxy = std::make_unique<TcpProxy>(mode, port);
        const int proxyPort = run->proxy->listen();
        ASSERT_NE(proxyPort, 0);
        run->control = loadControl();
        ASSERT_TRUE(run->control);
        run->table = std::make_unique<ScriptedTable>(*run->control);
        joinAndStart(*run->table, run->server, proxyPort, {"taro", "hanako", "jiro", "saki"});
        runs.push_back(std::move(run));
    }
    // The three games run side by side.
    ASSERT_TRUE(spinUntil(
        [&] {
            return std::all_of(runs.begin(), runs.end(),
                               [](const auto& r) { return r->table->allFinished(); });
        },
        60000))
        << where(*runs[0]->table, runs[0]->server) << "\n"
        << where(*runs[1]->table, runs[1]->server) << "\n"
        << where(*runs[2]->table, runs[2]->server);
    for (const auto& run : runs) {
        for (const auto& player : run->table->players()) {
            EXPECT_GE(player->finalPosition, 0) << player->name;
            EXPECT_NE(std::find(player->transcript.begin(), player->transcript.end(), "RF"),
                      player->transcript.end())
                << "the roulette question was played";
        }
    }
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& direct = runs[0]->table->players()[i]->transcript;
        for (std::size_t r = 1; r < runs.size(); ++r) {
            EXPECT_EQ(comparable(runs[r]->table->players()[i]->transcript), comparable(direct))
                << "run " << r << ", player " << i;
        }
    }
}

int main(int argc, char** argv) {
    // The scripted players load the control the way the programs do, from the
    // freshly built game folder.
    setenv("NUMORA_SYSTEM_DIR", (HeadlessServer::distDir() + "/bin").toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
