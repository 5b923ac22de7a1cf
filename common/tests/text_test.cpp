#include <gtest/gtest.h>

#include <clocale>

#include "numora/text.h"

using namespace numora::text;

TEST(Text, ConvertsJapaneseBothWays) {
    auto sj = toCp932("出題レベル：１～５");
    ASSERT_TRUE(sj);
    // "～" is 0x81 0x60 in CP932: its second byte is a back-quote.
    EXPECT_NE(sj->find("\x81\x60"), std::string::npos);
    EXPECT_EQ(toUtf8(*sj), "出題レベル：１～５");
}

TEST(Text, ReportsCharacterOutsideCp932) {
    std::string bad;
    EXPECT_FALSE(toCp932("ok 😀 no", &bad));
    EXPECT_EQ(bad, "😀");
    EXPECT_FALSE(cp932Length("한글"));
}

TEST(Text, LengthCountsCp932Bytes) {
    EXPECT_EQ(cp932Length("abc"), 3u);
    EXPECT_EQ(cp932Length("たろう"), 6u);
    EXPECT_EQ(cp932Length("ﾀﾛｳ"), 3u);  // half-width katakana are one byte
}

TEST(Text, TruncateNeverSplitsACharacter) {
    std::string name = literal("ab太郎");
    EXPECT_EQ(truncateCp932(name, 6), name);
    EXPECT_EQ(truncateCp932(name, 5), literal("ab太"));
    EXPECT_EQ(truncateCp932(name, 3), "ab");
}

TEST(Text, BrokenCp932ShowsReplacementInsteadOfVanishing) {
    EXPECT_EQ(toUtf8("a\x81"), "a\xEF\xBF\xBD");  // cut after a lead byte
    EXPECT_EQ(toUtf8("a\xA0z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(toUtf8("\x81 x"), "\xEF\xBF\xBD x");  // a blank is never eaten as a trail byte
}

TEST(Text, SjLiteralIsConvertedOnce) {
    const std::string& first = SJ("休み");
    EXPECT_EQ(first, "\x8B\x78\x82\xDD");
    auto twice = [] { return &SJ("休み"); };
    EXPECT_EQ(twice(), twice());
}

TEST(Text, FormatPadsByBytes) {
    // A name of 4 CP932 bytes is padded with 2 blanks to 6, like on the wire.
    EXPECT_EQ(format("[%6s]", literal("太郎").c_str()), "[  " + literal("太郎") + "]");
    EXPECT_EQ(format("%-4.3f|%3g", 1.5, 0.1), "1.500|0.1");
}

TEST(Text, FormatWritesTextsOfAnyLengthWhole) {
    // Texts that fit a line are written once, longer ones twice: the lengths
    // on both sides of that line must come out whole.
    for (std::size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string body(length, 'x');
        EXPECT_EQ(format("%s", body.c_str()), body);
        EXPECT_EQ(format("%s%d", body.c_str(), 7), body + "7");
    }
}

TEST(Text, FormatKeepsTheDecimalPointInAnyLocale) {
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    std::string text = format("%.10g", 2.5);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, "2.5");
}
