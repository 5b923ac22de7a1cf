// When the big screen's view goes out: never while the game sends a run of
// messages, never more often than its spacing, never later than its hold.
#include <gtest/gtest.h>

#include "spectatorweb.h"

using numora::server::web::SpectatorService;
using numora::server::web::viewWaitNs;

namespace {

constexpr qint64 kMs = 1000000;

struct Case {
    const char* what;
    qint64 quietFor, sinceLastView, heldFor;
    qint64 wait;  // <= 0: now
};

}  // namespace

TEST(ViewPacing, AViewWaitsForTheGameToBeQuietButNeverPastItsHold) {
    const Case cases[] = {
        {"a lone message, long after the last view, waits out the quiet", 0, 1000 * kMs, 0,
         SpectatorService::kQuietMs * kMs},
        {"quiet long enough and the last view old enough: now", 5 * kMs, 1000 * kMs, 5 * kMs, 0},
        {"quiet, but the last view is too young", 5 * kMs, 1 * kMs, 5 * kMs,
         (SpectatorService::kMinBroadcastMs - 1) * kMs},
        {"1 ms waits of the judging keep it waiting", 1 * kMs, 1000 * kMs, 20 * kMs, 1 * kMs},
        {"a run that never ends is shown at the hold", 0, 1000 * kMs,
         SpectatorService::kMaxHoldMs * kMs, 0},
        {"near the hold, only what is left of it", 0, 1000 * kMs,
         (SpectatorService::kMaxHoldMs - 1) * kMs, 1 * kMs},
    };
    for (const Case& c : cases) {
        const qint64 wait = viewWaitNs(c.quietFor, c.sinceLastView, c.heldFor);
        if (c.wait <= 0)
            EXPECT_LE(wait, 0) << c.what;
        else
            EXPECT_EQ(wait, c.wait) << c.what;
    }
}
