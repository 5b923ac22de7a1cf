// The chat window's core fed whatever a server might relay: arrivals of any
// text, typed lines of any bytes, failing sends, a broken connection, and
// arrivals that come while a message box is open. Nothing may crash, the log
// box and the core's copy of it stay alike, and log files stay in the window's
// own folder.
//
// The input is a list of steps, each one opcode byte and its operands:
//   0 n ...  n bytes arrive from the server
//   1 n ...  one message arrives: a back-quote and the n bytes
//   2 n ...  the user types the n bytes (CP932) and presses "送信"; what is sent
//            comes back from the server
//   3 n ...  the user types a character CP932 cannot hold and presses "送信"
//   4        sends start failing, or work again
//   5 n ...  n bytes that arrive while the next message box is open
//   6        the connection breaks
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chatfakes.h"
#include "fuzzsupport.h"
#include "numora/chat/chatcore.h"
#include "numora/fakes.h"
#include "numora/text.h"

using namespace numora;
using namespace numora::chat;

namespace {

// Hands over what was typed as CP932 bytes as they are, or reports a
// character CP932 cannot hold.
class FuzzChatView : public testing::FakeChatView {
  public:
    std::optional<std::string> inputText(std::string* badChar) override {
        if (bad) {
            if (badChar)
                *badChar = input;
            return std::nullopt;
        }
        return input;
    }

    bool bad = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path& dir = fuzzing::freshDirectory("chat");
    fuzzing::writeFile(dir / "data.tmp", "ken\nlocalhost\n");
    fakes::FakeSocketControl control;
    fakes::ScriptedMessageBoxes boxes;
    FuzzChatView view;
    ChatCore chat(control, boxes, view, dir.string(), 12020);
    if (chat.start() != ChatCore::StartResult::Started)
        __builtin_trap();
    const int handle = chat.connectionHandle();
    control.completeConnect(handle);

    std::string pending;
    boxes.whileOpen = [&](const std::string&) {
        if (pending.empty() || !control.isOpen(handle))
            return;
        std::string text;
        text.swap(pending);
        control.deliver(handle, text);
    };

    fuzzing::Input in{data, size};
    int steps = 0;
    // Once the dialog is told to end, the window is gone: no further events.
    while (in.more() && ++steps < 400 && view.ends.empty()) {
        const int op = in.byte() % 7;
        switch (op) {
            case 0: {
                const std::string text = in.text();
                if (control.isOpen(handle))
                    control.deliver(handle, text);
                break;
            }
            case 1: {
                const std::string text = "`" + in.text();
                if (control.isOpen(handle))
                    control.deliver(handle, text);
                break;
            }
            case 2:
            case 3: {
                view.input = in.text();
                view.bad = op == 3;
                const std::string typed = view.input;
                const std::size_t sentBefore = control.allSent().size();
                chat.sendLine();
                // Relayed back as sent, a line without breaks shows exactly as typed.
                if (control.allSent().size() == sentBefore + 1 &&
                    typed.find_first_of("\r\n") == std::string::npos) {
                    control.deliver(handle, control.allSent().back().text);
                    NUMORA_FUZZ_CHECK(!chat.lines().empty() &&
                                      chat.lines().back() == "ken" + SJ(" ： ") + typed);
                }
                break;
            }
            case 4:
                control.failSends = !control.failSends;
                break;
            case 5:
                pending = in.text();
                break;
            case 6:
                if (control.isOpen(handle))
                    control.dropPeer(handle);
                break;
        }
        NUMORA_FUZZ_CHECK(view.badRemovals == 0);
        NUMORA_FUZZ_CHECK(view.lines.size() == chat.lines().size());
        NUMORA_FUZZ_CHECK(view.lines.empty() || view.lines.back() == chat.lines().back());
    }
    chat.windowDestroyed(WindowRect{10, 20, 700, 300}, false);

    // Whatever the server named, the log files stay in the window's own folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        NUMORA_FUZZ_CHECK(entry.is_regular_file());
    return 0;
}
