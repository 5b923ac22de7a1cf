// The headless server against scripted players over real loopback sockets.
// Each test starts its own server on a free port and is bounded in time; the
// server's own 5-second pauses between questions set the pace.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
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
    // One after the other, so that every run gives the same names the same places.
    for (const auto& name : names) {
        auto& player = table.join(name, "127.0.0.1", port);
        ASSERT_TRUE(spinUntil([&] { return player.slot >= 0; }, 10000)) << name;
    }
    (void)server;
}

// What a failed game had come to: each player's last messages and the
// server's last log lines.
std::string where(ScriptedTable& table, HeadlessServer& server) {
    std::string out;
    for (const auto& p : table.players()) {
        out += p->name + ":";
        const auto& t = p->transcript;
        for (std::size_t i = t.size() > 80 ? t.size() - 80 : 0; i < t.size(); ++i) {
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

namespace {

// Sockets of a process, from /proc: the listener and every connection it holds.
int socketCount(qint64 pid) {
    QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    int count = 0;
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget().contains(QLatin1String("socket:"))) ++count;
    }
    return count;
}

long residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ')[0].toLong();
    }
    return -1;
}

}  // namespace

TEST(Flood, TwoHundredBadConnectionsNeitherStopTheGameNorPileUp) {
    if (!serverAvailable()) GTEST_SKIP() << "numora_s is not built";
    ServerFolder folder;
    HeadlessServer server;
    const int port = HeadlessServer::freePort();
    ASSERT_TRUE(server.start({"--levels", "1-1", "--questions", "3", "--seed", "7",
                              "--cpu", "達人"},
                             port, folder.path()));
    auto control = loadControl();
    ASSERT_TRUE(control);
    ScriptedTable table(*control);
    joinAndStart(table, server, port, {"taro", "hanako", "jiro"});
    auto& first = *table.players()[0];
    ASSERT_TRUE(spinUntil(
        [&] { return std::count(first.transcript.begin(), first.transcript.end(), "RG") > 0; },
        15000));
    const long memoryBefore = residentKb(server.pid());
    // Sockets the server holds besides the listener and the three players.
    const int others = socketCount(server.pid()) - 4;

    // Silent ones stay, garbage ones say something odd and go, endless ones
    // send text without a back-quote until they are cut off.
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    int peakSockets = 0;
    const QByteArray endless(96 * 1024, 'z');
    for (int i = 0; i < 200; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        socket->waitForConnected(2000);
        switch (i % 3) {
            case 0:
                break;
            case 1:
                socket->write("`CG/x" + QByteArray::number(i) + "/0.1`A:9,9`M:zz`\x81`GO`RR99`QO");
                socket->flush();
                socket->disconnectFromHost();
                break;
            case 2:
                socket->write("`M:" + endless);
                socket->flush();
                break;
        }
        flood.push_back(std::move(socket));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        peakSockets = std::max(peakSockets, socketCount(server.pid()));
    }
    spinUntil([] { return false; }, 1500);
    // The listener and at most 20 connections, the three players' among them.
    EXPECT_LE(socketCount(server.pid()) - others, 21);
    EXPECT_LE(peakSockets - others, 23) << "a refused connection is closed at once";

    ASSERT_TRUE(spinUntil([&] { return table.allFinished(); }, 60000)) << where(table, server);
    for (const auto& p : table.players()) EXPECT_GE(p->finalPosition, 0) << p->name;
    const long memoryAfter = residentKb(server.pid());
    EXPECT_LT(memoryAfter - memoryBefore, 30 * 1024) << memoryBefore << " kB -> " << memoryAfter;
}

