#include <gtest/gtest.h>

#include "numora/fakes.h"

using namespace numora;
using namespace numora::fakes;

namespace {

// Stores the clock as read inside the callback, so time must be set before the first timer fires.
struct Recorder : TimerEvents {
    std::vector<std::pair<int, std::uint32_t>> fired;
    VirtualTime* time = nullptr;
    void onTimer(int id) override { fired.emplace_back(id, time->now()); }
};

}  // namespace

TEST(VirtualTime, TimersFireInOrderAndRepeat) {
    VirtualTime time(0);
    Recorder rec;
    rec.time = &time;
    time.setEvents(&rec);
    time.setTimer(1, 5000);
    time.setTimer(11, 1200);
    time.advance(5000);
    // Timer 11 fires at each multiple of 1200 up to 4800, its next turn being 6000. The times also
    // show that the clock steps to each due moment: a jump straight to the end would record 5000
    // for all.
    EXPECT_EQ(rec.fired, (std::vector<std::pair<int, std::uint32_t>>{
                             {11, 1200}, {11, 2400}, {11, 3600}, {11, 4800}, {1, 5000}}));
    time.killTimer(11);
    rec.fired.clear();
    time.advance(5000);
    EXPECT_EQ(rec.fired, (std::vector<std::pair<int, std::uint32_t>>{{1, 10000}}));
}

TEST(VirtualTime, ClockWrapsAt32Bits) {
    VirtualTime time(0xFFFFFF00u);
    Recorder rec;
    rec.time = &time;
    time.setEvents(&rec);
    time.setTimer(1, 0x200);
    time.advance(0x200);
    ASSERT_EQ(rec.fired.size(), 1u);
    // 0xFFFFFF00 + 0x200 wraps to 0x100, and the timer must still fire once, at its due time.
    EXPECT_EQ(rec.fired[0].second, 0x100u);
    time.sleep(1);
    EXPECT_EQ(time.now() - 0xFFFFFF00u, 0x201u);
}

TEST(FakeSocketControl, RecordsSendsAndDeliversArrivals) {
    struct Events : SocketEvents {
        FakeSocketControl* control;
        std::vector<std::string> log;
        void OnAccept(int, int h) override { log.push_back("accept " + std::to_string(h)); }
        void OnConnect(int h) override { log.push_back("connect " + std::to_string(h)); }
        void OnDataArrival(int h) override { log.push_back("data " + control->GetData(h)); }
        void OnError(int h, int) override { log.push_back("error " + std::to_string(h)); }
    } events;
    FakeSocketControl control;
    events.control = &control;
    control.setEvents(&events);
    ASSERT_EQ(control.Listen(12020), 0);
    int peer = control.acceptPeer();
    EXPECT_EQ(peer, 1);
    EXPECT_EQ(control.SocketCount(), 2);
    control.deliver(peer, "`QO`A:1,20");
    // The "\r" in this literal is a carriage return that begins the escape sequence for a back
    // quote. takeMessages has to cut at back quotes before it undoes the escape, or "M:a`b" would
    // fall into two messages.
    control.Send(peer, "`PA0`M:a\revquartb");
    EXPECT_EQ(control.takeMessages(peer), (std::vector<std::string>{"PA0", "M:a`b"}));
    control.dropPeer(peer);
    EXPECT_EQ(events.log, (std::vector<std::string>{"accept 1", "connect 1", "data `QO`A:1,20",
                                                    "error 1"}));
    // A dropped peer only reports an error; its handle stays open until Close, which succeeds
    // once.
    EXPECT_TRUE(control.Close(peer));
    EXPECT_FALSE(control.Close(peer));
}
