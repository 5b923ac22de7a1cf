/*
 * Checks the datagrams by which a server is found, the limiter that holds back repeated replies,
 * and the setting that decides how far a search reaches. Queries and answers are built by the
 * encoders and read back by isQuery and decodeAnswer; answerBytes writes answers by hand, so that
 * the decoder also meets values the encoder would have clamped or cut. The limiter takes the time
 * as an argument, which lets the tests pick exact milliseconds instead of waiting.
 */
#include <gtest/gtest.h>

#include "numora/discovery.h"

using namespace numora::discovery;

namespace {

// For version "1.65" and name "host" the players stand at offset 6, the running flag at 7, the
// version length at 8, the version at 9 to 12, the name length at 13 and the name from 14 on, 18
// bytes in all. Nothing is clamped here, and a length above 255 would wrap in its single byte.
std::string answerBytes(std::uint8_t players, std::uint8_t running, const std::string& version,
                        const std::string& name) {
    // The literal is split because a hex escape swallows all the hex digits that follow it:
    // written as one, "\x01A" would be the single byte 0x1A and the kind byte would be lost.
    std::string out =
        "NMRD\x01"
        "A";
    out += static_cast<char>(players);
    out += static_cast<char>(running);
    out += static_cast<char>(version.size());
    out += version;
    out += static_cast<char>(name.size());
    out += name;
    return out;
}

}  // namespace

TEST(Discovery, QueryIsPaddedAndRecognised) {
    const std::string query = encodeQuery();
    EXPECT_EQ(query.size(), kQuerySize);
    EXPECT_TRUE(isQuery(query));
}

TEST(Discovery, OnlyWellFormedQueriesAreQueries) {
    const std::string good = encodeQuery();
    // Changes one byte of a copy, so a case built with it is refused for that byte alone and not
    // for its length.
    auto with = [&](std::size_t at, char c) {
        std::string q = good;
        q[at] = c;
        return q;
    };
    // The 64 KiB case with a good header is a complete valid query followed by more zeros like its
    // own padding, so only the length can give it away.
    const struct {
        const char* name;
        std::string datagram;
    } cases[] = {
        {"empty", ""},
        {"one byte", "N"},
        {"header only", good.substr(0, 6)},
        {"one byte short", good.substr(0, kQuerySize - 1)},
        {"one byte long", good + '\0'},
        {"64 KiB", std::string(65536, '\0')},
        {"64 KiB behind a good header", good + std::string(65536 - kQuerySize, '\0')},
        {"wrong magic", with(0, 'X')},
        {"wrong protocol version", with(4, '\x02')},
        {"protocol version zero", with(4, '\0')},
        {"an answer's kind", with(5, 'A')},
        {"padding not zero", with(kQuerySize - 1, '\x01')},
        {"an answer", encodeAnswer({"host", "1.65", 1, false})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(isQuery(c.datagram));
    }
}

TEST(Discovery, AnswersRoundTrip) {
    const std::string longName(200, 'n');
    // The two sides differ where the encoder alters a value: a long name is cut, 9 players go out
    // as 4 and -3 as 0. The CP932 bytes 0x5C and 0x60 are a backslash and a back quote in ASCII
    // and must come through untouched.
    const struct {
        const char* name;
        ServerInfo sent;
        ServerInfo received;
    } cases[] = {
        {"waiting", {"alpha", "1.65", 0, false}, {"alpha", "1.65", 0, false}},
        {"full and running", {"beta", "1.65", 4, true}, {"beta", "1.65", 4, true}},
        {"CP932 name with 0x5C and 0x60 bytes",
         {"\x83\x5c\x81\x60", "1.65", 2, false},
         {"\x83\x5c\x81\x60", "1.65", 2, false}},
        {"empty name", {"", "1.65", 1, false}, {"", "1.65", 1, false}},
        {"long name is cut",
         {longName, "1.65", 1, false},
         {longName.substr(0, kMaxNameBytes), "1.65", 1, false}},
        {"players held to the table", {"x", "1.65", 9, false}, {"x", "1.65", 4, false}},
        {"negative players", {"x", "1.65", -3, false}, {"x", "1.65", 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = encodeAnswer(c.sent);
        // An answer is never larger than the query that asked for it, even with the longest name.
        EXPECT_LE(bytes.size(), kQuerySize);
        EXPECT_EQ(decodeAnswer(bytes), c.received);
    }
}

TEST(Discovery, HostileAnswersAreRefused) {
    const std::string good = answerBytes(1, 0, "1.65", "host");
    // Proves the handmade layout valid first; otherwise the refusals below could all come from a
    // mistake in answerBytes.
    ASSERT_TRUE(decodeAnswer(good));
    // The decoder refuses what the encoder would clamp, such as five players. In the case of the
    // name length beyond the datagram, the first 13 bytes end with the version, then 0x20
    // announces 32 name bytes and none follow.
    const struct {
        const char* name;
        std::string datagram;
    } cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 6)},
        {"cut inside the name", good.substr(0, good.size() - 1)},
        {"trailing byte", good + 'x'},
        {"wrong magic", "XMRD" + good.substr(4)},
        {"wrong protocol version", good.substr(0, 4) + '\x02' + good.substr(5)},
        {"a query", encodeQuery()},
        {"five players", answerBytes(5, 0, "1.65", "host")},
        {"running flag 2", answerBytes(1, 2, "1.65", "host")},
        {"empty version", answerBytes(1, 0, "", "host")},
        {"version too long", answerBytes(1, 0, std::string(kMaxVersionBytes + 1, '1'), "h")},
        {"name too long", answerBytes(1, 0, "1.65", std::string(kMaxNameBytes + 1, 'n'))},
        {"name length beyond the datagram",
         answerBytes(1, 0, "1.65", "host").substr(0, 13) + "\x20"},
        {"line break in the name", answerBytes(1, 0, "1.65", "ho\nst")},
        {"NUL in the name", answerBytes(1, 0, "1.65", std::string("ho\0st", 5))},
        {"oversized", good + std::string(kQuerySize, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeAnswer(c.datagram));
    }
}

TEST(Discovery, RateLimiterAnswersAFewPerSecondPerSender) {
    // Three answers per 1000 ms for each sender, with room for 8 senders. The window opens at 100,
    // so 1099 is 999 ms in and still refused, while 1100 is exactly 1000 ms and opens a new one;
    // the refused calls in between do not prolong the wait.
    RateLimiter limiter(3, 1000, 8);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.allow("10.0.0.1", 100));
    EXPECT_FALSE(limiter.allow("10.0.0.1", 500));
    // Another sender has its own allowance.
    EXPECT_TRUE(limiter.allow("10.0.0.2", 500));
    EXPECT_FALSE(limiter.allow("10.0.0.1", 1099));
    EXPECT_TRUE(limiter.allow("10.0.0.1", 1100));
}

