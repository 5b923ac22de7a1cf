// The server core fed arbitrary arrivals from several connections in virtual
// time: connections come and go, any text arrives, timers tick and the
// operator presses buttons, in any order. Nothing may crash or hang, and the
// registry keeps its limits.
//
// The input is a list of steps, each one opcode byte and its operands:
//   0 c        a peer connects (c picks nothing; the control gives the handle)
//   1 c n ...  n bytes arrive from peer c
//   2 c        peer c's connection breaks
//   3 t        time moves on t * 50 ms, firing the timers that come due
//   4 k        operator command k: start, force, ping, pause on/off, CPU, release, settings
//   5 f        options.dat changes (f: bits 0-3 switch off +, -, x, /; 4 justmode;
//              5 one question per level; 6 a roulette question every time; 7 server
//              and client logs) and the settings are applied again when allowed
//   6 a a s c  a CPU player with any profile values: average time a (16 bits,
//              signed), answer-time spread s * 40 ms, calculation spread c / 200
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "numora/fakes.h"
#include "servercore.h"

using namespace numora;
using namespace numora::server;

namespace {

using fuzzing::Input;

const char kDirectory[] = "game";
constexpr std::size_t kMaxPeers = 30;

void writeOptions(fakes::MemoryFiles& files, std::uint8_t flags) {
    static const std::filesystem::path file = std::filesystem::path(kDirectory) / "options.dat";
    std::string text;
    text.reserve(128);
    const char* operations[] = {"addition", "subtraction", "multiplication", "division"};
    for (int bit = 0; bit < 4; ++bit) {
        if (flags & (1 << bit))
            text.append(operations[bit]).append(" 1\n");
    }
    if (flags & 0x10)
        text += "justmode 1\n";
    if (flags & 0x20)
        text += "q_number 1\n";
    if (flags & 0x40)
        text += "r_number 1\n";
    if (flags & 0x80)
        text += "logging fuzzlog.txt\nclient_logging 1\n";
    files.write(file, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fakes::FakeSocketControl sockets;
    sockets.keepSent = false;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::FakeControlView view;
    // Files in memory, fresh for each input: options.dat, the log and the
    // results never carry over, and no input waits on the disk.
    fakes::MemoryFiles files;
    ServerCoreConfig config;
    config.workingDirectory = kDirectory;
    config.files = &files;
    config.randomSeed = 5489;
    config.keepLogLines = false;  // as the programs run it
    // The same input must take the same paths on every run.
    config.wallClock = [] { return std::string("2026-01-01T00:00:00+00:00"); };
    ServerCore core(sockets, time, time, boxes, view, config);
    core.windowCreated();
    core.beginListen();
    core.applySettings(LevelSettings{1, 2, 2});
    if (!core.startListening())
        __builtin_trap();

    std::vector<int> peers;
    peers.reserve(kMaxPeers);
    Input in{data, size};
    int steps = 0;
    while (in.more() && ++steps < 400) {
        switch (in.byte() % 7) {
            case 0:
                if (peers.size() < kMaxPeers)
                    peers.push_back(sockets.acceptPeer());
                break;
            case 1: {
                int peer = peers.empty() ? -1 : peers[in.byte() % peers.size()];
                const std::string_view text = in.view(in.byte());
                if (peer >= 0 && sockets.isOpen(peer))
                    sockets.deliver(peer, text);
                break;
            }
            case 2:
                if (!peers.empty()) {
                    int peer = peers[in.byte() % peers.size()];
                    if (sockets.isOpen(peer))
                        sockets.dropPeer(peer);
                }
                break;
            case 3:
                time.advance(static_cast<std::uint32_t>(in.byte()) * 50);
                break;
            case 4:
                switch (in.byte() % 8) {
                    case 0:
                        core.startGame();
                        break;
                    case 1:
                        core.forceProgress();
                        break;
                    case 2:
                        core.ping();
                        break;
                    case 3:
                        view.setChecked(ids::kPause, !view.isChecked(ids::kPause));
                        break;
                    case 4:
                        core.addCpuPlayer({"cpu" + std::to_string(in.byte() % 4), 2000, 500, 0.1});
                        break;
                    case 5:
                        core.releaseCommand(core.slotNames()[in.byte() % 4]);
                        break;
                    case 6:
                        if (core.settingsCommandAllowed()) {
                            core.applySettings(
                                LevelSettings{1, 1 + in.byte() % 5, 1 + in.byte() % 3});
                            core.settingsChanged();
                        }
                        break;
                    case 7:
                        core.operatorChat("op", "hello`there");
                        break;
                }
                break;
            case 5: {
                writeOptions(files, in.byte());
                (void)core.settingsPreset();
                if (core.settingsCommandAllowed()) {
                    core.applySettings(LevelSettings{1, 2, 2});
                    core.settingsChanged();
                }
                break;
            }
            case 6: {
                CpuChoice choice;
                choice.name = "c" + std::to_string(in.byte() % 4);
                choice.averageTime = static_cast<std::int16_t>(in.byte() << 8 | in.byte());
                choice.timeSpread = in.byte() * 40.0;
                choice.calcSpread = in.byte() / 200.0;
                core.addCpuPlayer(choice);
                break;
            }
        }
        if (core.playerCount() < 0 || core.playerCount() > 4 || core.cpuCount() > 3)
            __builtin_trap();
    }
    // Let a started game run on: it must come to rest without a hang. A server
    // with no game only ticks its guard, which the steps above have covered.
    for (int i = 0; i < 200 && core.gameRunning() && time.fireNext(); ++i) {
    }
    return 0;
}
