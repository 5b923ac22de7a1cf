/*
 * Checks that a keystroke noted in a file counts as typing for a limited time, and that unreadable
 * contents count as none.
 */
#include <gtest/gtest.h>

#include "numora/scratch.h"
#include "numora/typingmark.h"

namespace numora::typingmark {
namespace {

TEST(TypingMark, ALineIsBeingTypedForTwoSecondsAfterItsLastKeystroke) {
    testsupport::ScratchFolder dir{"typingmark"};
    EXPECT_FALSE(typing(dir.path(), 5000)) << "nothing noted yet";
    record(dir.path(), 1000);
    const struct {
        std::int64_t now;
        bool typing;
    } cases[] = {{1000, true}, {2999, true}, {3000, false}, {999, false}, {100000, false}};
    // A note at 1000 holds through 2999 and has ended at 3000. A clock behind the note, 999, is
    // not typing either.
    for (const auto& c : cases)
        EXPECT_EQ(typing(dir.path(), c.now), c.typing) << c.now;

    record(dir.path(), 4000);
    EXPECT_TRUE(typing(dir.path(), 4500)) << "a later keystroke replaces the earlier";
    EXPECT_EQ(dir.read(kFileName), "4000\n");
    clear(dir.path());
    EXPECT_FALSE(typing(dir.path(), 4500));
}

TEST(TypingMark, AFileOfAnythingElseIsNoTyping) {
    testsupport::ScratchFolder dir{"typingmark"};
    // "1000x" would pass at time 1000 if only its leading digits were read.
    for (const char* content : {"", "x", "1000x\n", "-", "99999999999999999999999\n"}) {
        dir.write(kFileName, content);
        EXPECT_FALSE(typing(dir.path(), 1000)) << content;
    }
}

}  // namespace
}  // namespace numora::typingmark
