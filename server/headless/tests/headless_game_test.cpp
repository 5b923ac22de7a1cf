#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

#include "numora/ports.h"
#include "numora/racechart.h"
#include "numora/text.h"
#include "numora/wire.h"

using namespace numora;

namespace {

// Spins the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps in the loop until something happens or 20 ms pass.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A client that speaks the wire the way a game window (or a chat window) does:
// registers, confirms every question, answers at once, says it is ready when
// asked, and stops its roulette.
class ScriptedClient {
  public:
    ScriptedClient(const std::string& handshake, int port) : m_handshake(handshake) {
        QObject::connect(&m_socket, &QTcpSocket::connected, [this] { send(m_handshake); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { onData(); });
        m_quiet.setSingleShot(true);
        QObject::connect(&m_quiet, &QTimer::timeout, [this] { flush(); });
        m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    }

    bool received(const std::string& code) const {
        for (const auto& m : messages) {
            if (m.rfind(code, 0) == 0)
                return true;
        }
        return false;
    }
    bool disconnected() const { return m_socket.state() == QAbstractSocket::UnconnectedState; }

    std::vector<std::string> messages;  // unescaped, code first
    int questionsAnswered = 0;

  private:
    void send(const std::string& message) {
        const std::string text = "`" + message;
        m_socket.write(text.data(), static_cast<qint64>(text.size()));
    }

    void onData() {
        const QByteArray data = m_socket.readAll();
        m_pending.append(data.constData(), static_cast<std::size_t>(data.size()));
        // Whole messages end where the next one begins; the last waits for
        // more text or a moment of quiet.
        const auto last = m_pending.rfind('`');
        if (last != std::string::npos && last > 0) {
            handle(m_pending.substr(0, last));
            m_pending.erase(0, last);
        }
        m_quiet.start(20);
    }

    void flush() {
        handle(m_pending);
        m_pending.clear();
    }

    void handle(const std::string& text) {
        for (const std::string& piece : wire::Cut(text)) {
            const std::string message = wire::Unescape(piece);
            messages.push_back(message);
            react(wire::splitMessage(message));
        }
    }

    void react(const wire::WireMessage& m) {
        if (m.code == "YI")
            m_slot = std::atoi(m.payload.c_str());
        if (m.code == "WS" || m.code == "WG")
            send("GO");
        if (m.code == "GS")
            m_parts = 0;
        if (m.code == "NO" || m.code == "NN") {
            m_answers = m.code == "NO";
            ++m_parts;
        }
        if (m.code == "QT" || m.code == "Q:" || m.code == "1A" || m.code == "2A" ||
            m.code == "3A" || m.code == "4A") {
            ++m_parts;
        }
        if (m_parts == 7) {
            m_parts = 0;
            send("QO");
        }
        if (m.code == "RG" && m_answers) {
            send("A:1,800");
            ++questionsAnswered;
        }
        if ((m.code == "GR" || m.code == "BR") && std::atoi(m.payload.c_str()) == m_slot) {
            send("RR7");
        }
        if (m.code == "PG")
            send("RP" + std::to_string(m_slot));
    }

    std::string m_handshake;
    QTcpSocket m_socket;
    QTimer m_quiet;
    std::string m_pending;
    int m_slot = -1;
    int m_parts = 0;
    bool m_answers = false;
};

std::vector<std::string> codes(const std::vector<std::string>& messages) {
    std::vector<std::string> result;
    for (const auto& m : messages)
        result.push_back(m.substr(0, 2));
    return result;
}

int pixelsOf(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return count;
}

// What a started server writes, kept as it comes.
struct Output {
    explicit Output(QProcess& process) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [&] { log += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [&] { errors += process.readAllStandardError(); });
    }
    QByteArray log;
    QByteArray errors;
};

}  // namespace

