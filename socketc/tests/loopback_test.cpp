// The real control module over loopback TCP. Every wait here is bounded and
// ends as soon as what it waits for has happened.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "numora/scratch.h"
#include "numora/socketcontrol.h"
#include "numora/spin.h"
#include "numora/wire.h"

using namespace numora;

namespace {

using numora::testsupport::spinUntil;

// Records events; every arrival is fetched at once, as the programs do.
struct Recorder : SocketEvents {
    SocketControl* control = nullptr;
    std::vector<int> accepted, connected, errors;
    std::map<int, std::vector<std::string>> messages;
    std::map<int, std::vector<std::string>> arrivals;
    void OnAccept(int, int handle) override { accepted.push_back(handle); }
    void OnConnect(int handle) override { connected.push_back(handle); }
    void OnDataArrival(int handle) override {
        std::string text = control->GetData(handle);
        arrivals[handle].push_back(text);
        for (auto& piece : wire::Cut(text)) messages[handle].push_back(wire::Unescape(piece));
    }
    void OnError(int handle, int) override { errors.push_back(handle); }
};

class Loopback : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        control = loadSocketControl(&error);
        ASSERT_TRUE(control) << error;
        events.control = control.get();
        control->setEvents(&events);
        // Port 0 would be clean, but Listen takes a port: find a free one first.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
        probe.close();
        listener = control->Listen(port);
        ASSERT_GE(listener, 0);
    }

    // A raw peer (not the module) connected to the listener.
    std::unique_ptr<QTcpSocket> rawPeer() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        size_t before = events.connected.size();
        EXPECT_TRUE(spinUntil([&] { return events.connected.size() > before; }));
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return socket;
    }

    Recorder events;
    std::unique_ptr<SocketControl> control;
    int port = 0;
    int listener = -1;
};

}  // namespace

TEST_F(Loopback, HandshakeBothWaysAndStates) {
    EXPECT_EQ(control->GetState(listener), SocketControl::kListening);
    EXPECT_EQ(control->SocketCount(), 1);

    int client = control->Connect("127.0.0.1", port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 2; }));
    ASSERT_EQ(events.accepted.size(), 1u);
    int server = events.accepted[0];
    EXPECT_EQ(control->GetState(server), SocketControl::kConnected);
    EXPECT_EQ(control->GetState(client), SocketControl::kConnected);
    // Listener plus both ends of the one connection.
    EXPECT_EQ(control->SocketCount(), 3);

    EXPECT_TRUE(control->Send(client, "`CG/taro/1.65"));
    ASSERT_TRUE(spinUntil([&] { return !events.messages[server].empty(); }));
    EXPECT_EQ(events.messages[server], (std::vector<std::string>{"CG/taro/1.65"}));

    EXPECT_TRUE(control->Send(server, "`PI0 taro`YI0`" + wire::Escape("M:a`b")));
    ASSERT_TRUE(spinUntil([&] { return events.messages[client].size() == 3; }));
    EXPECT_EQ(events.messages[client], (std::vector<std::string>{"PI0 taro", "YI0", "M:a`b"}));

    EXPECT_TRUE(control->Close(client));
    EXPECT_FALSE(control->Send(client, "`QO"));
    ASSERT_TRUE(spinUntil([&] { return !events.errors.empty(); }));
    EXPECT_EQ(events.errors[0], server);
    EXPECT_TRUE(control->Close(server));
    EXPECT_EQ(control->SocketCount(), 1);
    EXPECT_EQ(control->GetState(server), 0);
}

TEST_F(Loopback, ThousandMessagesBackToBackArriveWhole) {
    int client = control->Connect("localhost", port);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 2; }));
    int server = events.accepted[0];
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        std::string message = "M:line " + std::to_string(i) + std::string(i % 97, 'x');
        expected.push_back(message);
        control->Send(client, "`" + message);
    }
    ASSERT_TRUE(spinUntil([&] { return events.messages[server].size() >= 1000; }));
    EXPECT_EQ(events.messages[server], expected);
}

