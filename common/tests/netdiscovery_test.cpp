// Discovery over real loopback UDP: the server's responder and the client's
// browser. Every wait is bounded and ends as soon as its condition holds.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>
#include <functional>
#include <optional>

#include "numora/fakes.h"
#include "numora/netdiscovery.h"
#include "numora/spin.h"

using namespace numora;
using namespace numora::discovery;

namespace {

using numora::testsupport::spinUntil;

class DiscoveryOverLoopback : public ::testing::Test {
  protected:
    void SetUp() override {
        // Bound to loopback like every responder of the tests: nothing from the
        // network is answered.
        ASSERT_TRUE(responder.start(0, Reach::Loopback));
        port = responder.port();
        ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
    }

    void sendRaw(const std::string& bytes) {
        peer.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), QHostAddress::LocalHost,
                           port);
    }
    void sendMarker() {
        const std::string query = encodeQuery();
        marker.writeDatagram(query.data(), static_cast<qint64>(query.size()),
                             QHostAddress::LocalHost, port);
    }
    // Reads what has come back to the peer, waiting until `count` datagrams are in.
    bool receive(std::size_t count) {
        return spinUntil([&] {
            while (peer.hasPendingDatagrams())
                answers.push_back(peer.receiveDatagram().data().toStdString());
            return answers.size() >= count;
        });
    }

    fakes::VirtualTime time;
    ServerInfo info{"host-a", "1.65", 2, false};
    DiscoveryResponder responder{time, [this] { return info; }};
    quint16 port = 0;
    QUdpSocket peer;
    QUdpSocket marker;
    std::vector<std::string> answers;
};

TEST_F(DiscoveryOverLoopback, BrowserFindsTheServerInItsFirstRound) {
    DiscoveryBrowser browser(port, Reach::Loopback);
    // Found on loopback, or under one of the machine's own addresses when it
    // also answered there.
    auto ours = [&]() -> std::optional<FoundServer> {
        for (const FoundServer& found : browser.servers())
            if (found.info.name == info.name)
                return found;
        return std::nullopt;
    };
    // One round only: the timer's next round would come a second later.
    browser.query();
    ASSERT_TRUE(spinUntil([&] { return ours().has_value(); }));
    EXPECT_EQ(ours()->info, info);
    EXPECT_EQ(browser.servers().size(), 1u) << "one entry per server";
    const QHostAddress address(ours()->address);
    EXPECT_TRUE(address.isLoopback() || QNetworkInterface::allAddresses().contains(address));

    // The next rounds carry the server's new state.
    info.players = 4;
    info.running = true;
    browser.query();
    ASSERT_TRUE(spinUntil([&] { return ours() && ours()->info.running; }));
    EXPECT_EQ(ours()->info.players, 4);
}

TEST_F(DiscoveryOverLoopback, BadDatagramsGetNoAnswerAndGoodOnesStillDo) {
    std::string wrongVersion = encodeQuery();
    wrongVersion[4] = 2;
    std::string wrongMagic = encodeQuery();
    wrongMagic[0] = 'X';
    const std::string bad[] = {
        "",
        "N",
        std::string(65507, '\0'),  // the largest datagram UDP carries
        encodeQuery() + std::string(65507 - kQuerySize, '\0'),
        wrongMagic,
        wrongVersion,
        encodeQuery().substr(0, kQuerySize - 1),
        encodeAnswer(info),
    };
    for (const std::string& datagram : bad)
        sendRaw(datagram);
    // A good query from another address is read after all of them: once it is
    // answered, any answer to the bad ones would be in already.
    ASSERT_TRUE(marker.bind(QHostAddress("127.0.0.2"), 0));
    sendMarker();
    ASSERT_TRUE(spinUntil([&] { return marker.hasPendingDatagrams(); }));
    EXPECT_EQ(marker.receiveDatagram().data().toStdString(), encodeAnswer(info));
    QCoreApplication::processEvents();
    EXPECT_FALSE(peer.hasPendingDatagrams());

    // The sender of the garbage is still answered when it asks properly.
    sendRaw(encodeQuery());
    ASSERT_TRUE(receive(1));
    EXPECT_EQ(answers[0], encodeAnswer(info));
    EXPECT_LE(answers[0].size(), kQuerySize);
}

TEST_F(DiscoveryOverLoopback, ASenderIsAnsweredAFewTimesPerSecond) {
    for (int i = 0; i < 10; ++i)
        sendRaw(encodeQuery());
    // A marker from another sender address shows when all ten have been read.
    ASSERT_TRUE(marker.bind(QHostAddress("127.0.0.2"), 0));
    sendMarker();
    ASSERT_TRUE(spinUntil([&] { return marker.hasPendingDatagrams(); }));
    ASSERT_TRUE(receive(4));
    QCoreApplication::processEvents();
    while (peer.hasPendingDatagrams())
        answers.push_back(peer.receiveDatagram().data().toStdString());
    EXPECT_EQ(answers.size(), 4u);

    time.advance(1000);
    sendRaw(encodeQuery());
    ASSERT_TRUE(receive(5));
}

TEST_F(DiscoveryOverLoopback, ASecondServerOnTheMachineSharesThePort) {
    DiscoveryResponder second(time, [] { return ServerInfo{"host-b", "1.65", 0, false}; });
    EXPECT_TRUE(second.start(port, Reach::Loopback));
}

TEST_F(DiscoveryOverLoopback, OnLoopbackTheResponderListensOn127001Only) {
    EXPECT_EQ(responder.address(), QHostAddress(QHostAddress::LocalHost));
    DiscoveryResponder off(time, [] { return ServerInfo{"host-b", "1.65", 0, false}; });
    EXPECT_FALSE(off.start(port, Reach::Off));
    EXPECT_FALSE(off.active());
}

TEST(DiscoveryTargets, EachReachQueriesWhereItMayAndNowhereElse) {
    const auto ip = [](const char* text) {
        return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
    };
    const std::vector<LocalAddress> machine{
        {ip("127.0.0.1"), 0, true},
        {ip("192.0.2.2"), ip("192.0.2.255"), false},
        {ip("10.1.0.7"), ip("10.1.255.255"), false},
    };
    const std::vector<QHostAddress> extra{QHostAddress("127.0.0.3"), QHostAddress("198.51.100.9")};
    const struct {
        const char* name;
        Reach reach;
        std::vector<LocalAddress> local;
        std::vector<QHostAddress> extra;
        std::set<quint32> targets;
    } cases[] = {
        {"network",
         Reach::Network,
         machine,
         {},
         {ip("127.0.0.1"), ip("255.255.255.255"), ip("192.0.2.255"), ip("10.1.255.255")}},
        {"network with extra targets",
         Reach::Network,
         machine,
         extra,
         {ip("127.0.0.1"), ip("255.255.255.255"), ip("192.0.2.255"), ip("10.1.255.255"),
          ip("127.0.0.3"), ip("198.51.100.9")}},
        {"network without interfaces",
         Reach::Network,
         {},
         {},
         {ip("127.0.0.1"), ip("255.255.255.255")}},
        {"loopback", Reach::Loopback, machine, {}, {ip("127.0.0.1")}},
        {"loopback keeps loopback targets only",
         Reach::Loopback,
         machine,
         extra,
         {ip("127.0.0.1"), ip("127.0.0.3")}},
        {"off", Reach::Off, machine, extra, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(queryTargets(c.reach, c.local, c.extra), c.targets) << c.name;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
