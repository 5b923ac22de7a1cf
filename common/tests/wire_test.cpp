#include <gtest/gtest.h>

#include "numora/text.h"
#include "numora/wire.h"

using namespace numora::wire;
using numora::text::literal;

namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
};

}  // namespace

TEST(Wire, EscapeTable) {
    const std::string yen = "\x81\x8F";
    const EscapeCase cases[] = {
        {"plain text passes", "M:hello", "M:hello"},
        {"back-quote becomes the escape", "M:a`b", "M:a\revquartb"},
        {"back-quotes in a row", "``", "\revquart\revquart"},
        // A literal escape sequence becomes the substitute, and is not turned into a back-quote.
        {"literal escape is substituted first", "x\revquart`", "x" + yen + "revquart\revquart"},
        {"backslash + revquart is ordinary text", "a\\revquart", "a\\revquart"},
        {"a literal escape with no back-quote is substituted too", "x\revquart\r", "x" + yen + "revquart\r"},
        {"tilde keeps its 0x60 byte only as the escape", literal("～"), "\x81\revquart"},
        // A CR that starts no escape sequence, right against one and a back-quote.
        {"CRs, escapes and back-quotes side by side", "\r\revquart`\rrevquar`\r",
         "\r" + yen + "revquart\revquart\rrevquar\revquart\r"},
        {"a cut-off escape at the end stays as it is", "a\revquar", "a\revquar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Escape(c.text), c.escaped);
    }
}

TEST(Wire, EscapeRoundTripsCp932WithBackQuoteBytes) {
    // Every receiver cuts at raw back-quotes first, then unescapes; "～" must survive.
    const std::string text = "M:" + literal("波～線`です～");
    const std::string onWire = "`" + Escape(text);
    auto pieces = Cut(onWire);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(Unescape(pieces[0]), text);
}

TEST(Wire, SubstituteIsNotUndone) {
    const std::string text = "M:a\revquartb";
    EXPECT_EQ(Unescape(Escape(text)), "M:a\x81\x8Frevquartb");
}

TEST(Wire, CutSkipsEmptyPieces) {
    EXPECT_EQ(Cut("`QO`A:1,523"), (std::vector<std::string>{"QO", "A:1,523"}));
    EXPECT_EQ(Cut("``GO```"), (std::vector<std::string>{"GO"}));
    EXPECT_EQ(Cut("lead`X"), (std::vector<std::string>{"lead", "X"}));
    EXPECT_TRUE(Cut("").empty());
    EXPECT_TRUE(Cut("```").empty());
}

TEST(Wire, SplitMessage) {
    struct Case {
        std::string piece, code, payload;
    } cases[] = {
        {"A:1,523", "A:", "1,523"},
        {"QO", "QO", ""},
        {"X", "X", ""},  // a one-byte piece has a one-byte code
        {"PI0 ken ji", "PI", "0 ken ji"},
    };
    for (const auto& c : cases) {
        auto m = splitMessage(c.piece);
        EXPECT_EQ(m.code, c.code) << c.piece;
        EXPECT_EQ(m.payload, c.payload) << c.piece;
    }
}

TEST(Wire, HandshakeFields) {
    struct Case {
        const char* payload;
        const char* name;
        const char* version;
    } cases[] = {
        {"/taro/1.65", "taro", "1.65"},
        {"/taro", "taro", ""},
        {"//1.65", "1.65", ""},  // empty name field: the version is read as the name
        {"", "", ""},
        {"/a b/1.65/extra", "a b", "1.65"},
    };
    for (const auto& c : cases) {
        auto h = readHandshake(c.payload);
        EXPECT_EQ(h.name, c.name) << c.payload;
        EXPECT_EQ(h.version, c.version) << c.payload;
    }
}

TEST(Wire, NameWithBackQuoteBreaksTheHandshake) {
    // A game window sends its name unescaped: the handshake is cut at the back-quote.
    auto pieces = Cut("`CG/ta`ro/1.65");
    ASSERT_EQ(pieces.size(), 2u);
    auto h = readHandshake(splitMessage(pieces[0]).payload);
    EXPECT_EQ(h.name, "ta");
    EXPECT_EQ(h.version, "");
}
