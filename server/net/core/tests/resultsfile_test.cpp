#include <gtest/gtest.h>

#include <regex>

#include "numora/scratch.h"
#include "resultsfile.h"

namespace numora::server::results {
namespace {

TEST(ResultsFile, FieldsAreQuotedOnlyWhenTheyNeedIt) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"kibo", "kibo"},
        {"たろう", "たろう"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(field(c.in), c.out) << c.in;
    EXPECT_EQ(record({"1", "a,\"b", ""}), "1,\"a,\"\"b\",\r\n");
}

TEST(ResultsFile, HeaderOnceThenOneGameAfterAnother) {
    const testsupport::ScratchFolder dir("results");
    ASSERT_TRUE(append(dir / "results.csv", {{"g1", "x"}}));
    ASSERT_TRUE(append(dir / "results.csv", {{"g2", "y"}, {"g2", "z"}}));
    EXPECT_EQ(dir.read("results.csv"),
              "\xEF\xBB\xBF" + record(header()) + "g1,x\r\ng2,y\r\ng2,z\r\n");
    // A file that cannot be written reports it and leaves nothing behind.
    EXPECT_FALSE(append(dir / "no" / "such" / "results.csv", {{"g3"}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(ResultsFile, FinishTimeIsIso8601WithTheOffset) {
    EXPECT_TRUE(std::regex_match(isoNow(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
        << isoNow();
}

}  // namespace
}  // namespace numora::server::results