TEST(HeadlessServer, PlaysAWholeGameAgainstScriptedClientsAndEndsAfterItsInput) {
    const QString dist = qEnvironmentVariable("NUMORA_DIST_DIR");
    ASSERT_FALSE(dist.isEmpty());
    const int port = testsupport::freePort();

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NUMORA_PORT", QString::number(port));
    env.insert("NUMORA_SYSTEM_DIR", dist + "/bin");
    // No display: the chart must be drawn without one.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    server.setProcessEnvironment(env);
    // A folder of its own, never the game folder: the server writes the
    // results of the game there.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ASSERT_TRUE(QFile::copy(dist + "/cpusetting.dat", work.filePath("cpusetting.dat")));
    const QString chartFile = work.filePath("race.png");
    server.setWorkingDirectory(work.path());
    server.start(
        dist + "/bin/numora_s",
        {"--headless", "--levels", "1-1", "--questions", "2", "--cpu", QStringLiteral("神速"),
         "--cpu", QStringLiteral("達人"), "--seed", "5", "--chart", chartFile});
    ASSERT_TRUE(server.waitForStarted(5000));
    Output output(server);
    QByteArray& log = output.log;
    QByteArray& errors = output.errors;
    ASSERT_TRUE(waitFor([&] { return log.contains("接続待機に成功しました。"); }, 10000))
        << log.toStdString() << errors.toStdString();

    QElapsedTimer clock;
    clock.start();
    ScriptedClient chat("CC/ken/1.65", port);
    ScriptedClient ken("CG/ken/1.65", port);
    ASSERT_TRUE(waitFor([&] { return ken.received("YI"); }, 5000)) << errors.toStdString();
    // The fourth player starts the game at once.
    ScriptedClient amy("CG/amy/1.65", port);
    ASSERT_TRUE(waitFor([&] { return ken.received("YR") && amy.received("YR"); }, 45000))
        << log.toStdString() << errors.toStdString();
    EXPECT_LT(clock.elapsed(), 45000);

    EXPECT_EQ(ken.questionsAnswered, 2);
    EXPECT_EQ(amy.questionsAnswered, 2);
    // The results: "GF", one ranking line per player, then the own rank.
    const std::vector<std::string> kenCodes = codes(ken.messages);
    const auto gf = std::find(kenCodes.begin(), kenCodes.end(), "GF");
    ASSERT_NE(gf, kenCodes.end());
    EXPECT_EQ(std::vector<std::string>(gf, kenCodes.end()),
              (std::vector<std::string>{"GF", "1D", "2D", "3D", "4D", "YR"}));
    EXPECT_TRUE(chat.received("M:" + SJ("***ゲームを開始します。")));
    EXPECT_TRUE(log.contains("**CPUプレイヤーの追加: [神速]"));
    EXPECT_TRUE(log.contains("問題作成終了。"));

    // The race as a picture: a line in each player's colour.
    ASSERT_TRUE(waitFor([&] { return errors.contains("chart written to"); }, 10000))
        << errors.toStdString();
    const QImage chart(chartFile, "PNG");
    ASSERT_FALSE(chart.isNull());
    EXPECT_EQ(chart.size(), QSize(960, 540));
    for (const race::Rgb& c : race::slotColours())
        EXPECT_GT(pixelsOf(chart, qRgb(c.r, c.g, c.b)), 100) << c.r << "," << c.g << "," << c.b;

    // End of input after the game: everybody gets "ED" and the server ends.
    server.closeWriteChannel();
    EXPECT_TRUE(waitFor([&] { return ken.received("ED") && chat.received("ED"); }, 5000))
        << errors.toStdString();
    ASSERT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0) << errors.toStdString();
    QFile results(work.filePath("results.csv"));
    ASSERT_TRUE(results.open(QIODevice::ReadOnly));
    const QByteArray rows = results.readAll();
    EXPECT_TRUE(rows.contains(",ken,") && rows.contains(",amy,")) << rows.toStdString();
    // Every answer of the game, beside the results.
    QFile answers(work.filePath("answers.csv"));
    ASSERT_TRUE(answers.open(QIODevice::ReadOnly));
    const QByteArray answerRows = answers.readAll();
    EXPECT_TRUE(answerRows.contains(",ken,human,") && answerRows.contains(",amy,human,"))
        << answerRows.toStdString();
}

// A port that another program holds: the server says which port and why on
// standard error and in its log, and ends with a failure status.
TEST(HeadlessServer, APortInUseIsNamedWithItsReasonAndEndsTheServer) {
    const QString dist = qEnvironmentVariable("NUMORA_DIST_DIR");
    ASSERT_FALSE(dist.isEmpty());
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(holder.serverPort());

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NUMORA_PORT", port);
    env.insert("NUMORA_SYSTEM_DIR", dist + "/bin");
    server.setProcessEnvironment(env);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    server.setWorkingDirectory(work.path());
    server.start(dist + "/bin/numora_s", {"--headless", "--no-discovery"});
    ASSERT_TRUE(server.waitForStarted(5000));
    Output output(server);
    QByteArray& log = output.log;
    QByteArray& errors = output.errors;
    ASSERT_TRUE(waitFor([&] { return server.state() == QProcess::NotRunning; }, 20000))
        << errors.toStdString();
    log += server.readAllStandardOutput();
    errors += server.readAllStandardError();
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(server.exitCode(), 0);
    for (const QByteArray& out : {log, errors}) {
        const QString text = QString::fromUtf8(out);
        EXPECT_TRUE(text.contains(QStringLiteral("ポート%1で接続を待機できませんでした").arg(port)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("already in use"))) << text.toStdString();
    }
}

// The window server on a port another server holds says so at once, naming
// the port, before its settings dialog or its window opens (the box waits
// for its OK; the server then ends).
TEST(WindowServer, APortHeldByAnotherServerIsSaidBeforeAnyDialog) {
    const QString dist = qEnvironmentVariable("NUMORA_DIST_DIR");
    ASSERT_FALSE(dist.isEmpty());
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    const QString port = QString::number(holder.serverPort());

    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NUMORA_PORT", port);
    env.insert("NUMORA_SYSTEM_DIR", dist + "/bin");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    server.setProcessEnvironment(env);
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    server.setWorkingDirectory(work.path());
    server.start(dist + "/bin/numora_s", {"--no-discovery", "--no-web"});
    ASSERT_TRUE(server.waitForStarted(5000));
    Output output(server);
    const QString said = QStringLiteral("port %1 is already in use").arg(port);
    const bool told =
        waitFor([&] { return QString::fromUtf8(output.errors).contains(said); }, 20000);
    EXPECT_TRUE(told) << output.errors.toStdString();
    server.kill();
    server.waitForFinished(5000);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