TEST(Discovery, RateLimiterSurvivesTheClockWrapping) {
    // Elapsed time has to be an unsigned 32-bit difference: 0x100 - 0xFFFFFF00 gives 0x200. Taking
    // the smaller reading for an earlier time would break here.
    RateLimiter limiter(1, 1000, 8);
    EXPECT_TRUE(limiter.allow("a", 0xFFFFFF00u));
    EXPECT_FALSE(limiter.allow("a", 0x00000100u));  // 512 ms later
    EXPECT_TRUE(limiter.allow("a", 0x00000300u));   // 1024 ms later
}

TEST(Discovery, RateLimiterTableStaysBounded) {
    RateLimiter limiter(4, 1000, 16);
    // A flood of forged senders fills the table, then gets nothing.
    for (int i = 0; i < 10000; ++i)
        limiter.allow("forged" + std::to_string(i), 5);
    // Each forged name asked once, well under its allowance of 4, so it is the 16 places and not
    // the rate that stop the rest. The newcomer is refused at 500 because the windows opened at 5
    // still run until 1005.
    EXPECT_EQ(limiter.senders(), 16u);
    EXPECT_FALSE(limiter.allow("newcomer", 500));
    // Once the flood's window has passed, its entries make room again.
    EXPECT_TRUE(limiter.allow("newcomer", 1005));
    EXPECT_LE(limiter.senders(), 16u);
}

TEST(Discovery, TheSettingNamesOffAndLoopbackExactlyAndAnythingElseSearchesTheNetwork) {
    const struct {
        const char* value;
        Reach reach;
    } cases[] = {
        {nullptr, Reach::Network},      // not set
        {"", Reach::Network},           // set empty
        {"off", Reach::Off},            //
        {"loopback", Reach::Loopback},  //
        {"network", Reach::Network},    // no such value
        {"Off", Reach::Network},        // the values are lower case
        {"loopback ", Reach::Network},  // and exact
        {"offline", Reach::Network},    //
    };
    for (const auto& c : cases)
        EXPECT_EQ(reachFromSetting(c.value), c.reach) << (c.value ? c.value : "(unset)");
}
