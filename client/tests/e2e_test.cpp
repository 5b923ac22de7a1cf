// The real client core on the real socket control plays a whole game against
// the headless server, over loopback.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <cstdlib>
#include <filesystem>

#include "clientfixture.h"
#include "numora/qtplatform.h"
#include "numora/spin.h"

namespace numora::client::testing {
namespace {

namespace fs = std::filesystem;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "client_e2e_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// Spins the event loop until done() holds or the deadline passes.
using numora::testsupport::spinUntil;

TEST(ClientAgainstServer, PlaysAGameToTheFinalRanking) {
    const char* distEnv = std::getenv("NUMORA_DIST_DIR");
    const fs::path dist = distEnv ? distEnv : "";
    const fs::path server = dist / "bin" / "numora_s";
    if (!distEnv || !fs::exists(server) || !fs::exists(dist / "bin" / "socketc.ocx") ||
        !fs::exists(dist / "cpusetting.dat")) {
        GTEST_SKIP() << "numora_s or socketc.ocx not built in " << dist;
    }
    application();
    ::setenv("NUMORA_SYSTEM_DIR", (dist / "bin").c_str(), 1);
    // A port nobody uses now, so that tests running side by side do not meet.
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }

    const numora::testsupport::ScratchFolder work("e2e");
    fs::create_directories(work / "server");
    fs::create_directories(work / "client");
    // Three CPU players fill the places; the fourth registration (ours) starts the game.
    fs::copy_file(dist / "cpusetting.dat", work / "server" / "cpusetting.dat");

    QProcess serverProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NUMORA_PORT", QString::number(port));
    env.insert("NUMORA_SYSTEM_DIR", QString::fromStdString((dist / "bin").string()));
    serverProcess.setProcessEnvironment(env);
    serverProcess.setWorkingDirectory(QString::fromStdString((work / "server").string()));
    serverProcess.setProcessChannelMode(QProcess::MergedChannels);
    serverProcess.start(QString::fromStdString(server.string()),
                        {"--headless", "--levels", "1", "--questions", "1", "--seed", "5", "--cpu",
                         "達人", "--cpu", "つよい", "--cpu", "ふつう"});
    QByteArray serverOutput;
    auto readServer = [&] { serverOutput += serverProcess.readAll(); };
    ASSERT_TRUE(spinUntil(
        [&] {
            readServer();
            return serverOutput.contains("listening");
        },
        5000))
        << serverOutput.toStdString();

    std::string error;
    std::unique_ptr<SocketControl> control = loadSocketControl(&error);
    ASSERT_TRUE(control) << error;
    SteadyClock clock;
    QtTimers timers;
    fakes::ScriptedMessageBoxes boxes;
    fakes::RecordingSounds sounds;
    fakes::FakeProcesses processes;
    FakeClientView view;
    GameClient client({*control, clock, timers, boxes, sounds, processes, view}, work / "client",
                      port);
    ASSERT_TRUE(client.start(ConnectRequest{"127.0.0.1", "e2e"}));
    ASSERT_TRUE(spinUntil([&] { return client.ownSlot() >= 0; }, 5000))
        << serverOutput.toStdString();

    // "YR" paints the own line of the final ranking blue.
    auto ownRankingLine = [&] {
        for (int k = 0; k < 4; ++k) {
            if (view.colour(ids::kChoiceLine0 + k) == kBlue)
                return k;
        }
        return -1;
    };
    // Play like a quick player: ready at once, answer the first choice, stop the roulette.
    ClientState last = ClientState::Idle;
    int answers = 0;
    const bool finished = spinUntil(
        [&] {
            readServer();
            sounds.finish();  // the fanfare's length is not what this test is about
            const ClientState now = client.state();
            if (now != last) {
                last = now;
                if (now == ClientState::WaitingReady || now == ClientState::RouletteSpinning) {
                    client.answer(0);
                } else if (now == ClientState::Answering) {
                    client.answer(0);
                    ++answers;
                }
            }
            // The lines of the ranking come one by one after the heading; the
            // own one is blue once "YR" has come.
            const int own = ownRankingLine();
            return own >= 0 && view.text(ids::kQuestionLine) == SJ("【　結果発表　】") &&
                   view.text(ids::kChoiceLine0 + own).rfind("[ ", 0) == 0;
        },
        60000);
    EXPECT_TRUE(finished) << serverOutput.toStdString();
    EXPECT_GE(answers, 1);
    const int own = ownRankingLine();
    ASSERT_GE(own, 0);
    EXPECT_EQ(view.text(ids::kChoiceLine0 + own).rfind("[ e2e ]", 0), 0u)
        << view.text(ids::kChoiceLine0 + own);
    EXPECT_TRUE(boxes.shown.empty());

    // The operator ends the game: the window closes.
    serverProcess.write("end\n");
    EXPECT_TRUE(spinUntil([&] { return view.ended > 0; }, 5000));
    if (!serverProcess.waitForFinished(3000))
        serverProcess.kill();
}

}  // namespace
}  // namespace numora::client::testing
