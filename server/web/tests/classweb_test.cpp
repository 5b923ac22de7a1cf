// The big screen's web port over loopback: a class's pages and feeds, and a
// game's, answered by the real sockets. Each wait has a deadline and ends as
// soon as what it waits for is there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <functional>
#include <memory>

#include "numora/text.h"
#include "spectatorweb.h"

using numora::server::web::SpectatorService;
using numora::server::web::SpectatorWeb;
using numora::server::web::WebLimits;

namespace {

// Milliseconds. A wait that succeeds leaves early, so the full length is spent only when a
// condition never comes true.
constexpr int kDeadlineMs = 20000;

// The sockets of these tests live on the calling thread, so their connects, reads and signals
// advance only while this loop runs Qt's events. The condition is asked before the deadline is
// looked at, so one that already holds returns true without running an event.
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kDeadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Reads the page from the Qt resources built into the test program, so a body is compared byte for
// byte with the page itself and not with a copy kept here. A missing page fails with its name, and
// the test goes on with empty bytes.
QByteArray resource(const char* name) {
    QFile file(QStringLiteral(":/numora/web/") + QString::fromLatin1(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// One GET, answered whole (the server closes after every answer).
struct Answer {
    // Stays 0 when the answer does not begin as HTTP/1.1; no case expects 0.
    int status = 0;
    QByteArray body;
};

Answer get(quint16 port, const QByteArray& path) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    // The socket is still connecting here. Qt buffers the bytes and sends them once the connection
    // is made.
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray in;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::disconnected, [&closed] { closed = true; });
    EXPECT_TRUE(waitUntil([&] {
        in += socket.readAll();
        // The end of the answer is the server's close and not a length, so this wait would run to
        // its deadline if the connection were kept open.
        return closed;
    })) << path.toStdString();
    in += socket.readAll();
    Answer answer;
    if (in.startsWith("HTTP/1.1 "))
        answer.status = in.mid(9, 3).toInt();
    // The first blank line ends the headers and the body starts four bytes after it. Without one
    // the body stays empty, which matches no expected page.
    const qsizetype end = in.indexOf("\r\n\r\n");
    answer.body = end < 0 ? QByteArray() : in.mid(end + 4);
    return answer;
}

// A WebSocket viewer of one path of the feed: the text frames it is sent.
class Viewer {
  public:
    // Queues the upgrade request and returns at once; nothing is known of the answer until
    // status(), stateWhere() or frames() reads it.
    Viewer(quint16 port, const QByteArray& path) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.write("GET " + path +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    }

    int status() {
        // The result of the wait is not needed: a deadline that passes leaves the status at 0,
        // which fails the caller's comparison.
        waitUntil([this] {
            read();
            return m_status != 0;
        });
        return m_status;
    }

    // The newest state sent, once one satisfies `wanted`.
    QJsonObject stateWhere(const std::function<bool(const QJsonObject&)>& wanted) {
        QJsonObject found;
        waitUntil([&] {
            read();
            // Goes over all frames from the first on each try, so a state that came before the
            // call counts too, and of several matches the last one stays. A frame without a
            // "state" gives `wanted` an empty object, and an empty match does not end the wait.
            for (const QByteArray& text : m_frames) {
                const QJsonObject state =
                    QJsonDocument::fromJson(text).object()["state"].toObject();
                if (wanted(state))
                    found = state;
            }
            return !found.isEmpty();
        });
        return found;
    }

    // Takes in what the socket already holds without running events, so frames still on their way
    // are not seen. Callers wait for something first.
    const std::vector<QByteArray>& frames() {
        read();
        return m_frames;
    }

  private:
    // Takes in bytes in whatever pieces they arrive: first the answer's headers, once, then as
    // many whole frames as there are. An unfinished rest stays in m_in for the next call.
    void read() {
        m_in += m_socket.readAll();
        if (m_status == 0) {
            const qsizetype end = m_in.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // "HTTP/1.1 " is nine characters, so the three after it are the status. Frames may
            // follow the headers in the same read, so just the headers are removed.
            m_status = m_in.mid(9, 3).toInt();
            m_in.remove(0, end + 4);
        }
        // The server's frames: unmasked text, short or 16-bit lengths here.
        while (m_in.size() >= 2) {
            // Taken anew for each frame, because removing the last one from m_in makes the old
            // pointer invalid.
            const auto* b = reinterpret_cast<const unsigned char*>(m_in.constData());
            qsizetype length = b[1] & 0x7F;
            qsizetype head = 2;
            // 126 says that the real length is in the next two bytes, high byte first: 1 and 44
            // give 256 + 44 = 300, and the text then starts at byte 4 instead of 2.
            if (length == 126) {
                if (m_in.size() < 4)
                    return;
                length = (b[2] << 8) | b[3];
                head = 4;
            }
            if (m_in.size() < head + length)
                return;
            // The low four bits are the kind of frame and 1 is text. Other kinds are not kept, but
            // their bytes are still removed below, or the next frame would be read from the wrong
            // place.
            if ((b[0] & 0x0F) == 1)
                m_frames.push_back(m_in.mid(head, length));
            m_in.remove(0, head + length);
        }
    }

    QTcpSocket m_socket;
    QByteArray m_in;
    int m_status = 0;
    std::vector<QByteArray> m_frames;
};

}  // namespace

TEST(ClassWeb, AClassServesEveryTableAtAGlanceAndEachTableOnItsOwnPath) {
    SpectatorWeb web(WebLimits{});
    // With three tables, /table/3 is the last page answered and /table/4 the first refused.
    web.setTableCount(3);
    QString why;
    // Port 0 asks the system for a free one, so test runs do not collide. The port in use comes
    // back, and 0 means that the start failed.
    const quint16 port = web.start(0, &why);
    ASSERT_NE(port, 0) << why.toStdString();
    // Sent before anybody watches, on channel 0 (the glance) and table 2, so that their viewers
    // have a view to be given on joining. Table 3 gets none yet.
    web.broadcast(0, R"({"mode":"class","n":0})", 0);
    web.broadcast(2, R"({"n":2})", 0);

    struct Case {
        const char* path;
        int status;
        QByteArray body;
    };
    const Case cases[] = {
        {"/", 200, resource("class.html")},        {"/class.js", 200, resource("class.js")},
        {"/table/1", 200, resource("index.html")}, {"/table/3", 200, resource("index.html")},
        {"/table/0", 404, "not found\n"},          {"/table/4", 404, "not found\n"},
        {"/table/two", 404, "not found\n"},
    };
    for (const Case& c : cases) {
        const Answer a = get(port, c.path);
        EXPECT_EQ(a.status, c.status) << c.path;
        EXPECT_EQ(a.body, c.body) << c.path;
    }

    Viewer glance(port, "/feed");
    Viewer second(port, "/feed/2");
    Viewer third(port, "/feed/3");
    Viewer none(port, "/feed/4");
    EXPECT_EQ(glance.status(), 101);
    EXPECT_EQ(second.status(), 101);
    EXPECT_EQ(third.status(), 101);
    EXPECT_EQ(none.status(), 404);
    // A viewer gets its channel's newest view at once, and then only its channel's.
    EXPECT_EQ(glance.stateWhere([](const QJsonObject& s) { return s.contains("n"); })["n"].toInt(),
              0);
    // A missing "n" reads as 0, which is the very value the glance expects, so the waits ask for
    // the key itself.
    EXPECT_EQ(second.stateWhere([](const QJsonObject& s) { return s.contains("n"); })["n"].toInt(),
              2);
    web.broadcast(3, R"({"n":3})", 0);
    web.broadcast(2, R"({"n":22})", 0);
    EXPECT_EQ(
        third.stateWhere([](const QJsonObject& s) { return s["n"].toInt() == 3; })["n"].toInt(), 3);
    EXPECT_EQ(
        second.stateWhere([](const QJsonObject& s) { return s["n"].toInt() == 22; })["n"].toInt(),
        22);
    // Looked at after tables 2 and 3 have received their broadcasts, so those have gone out by
    // now. The search for "n":2 finds 22 as well.
    for (const QByteArray& text : glance.frames())
        EXPECT_FALSE(text.contains("\"n\":2") || text.contains("\"n\":3")) << text.toStdString();
    for (const QByteArray& text : third.frames())
        EXPECT_FALSE(text.contains("\"n\":2")) << text.toStdString();
}

TEST(ClassWeb, OneGameServesWhatItAlwaysServed) {
    SpectatorWeb web(WebLimits{});
    QString why;
    const quint16 port = web.start(0, &why);
    ASSERT_NE(port, 0) << why.toStdString();
    // setTableCount is not called here, so the class's paths are refused, even table 1's, and "/"
    // is the game's page.
    const std::pair<const char*, int> cases[] = {
        {"/", 200},         {"/index.html", 200}, {"/table/1", 404},
        {"/class.js", 404}, {"/class.html", 404}, {"/feed/1", 404},
    };
    for (const auto& [path, status] : cases)
        EXPECT_EQ(get(port, path).status, status) << path;
    EXPECT_EQ(get(port, "/").body, resource("index.html"));
}

// What each table's windows are told reaches that table's feed and the class's
// glance, and no other table's.
TEST(ClassWeb, EachTableIsHeardOnItsOwnFeed) {
    SpectatorService service;
    service.setTableCount(2);
    QString why;
    const quint16 port = service.start(0, &why);
    ASSERT_NE(port, 0) << why.toStdString();
    // All three are connected and answered before anything is heard, so the names below reach
    // viewers already there.
    Viewer glance(port, "/feed");
    Viewer first(port, "/feed/1");
    Viewer second(port, "/feed/2");
    ASSERT_EQ(glance.status(), 101);
    ASSERT_EQ(first.status(), 101);
    ASSERT_EQ(second.status(), 101);
    // The players sit in different places, ken in place 0 of table 1 and amy in place 1 of table
    // 2, so a line sent to the wrong table would fill a place that is checked to be empty.
    service.hear(1, "PI", "0 ken", true, false);
    service.hear(2, "PI", "1 amy", true, false);
    // The returned test keeps its own copies of slot and name, since it runs after this call has
    // returned.
    const auto named = [](int slot, const char* name) {
        return [slot, name](const QJsonObject& s) {
            return s["players"].toArray()[slot].toObject()["name"].toString() == name;
        };
    };
    const QJsonObject one = first.stateWhere(named(0, "ken"));
    EXPECT_EQ(one["players"].toArray()[1].toObject()["name"].toString(), "");
    const QJsonObject two = second.stateWhere(named(1, "amy"));
    EXPECT_EQ(two["players"].toArray()[0].toObject()["name"].toString(), "");
    // The two names are heard one after the other, so the glance may show ken alone for a while.
    // The wait ends with the first state that has both, each under its own table.
    const QJsonObject all = glance.stateWhere([](const QJsonObject& s) {
        const QJsonArray tables = s["tables"].toArray();
        return tables.size() == 2 &&
               tables[0].toObject()["players"].toArray()[0].toObject()["name"] == "ken" &&
               tables[1].toObject()["players"].toArray()[1].toObject()["name"] == "amy";
    });
    EXPECT_EQ(all["mode"].toString(), "class");
    service.stop();
}

TEST(ClassWeb, OneGamesFeedIsTheGamesView) {
    SpectatorService service;
    QString why;
    const quint16 port = service.start(0, &why);
    ASSERT_NE(port, 0) << why.toStdString();
    Viewer viewer(port, "/feed");
    ASSERT_EQ(viewer.status(), 101);
    service.hear(1, "PI", "2 ken", true, false);
    const QJsonObject state = viewer.stateWhere(
        [](const QJsonObject& s) { return s["players"].toArray()[2].toObject()["name"] == "ken"; });
    // "mode" is what the class's glance carries; one game's view has its players at the top and no
    // such key.
    EXPECT_FALSE(state.contains("mode"));
    EXPECT_EQ(state["phase"].toString(), "waiting");
    service.stop();
}

int main(int argc, char** argv) {
    // Must exist before any test runs, since the sockets and waitUntil need Qt's event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
