// The game window's core fed whatever a server might send, in virtual time:
// arrivals of any text, timer ticks, answer presses, the chat and leave
// buttons, a broken connection, and arrivals that come while a message box is
// open or the end-of-game fanfare plays. Nothing may crash or hang, and a window
// that has ended sends nothing and runs no timer.
//
// The input is a list of steps, each one opcode byte and its operands:
//   0 n ...  n bytes arrive from the server
//   1 n ...  one message arrives: a back-quote and the n bytes
//   2 t      time moves on t * 50 ms, firing the timers that come due
//   3 c      a press of answer button c (c % 6 - 1, so -1 and 4 are tried too)
//   4        "Chatを新たに開く"
//   5 y      "退出する", answered Yes when y is odd
//   6        the connection breaks
//   7 n ...  n bytes that arrive while the next message box is open or the
//            fanfare plays
//   8 t      the window is busy for t ms (the clock moves, no timer fires)
//   9 k n .. one message with the k-th code the window knows and n bytes of payload
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "clientfakes.h"
#include "fuzzsupport.h"
#include "gameclient.h"
#include "numora/fakes.h"

using namespace numora;
using namespace numora::client;

namespace {

const char* const kCodes[] = {
    "ED", "PG", "PI", "YI", "SD", "CF", "GS", "Q:", "1A", "2A", "3A", "4A", "RG", "L:",
    "N:", "QD", "1D", "2D", "3D", "4D", "PA", "AW", "NO", "NN", "QT", "R1", "R2", "R3",
    "R4", "P1", "P2", "P3", "P4", "Y1", "Y2", "Y3", "Y4", "B1", "B2", "B3", "B4", "G1",
    "G2", "G3", "G4", "S1", "S2", "S3", "S4", "PP", "GR", "BR", "RY", "RE", "O1", "O2",
    "O3", "O4", "PN", "RF", "RC", "GF", "HE", "YR", "VE", "DF", "WG", "WS", "WC", "SR",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzzing::freshDirectory("client");
    testing::FakeClientPorts fake;
    GameClient client(fake.ports(), dir, 12020);
    if (!client.start(ConnectRequest{"localhost", "ken"}))
        __builtin_trap();
    const int handle = fake.socket.SocketCount() - 1;
    fake.socket.completeConnect(handle);

    // Text armed to arrive inside the next box or fanfare, delivered once.
    std::string pending;
    auto deliverPending = [&] {
        if (pending.empty() || !fake.socket.isOpen(handle))
            return;
        std::string text;
        text.swap(pending);
        fake.socket.deliver(handle, text);
    };
    fake.boxes.whileOpen = [&](const std::string&) { deliverPending(); };

    std::size_t sentAtEnd = 0;
    bool sawEnd = false;
    fuzzing::Input in{data, size};
    int steps = 0;
    while (in.more() && ++steps < 400) {
        switch (in.byte() % 10) {
            case 0: {
                const std::string text = in.text();
                if (fake.socket.isOpen(handle))
                    fake.socket.deliver(handle, text);
                break;
            }
            case 1: {
                const std::string text = "`" + in.text();
                if (fake.socket.isOpen(handle))
                    fake.socket.deliver(handle, text);
                break;
            }
            case 2:
                // Text armed for the fanfare arrives while it plays; then it ends.
                if (fake.sounds.playing)
                    deliverPending();
                fake.time.advance(static_cast<std::uint32_t>(in.byte()) * 50);
                fake.sounds.finish();
                break;
            case 3:
                client.answer(in.byte() % 6 - 1);
                break;
            case 4:
                if (!client.ended())
                    client.openChat();
                break;
            case 5:
                fake.boxes.answers.push_back(in.byte() % 2 == 1);
                client.leave();
                fake.boxes.answers.clear();
                break;
            case 6:
                if (fake.socket.isOpen(handle))
                    fake.socket.dropPeer(handle);
                break;
            case 7:
                pending = in.text();
                break;
            case 8:
                fake.time.sleep(in.byte());
                break;
            case 9: {
                const char* code = kCodes[in.byte() % std::size(kCodes)];
                const std::string text = "`" + std::string(code) + in.text();
                if (fake.socket.isOpen(handle))
                    fake.socket.deliver(handle, text);
                break;
            }
        }
        // The window ends once, and an ended window stays silent.
        NUMORA_FUZZ_CHECK(fake.view.ended <= 1);
        if (client.ended() && !sawEnd) {
            sawEnd = true;
            sentAtEnd = fake.socket.allSent().size();
        }
        if (sawEnd) {
            NUMORA_FUZZ_CHECK(fake.socket.allSent().size() == sentAtEnd);
            for (int id :
                 {timers::kAnswer, timers::kCountdown, timers::kAnimation, timers::kRoulette}) {
                NUMORA_FUZZ_CHECK(!fake.time.isRunning(id));
            }
        }
        NUMORA_FUZZ_CHECK(client.ownRouletteIndex() >= -1 && client.ownRouletteIndex() < 30);
    }
    client.windowDestroyed();
    return 0;
}