TEST_F(Loopback, PeerWritingOneByteAtATimeStillYieldsWholeMessages) {
    auto peer = rawPeer();
    int server = events.accepted[0];
    const std::string text = "`CG/hanako/1.65`QO`A:2,1234";
    for (char c : text) {
        peer->write(&c, 1);
        peer->flush();
        peer->waitForBytesWritten(100);
    }
    ASSERT_TRUE(spinUntil([&] { return events.messages[server].size() == 3; }));
    EXPECT_EQ(events.messages[server],
              (std::vector<std::string>{"CG/hanako/1.65", "QO", "A:2,1234"}));
    for (const std::string& arrival : events.arrivals[server]) {
        EXPECT_EQ(arrival.front(), '`') << "an arrival began inside a message";
    }
}

// A plain socket connected to the listener, read without any event loop.
class RawPeer {
public:
    // receiveBuffer: a small one lets little pile up in the kernel on our side.
    explicit RawPeer(int port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawPeer() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    void write(const std::string& text) {
        ASSERT_EQ(::send(m_fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    // What the kernel holds for us within the limit, read without the event loop.
    std::string readWithin(int limitMs) {
        std::string text;
        pollfd p{m_fd, POLLIN, 0};
        while (::poll(&p, 1, text.empty() ? limitMs : 0) > 0) {
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // At least so many bytes, the event loop running while they come; less
    // only when they do not come within the usual bound.
    std::string readAtLeast(std::size_t bytes) {
        std::string text;
        spinUntil([&] {
            text += readWithin(0);
            return text.size() >= bytes;
        });
        return text;
    }
    // Everything until the control ends the connection.
    std::string readToEnd() {
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// What the kernel takes at once for a peer that does not read (a RawPeer with
// a receive buffer of 4096), found on a pair of plain sockets.
std::size_t kernelTakesForSlowPeer() {
    std::size_t kernelTakes = 0;
    const int listening = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0) {
        ::close(listening);
        return 0;
    }
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    RawPeer reader(ntohs(address.sin_port), 4096);
    const int writer = ::accept(listening, nullptr, nullptr);
    const std::string chunk(4096, 'z');
    for (ssize_t n; (n = ::send(writer, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0;)
        kernelTakes += static_cast<std::size_t>(n);
    ::close(writer);
    ::close(listening);
    return kernelTakes;
}

// What Send writes is on the wire when it returns, with the closing back-quote
// that tells the receiver the last message is whole; the program may sleep
// before its event loop runs again, and the peer must not wait for that.
TEST_F(Loopback, SentTextIsOnTheWireBeforeTheEventLoopRuns) {
    RawPeer peer(port);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int server = events.accepted[0];
    EXPECT_TRUE(control->Send(server, "`RF"));
    EXPECT_EQ(peer.readWithin(5000), "`RF`");
    EXPECT_TRUE(control->Send(server, "`G1150 pts.`S1+0.05"));
    EXPECT_TRUE(control->Send(server, ""));
    EXPECT_EQ(peer.readWithin(5000), "`G1150 pts.`S1+0.05``");
}

// However the text is cut in transit, the receiver gets whole messages; an
// arrival that ends with a back-quote is handed out as it is.
TEST_F(Loopback, MarkedAndUnmarkedArrivalsYieldWholeMessages) {
    RawPeer peer(port);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int server = events.accepted[0];
    const auto arrived = [&](std::size_t n) {
        return spinUntil([&] { return events.messages[server].size() >= n; });
    };
    peer.write("`QO`");
    ASSERT_TRUE(arrived(1));
    // Split inside a message: the first part waits for the rest.
    peer.write("`A:2,");
    peer.readWithin(50);  // gives the control time to see the half alone
    peer.write("1234``RR7`");
    ASSERT_TRUE(arrived(3));
    // A peer that never marks its texts: its last message still comes, whole.
    peer.write("`TO`GO");
    ASSERT_TRUE(arrived(5));
    EXPECT_EQ(events.messages[server],
              (std::vector<std::string>{"QO", "A:2,1234", "RR7", "TO", "GO"}));
    for (const std::string& arrival : events.arrivals[server]) {
        EXPECT_NE(arrival.find_first_not_of('`'), std::string::npos) << "an arrival of nothing";
    }
}

// A peer that closes its texts and pauses inside one (a busy sender, a segment
// sent again) still gives the whole message, however long the pause: cut at the
// pause, the score "S4...秒" became two messages.
TEST_F(Loopback, APauseInsideAMarkedPeersTextDoesNotCutIt) {
    RawPeer peer(port);
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int server = events.accepted[0];
    peer.write("`QO``S4+0.00\x95");
    ASSERT_TRUE(spinUntil([&] { return events.messages[server].size() >= 1; }));
    // Eight times the 30 ms a peer that does not mark its texts is given.
    EXPECT_FALSE(spinUntil([&] { return events.messages[server].size() >= 2; },
                           240));
    peer.write("b`");
    ASSERT_TRUE(spinUntil([&] { return events.messages[server].size() >= 2; }));
    EXPECT_EQ(events.messages[server], (std::vector<std::string>{"QO", "S4+0.00\x95"
                                                                       "b"}));
}

// A program that takes long over what arrived (a big batch on a busy machine)
// has not heard the peer fall silent meanwhile: a piece held over that time is
// not handed out cut, whether its rest waits unread by then or comes soon after
// the program is ready again. Cut, the rest of a chat's line read as a message
// of its own, and the chat dropped the batch behind it.
TEST_F(Loopback, TimeSpentOnAnArrivalIsNoSilenceOfThePeer) {
    enum class Busy { Working, LoopWithoutSockets };
    struct Case {
        const char* name;
        std::string first;  // ends inside a message
        Busy busy;          // what the program does with the first arrival
        int busyMs;
        bool restWhileBusy;  // else the peer sends the rest pauseMs after the program is ready
        int pauseMs;
    };
    // The quiet a peer that marks its texts gets is a second; another, 30 ms.
    const Case cases[] = {
        {"marked, the rest soon after", "`QO``S4+0.00\x95", Busy::Working, 1200, false, 300},
        {"unmarked, the rest unread in the kernel", "`QO`S4+0.00\x95", Busy::LoopWithoutSockets,
         300, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Slow : Recorder {
            std::function<void()> onFirst;
            void OnDataArrival(int handle) override {
                Recorder::OnDataArrival(handle);
                if (auto first = std::exchange(onFirst, nullptr))
                    first();
            }
        } slow;
        slow.control = control.get();
        control->setEvents(&slow);
        RawPeer peer(port);
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(spinUntil([&] { return slow.connected.size() == 1; }));
        const int server = slow.accepted[0];
        bool handled = false;
        slow.onFirst = [&] {
            if (c.restWhileBusy)
                peer.write("b`");
            QElapsedTimer clock;
            clock.start();
            // Working through a batch, or waiting in a loop that leaves the
            // sockets alone (as a wait for the clipboard does).
            while (clock.elapsed() < c.busyMs) {
                if (c.busy == Busy::Working)
                    QThread::msleep(10);
                else
                    QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers, 10);
            }
            handled = true;
        };
        peer.write(c.first);
        ASSERT_TRUE(spinUntil([&] { return handled; }));
        if (!c.restWhileBusy) {
            EXPECT_FALSE(spinUntil([&] { return slow.messages[server].size() >= 2; }, c.pauseMs));
            peer.write("b`");
        }
        ASSERT_TRUE(spinUntil([&] { return slow.messages[server].size() >= 2; }));
        EXPECT_EQ(slow.messages[server], (std::vector<std::string>{"QO",
                                                                   "S4+0.00\x95"
                                                                   "b"}));
        control->Close(server);
        control->setEvents(&events);
    }
}

// What the peer sent before it went away comes before the end is reported.
TEST_F(Loopback, TextBeforeTheEndOfAConnectionIsDeliveredFirst) {
    std::vector<std::string> order;
    struct Ordered : Recorder {
        std::vector<std::string>* order = nullptr;
        void OnDataArrival(int handle) override {
            Recorder::OnDataArrival(handle);
            order->push_back("data");
        }
        void OnError(int handle, int code) override {
            Recorder::OnError(handle, code);
            order->push_back("error");
        }
    } ordered;
    ordered.control = control.get();
    ordered.order = &order;
    control->setEvents(&ordered);
    {
        RawPeer peer(port);
        ASSERT_TRUE(spinUntil([&] { return ordered.connected.size() == 1; }));
        peer.write("`M:hello`M:ken left");
    }
    ASSERT_TRUE(spinUntil([&] { return !ordered.errors.empty(); }));
    const int server = ordered.accepted[0];
    EXPECT_EQ(ordered.messages[server], (std::vector<std::string>{"M:hello", "M:ken left"}));
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "error");
    EXPECT_EQ(std::count(order.begin(), order.end(), "error"), 1);
    control->setEvents(&events);
}

// A program that sends, closes and ends at once: everything it sent still
// reaches the peer, even what the kernel could not take before the end, and
// what a class's table sent on the connection's lane from its own thread.
TEST_F(Loopback, TextSentJustBeforeTheProgramEndsIsNotLost) {
    RawPeer peer(port, 4096);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int server = events.accepted[0];
    const std::shared_ptr<SendLane> lane = control->OpenLane(server);
    ASSERT_TRUE(lane);
    peer.write("`QO`unread by the control");
    const std::size_t kernelTakes = kernelTakesForSlowPeer();
    ASSERT_GT(kernelTakes, 0u);
    std::string expected;
    const auto message = [&] {
        const std::string text = "`M:" + std::to_string(expected.size()) + std::string(1000, 'x');
        expected += text + "`";
        return text;
    };
    // More than the kernel takes while the peer waits: the rest is still in
    // our buffer when the lane's text follows, and both are at the close.
    while (expected.size() < kernelTakes + 128 * 1024)
        ASSERT_TRUE(control->Send(server, message()));
    std::thread([&] {
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(lane->Send(message()));
    }).join();
    std::string received;
    std::thread reader([&] { received = peer.readToEnd(); });
    control->Close(server);
    control.reset();
    reader.join();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// A peer that never reads must not make us keep without bound what we send it:
// past the limit it is cut off like a lost connection, and others go on. The
// same holds for a peer that a class's table sends to on its lane.
TEST_F(Loopback, PeerThatNeverReadsIsCutOffAtTheLimit) {
    RawPeer sleeper(port, 4096);
    RawPeer laneSleeper(port, 4096);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 2; }));
    const int quiet = events.accepted[0];
    const int quietOnALane = events.accepted[1];
    auto reader = rawPeer();
    const int other = events.accepted[2];
    const std::shared_ptr<SendLane> lane = control->OpenLane(quietOnALane);
    ASSERT_TRUE(lane);
    const std::string line = "`M:" + std::string(1000, 'x');
    // The kernel takes what it can before anything waits with us: its send
    // buffer grows up to the largest tcp_wmem allows. Past that and our own
    // limit of 1 MiB, the peer must have been cut off.
    std::size_t kernelTakes = 4 << 20;
    if (std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem"); wmem) {
        std::size_t least = 0, initial = 0, most = 0;
        if (wmem >> least >> initial >> most)
            kernelTakes = most;
    }
    const int limit = static_cast<int>((kernelTakes + (2u << 20)) / line.size());
    int sends = 0;
    while (control->Send(quiet, line) && sends < limit) {
        ++sends;
        control->Send(other, "`QO");
    }
    EXPECT_LT(sends, limit) << "a peer that never reads was never cut off";
    int laneSends = 0;
    std::thread([&] {
        while (lane->Send(line) && laneSends < limit)
            ++laneSends;
    }).join();
    EXPECT_LT(laneSends, limit) << "a peer that never reads was never cut off on its lane";
    ASSERT_TRUE(spinUntil([&] { return events.errors.size() == 2; }));
    EXPECT_EQ(events.errors, (std::vector<int>{quiet, quietOnALane}));
    EXPECT_FALSE(lane->Send(line));
    EXPECT_EQ(control->GetState(other), SocketControl::kConnected);
    EXPECT_TRUE(control->Send(other, "`RF"));
    control->Close(quiet);
    control->Close(quietOnALane);
}

// A peer that reads slowly: what the kernel does not take at once waits in
// our own buffer, and every later message waits behind it, so the peer reads
// each message whole and in order when it catches up.
TEST_F(Loopback, TextTheKernelCannotTakeAtOnceFollowsInOrder) {
    RawPeer slow(port, 4096);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int handle = events.accepted[0];
    // An eighth of a megabyte more than the kernel takes waits in our buffer,
    // well below the limit a peer is cut off at.
    const std::size_t kernelTakes = kernelTakesForSlowPeer();
    ASSERT_GT(kernelTakes, 0u);
    std::vector<std::string> sent;
    std::size_t bytes = 0;
    for (int i = 0; bytes < kernelTakes + 128 * 1024; ++i) {
        sent.push_back("M:" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 1500), 'y'));
        bytes += sent.back().size() + 1;
        ASSERT_TRUE(control->Send(handle, "`" + sent.back()));
    }
    EXPECT_EQ(wire::Cut(slow.readAtLeast(bytes)), sent);
    EXPECT_TRUE(events.errors.empty());
}

// A class's table sends on its pupils' connections from its own thread. What
// it sends keeps its order with what waits for a slow reader and with what the
// control's own thread sends, before and after.
TEST_F(Loopback, ALanesTextKeepsItsPlaceAmongEverythingSentOnTheConnection) {
    RawPeer slow(port, 4096);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int handle = events.accepted[0];
    const std::shared_ptr<SendLane> lane = control->OpenLane(handle);
    ASSERT_TRUE(lane);
    const std::size_t kernelTakes = kernelTakesForSlowPeer();
    ASSERT_GT(kernelTakes, 0u);
    std::vector<std::string> sent;
    std::size_t bytes = 0;
    const auto message = [&](const std::string& kind) {
        sent.push_back("M:" + kind + std::to_string(sent.size()) +
                       std::string(sent.size() % 1500, 'y'));
        bytes += sent.back().size() + 1;
        return "`" + sent.back();
    };
    // More than the kernel takes: the rest waits behind, for the control's thread.
    std::thread([&] {
        while (bytes < kernelTakes + 64 * 1024)
            ASSERT_TRUE(lane->Send(message("lane")));
    }).join();
    // The control's own, before its loop has passed on what waits.
    ASSERT_TRUE(control->Send(handle, message("own")));
    std::thread([&] {
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(lane->Send(message("lane")));
    }).join();
    EXPECT_EQ(wire::Cut(slow.readAtLeast(bytes)), sent);
    EXPECT_TRUE(events.errors.empty());
}

// A lane belongs to one connection: once it is closed or lost, the lane sends
// nothing, and never into the next connection that takes its handle.
TEST_F(Loopback, ALaneEndsWithItsConnection) {
    auto first = std::make_unique<RawPeer>(port);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 1; }));
    const int handle = events.accepted[0];
    const std::shared_ptr<SendLane> lane = control->OpenLane(handle);
    ASSERT_TRUE(lane);
    EXPECT_TRUE(lane->Send("`M:one"));
    EXPECT_TRUE(control->Close(handle));
    EXPECT_FALSE(lane->Send("`M:after the close"));
    EXPECT_EQ(first->readToEnd(), "`M:one`");

    auto second = std::make_unique<RawPeer>(port);
    ASSERT_TRUE(spinUntil([&] { return events.connected.size() == 2; }));
    ASSERT_EQ(events.accepted[1], handle) << "the next connection takes the freed number";
    EXPECT_FALSE(lane->Send("`M:not yours"));
    ASSERT_TRUE(control->Send(handle, "`M:yours"));
    EXPECT_EQ(wire::Cut(second->readAtLeast(8)), std::vector<std::string>{"M:yours"});

    const std::shared_ptr<SendLane> secondLane = control->OpenLane(handle);
    ASSERT_TRUE(secondLane);
    EXPECT_NE(secondLane, lane);
    second.reset();
    ASSERT_TRUE(spinUntil([&] { return !events.errors.empty(); }));
    EXPECT_FALSE(secondLane->Send("`M:to nobody"));
}

TEST_F(Loopback, PeerSendingAnEndlessPieceIsCutOff) {
    auto peer = rawPeer();
    int server = events.accepted[0];
    peer->write("`M:" + QByteArray(64 * 1024 + 16, 'z'));
    peer->flush();
    ASSERT_TRUE(spinUntil([&] { return !events.errors.empty(); }));
    EXPECT_EQ(events.errors[0], server);
    EXPECT_TRUE(spinUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(control->Close(server));
}

TEST_F(Loopback, APortInUseIsRefusedWithTheReason) {
    EXPECT_EQ(control->Listen(port), -1);
    EXPECT_NE(control->ListenError().find("in use"), std::string::npos) << control->ListenError();
    control->Close(listener);
    listener = control->Listen(port);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(control->ListenError(), "");
}

TEST_F(Loopback, ConnectionRefusedIsAnError) {
    control->Close(listener);
    int client = control->Connect("127.0.0.1", port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(spinUntil([&] { return !events.errors.empty(); }));
    EXPECT_EQ(events.errors[0], client);
    EXPECT_TRUE(events.connected.empty());
}

namespace {

// Connections of this machine still being made to the port (SYN sent).
int connectionsBeingMadeTo(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            char remote[64] = {};
            unsigned state = 0;
            if (std::sscanf(line.c_str(), "%*d: %*s %63s %x", remote, &state) != 2)
                continue;
            const char* colon = std::strrchr(remote, ':');
            if (colon && state == 2 && std::strtol(colon + 1, nullptr, 16) == port)
                ++count;
        }
    }
    return count;
}

}  // namespace

// A host that does not answer: closing the handle gives the attempt up at
// once, rather than leaving it to go on in the background until it connects.
TEST_F(Loopback, ClosingAConnectionStillBeingMadeGivesItUp) {
    // A listener whose queue is full: the kernel drops further SYNs.
    const int full = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(full, reinterpret_cast<sockaddr*>(&address), &length);
    const int fullPort = ntohs(address.sin_port);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const int client = control->Connect("127.0.0.1", fullPort);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(spinUntil([&] { return connectionsBeingMadeTo(fullPort) == 1; }));
    EXPECT_TRUE(control->Close(client));
    EXPECT_TRUE(spinUntil([&] { return connectionsBeingMadeTo(fullPort) == 0; }));
    EXPECT_TRUE(events.connected.empty());
    EXPECT_TRUE(events.errors.empty());
    ::close(filler);
    ::close(full);
}

TEST(Loader, MissingModuleIsReportedClearly) {
    const testsupport::ScratchFolder dir("no_control");
    std::string saved = std::getenv("NUMORA_SYSTEM_DIR") ? std::getenv("NUMORA_SYSTEM_DIR") : "";
    setenv("NUMORA_SYSTEM_DIR", dir.path().c_str(), 1);
    std::string error;
    auto control = loadSocketControl(&error);
    setenv("NUMORA_SYSTEM_DIR", saved.c_str(), 1);
    EXPECT_FALSE(control);
    EXPECT_NE(error.find("socketc.ocx"), std::string::npos);
    EXPECT_NE(error.find("インストール"), std::string::npos);
}

TEST(Loader, AModuleOfAnotherInterfaceRevisionIsRefused) {
    std::string saved = std::getenv("NUMORA_SYSTEM_DIR") ? std::getenv("NUMORA_SYSTEM_DIR") : "";
    setenv("NUMORA_SYSTEM_DIR", NUMORA_OLD_CONTROL_DIR, 1);
    std::string error;
    auto control = loadSocketControl(&error);
    setenv("NUMORA_SYSTEM_DIR", saved.c_str(), 1);
    EXPECT_FALSE(control);
    EXPECT_NE(error.find("別の版"), std::string::npos) << error;
    EXPECT_NE(error.find("インストール"), std::string::npos) << error;
}

int main(int argc, char** argv) {
    // The programs load the module from the system directory; here that is
    // the freshly built distribution tree.
    if (const char* dist = std::getenv("NUMORA_DIST_DIR")) {
        setenv("NUMORA_SYSTEM_DIR", (std::string(dist) + "/bin").c_str(), 1);
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