// A player's connection is cut in each phase of a game and the player comes
// back under the same name: the game completes, the player's score and time
// correction are as they were, and the chat windows hear of it.
TEST(Drops, APlayerCutInEveryPhaseComesBackWithNothingLost) {
    if (!serverAvailable()) GTEST_SKIP() << "numora_s is not built";
    ServerFolder folder;
    HeadlessServer server;
    const int port = HeadlessServer::freePort();
    ASSERT_TRUE(server.start({"--levels", "1-2", "--questions", "2", "--seed", "99"}, port,
                             folder.path()));
    auto control = loadControl();
    ASSERT_TRUE(control);
    ScriptedTable table(*control);
    auto& watcher = table.joinChat("watch", "127.0.0.1", port);
    ASSERT_TRUE(spinUntil([&] { return !watcher.transcript.empty(); }, 5000));
    auto& ami = table.join("ami", "127.0.0.1", port);

    // Where to cut: the first wait for the start, the delivery of question 1,
    // the answers of question 2, the level-up break, the roulette after question 4.
    std::vector<std::string> cuts = {"WS", "1A", "RG", "WG", "roulette"};
    std::vector<std::string> done;
    table.afterMessage = [&](ScriptedTable::Player& p, const std::string& m) {
        if (&p != &ami || cuts.empty()) return;
        const std::string& next = cuts.front();
        const bool ownRoulette =
            (m.rfind("GR", 0) == 0 || m.rfind("BR", 0) == 0) && std::atoi(m.c_str() + 2) == p.slot;
        const bool hit = next == "roulette" ? ownRoulette
                         : next == "RG"     ? m == "RG" && p.questionNumber == 2
                                            : m.rfind(next, 0) == 0;
        if (!hit) return;
        done.push_back(next);
        cuts.erase(cuts.begin());
        table.drop(p);
        QTimer::singleShot(300, [&table, &p, port] { table.rejoin(p, "127.0.0.1", port); });
    };
    joinAndStart(table, server, port, {"taro", "hanako", "jiro"});
    ASSERT_TRUE(spinUntil([&] { return table.allFinished(); }, 90000)) << where(table, server);

    EXPECT_EQ(done, (std::vector<std::string>{"WS", "1A", "RG", "WG", "roulette"})) << where(table, server);
    for (const auto& p : table.players()) {
        if (!p->chat) {
            EXPECT_GE(p->finalPosition, 0) << p->name;
        }
    }
    // After each comeback, ami's score and correction as another player sees
    // them are what they were before it (unless a judging or a roulette in
    // between moved them).
    const auto& taro = table.players()[2]->transcript;
    ASSERT_GE(ami.slot, 0);
    const std::string g = "G" + std::to_string(ami.slot + 1);
    const std::string s = "S" + std::to_string(ami.slot + 1);
    std::string lastG, lastS;
    int comebacks = 0;
    bool checkNext = false;
    for (const auto& m : taro) {
        if (m.rfind("PI" + std::to_string(ami.slot) + " ami", 0) == 0 && !lastG.empty()) checkNext = true;
        if (m.rfind("AW", 0) == 0 || m == "RF") checkNext = false;
        if (m.rfind(g, 0) == 0) {
            if (checkNext) {
                EXPECT_EQ(m, lastG) << "score after a comeback";
                ++comebacks;
            }
            lastG = m;
        }
        if (m.rfind(s, 0) == 0) {
            if (checkNext) {
                EXPECT_EQ(m, lastS) << "time correction after a comeback";
            }
            lastS = m;
            checkNext = false;
        }
    }
    EXPECT_GE(comebacks, 2);
    const auto count = [&](const std::string& utf8) {
        const std::string line = "M:" + *text::toCp932(utf8);
        return std::count(watcher.transcript.begin(), watcher.transcript.end(), line);
    };
    EXPECT_GE(count("amiとの通信が切断されました。"), 5);
    EXPECT_GE(count("amiが再接続しました。"), 4);
}

TEST(Startup, ServerWithoutTheControlSaysSoAndEnds) {
    if (!serverAvailable()) GTEST_SKIP() << "numora_s is not built";
    QTemporaryDir empty;
    ServerFolder folder;
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NUMORA_SYSTEM_DIR", empty.path());
    server.setProcessEnvironment(env);
    server.setWorkingDirectory(folder.path());
    server.start(HeadlessServer::distDir() + "/bin/numora_s", {"--headless"});
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 1);
    const QString error = QString::fromUtf8(server.readAllStandardError());
    EXPECT_TRUE(error.contains("socketc.ocx")) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::fromUtf8("OCXのインストール"))) << error.toStdString();
}

int main(int argc, char** argv) {
    // The scripted players load the control the way the programs do, from the
    // freshly built game folder.
    setenv("NUMORA_SYSTEM_DIR", (HeadlessServer::distDir() + "/bin").toLocal8Bit().constData(), 1);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
