// The readers of the files the programs find in their working directory, fed
// any contents: options.dat, cpusetting.dat, game_set.dat, chat_set.dat and
// data.tmp. Nothing may crash, what is read keeps to the file's rules, and what
// a program saves reads back the same.
//
// The first byte picks the file (% 6, in the order above); the rest is the
// file. For cpusetting.dat the three bytes after it are first the items chosen
// in the CPU dialog's three lists. Pick 5 has the game window write data.tmp
// for a name (first byte: its length) and an address (the rest), and the chat
// window read it back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chatfakes.h"
#include "clientfakes.h"
#include "cpuprofiles.h"
#include "fuzzsupport.h"
#include "gameclient.h"
#include "gameoptions.h"
#include "numora/chat/chatcore.h"
#include "numora/fakes.h"

using namespace numora;
namespace fs = std::filesystem;

namespace {

void options(const fs::path& dir, const std::string& contents) {
    fuzzing::writeFile(dir / "options.dat", contents);
    server::GameOptions options;
    options.serverLogFile = "earlier.txt";
    int period = 5;
    server::readOptions(dir.string(), options, period);
    NUMORA_FUZZ_CHECK(options.questionsPerLevel >= 0 && options.roulettePeriodShown >= 0);
    NUMORA_FUZZ_CHECK(period ==
                      (options.roulettePeriodShown > 0 ? options.roulettePeriodShown : 5));
    NUMORA_FUZZ_CHECK(!(options.operationOff(0) && options.operationOff(1) &&
                        options.operationOff(2) && options.operationOff(3)));
    NUMORA_FUZZ_CHECK(options.serverLogOn == 0 || !options.serverLogFile.empty());
    NUMORA_FUZZ_CHECK(options.serverLogFile.find_first_of(" \t\n") == std::string::npos);
    (void)server::announcementLines(options);

    // A second read of the same file finds the same.
    server::GameOptions again;
    again.serverLogFile = "earlier.txt";
    int periodAgain = 5;
    server::readOptions(dir.string(), again, periodAgain);
    NUMORA_FUZZ_CHECK(server::announcementLines(again) == server::announcementLines(options));
    NUMORA_FUZZ_CHECK(again.serverLogFile == options.serverLogFile && periodAgain == period);
}

void cpuSettings(const fs::path& dir, fuzzing::Input& in) {
    const std::string picks = in.bytes(3);
    const std::string contents = in.rest();
    fuzzing::writeFile(dir / server::kCpuSettingFile, contents);
    const auto read = server::readCpuSettings(dir.string());
    NUMORA_FUZZ_CHECK(read.has_value());
    const std::vector<server::CpuProfileText> parsed = server::parseCpuSettings(contents);
    NUMORA_FUZZ_CHECK(read->size() == parsed.size() && parsed.size() <= server::kMaxCpuProfiles);
    for (const server::CpuProfileText& p : parsed) {
        for (const std::string* field : {&p.name, &p.averageTime, &p.timeSpread, &p.calcSpread}) {
            NUMORA_FUZZ_CHECK(!field->empty() && field->size() <= server::kMaxCpuFieldBytes);
            NUMORA_FUZZ_CHECK(field->find_first_of(",\n") == std::string::npos);
        }
        (void)server::cpuProfileValid(server::toProfile(p));
    }

    server::CpuSelection selection(parsed);
    for (int list = 0; list < 3; ++list) {
        const int pick = list < static_cast<int>(picks.size())
                             ? static_cast<unsigned char>(picks[list]) % 53 - 1
                             : 0;
        selection.select(list, pick);
    }
    const server::CpuSelection::Result result = selection.ok();
    const auto& c = result.choices;
    NUMORA_FUZZ_CHECK(c[1].name.empty() || !c[0].name.empty());
    NUMORA_FUZZ_CHECK(c[2].name.empty() || !c[1].name.empty());
    if (result.accepted) {
        NUMORA_FUZZ_CHECK(c[0].name.empty() || (c[0].name != c[1].name && c[0].name != c[2].name));
        NUMORA_FUZZ_CHECK(c[1].name.empty() || c[1].name != c[2].name);
    }
}

// Starts a game window on the folder and ends it again; returns what it showed.
std::pair<client::WindowRect, bool> runGameWindow(const fs::path& dir) {
    client::testing::FakeClientPorts fake;
    client::GameClient client(fake.ports(), dir, 12020);
    NUMORA_FUZZ_CHECK(client.start(client::ConnectRequest{"localhost", "ken"}));
    const auto shown =
        std::make_pair(fake.view.rect, fake.view.isChecked(client::ids::kAutoActive));
    client.windowDestroyed();
    return shown;
}

void gameSettings(const fs::path& dir, const std::string& contents) {
    fuzzing::writeFile(dir / "game_set.dat", contents);
    const auto first = runGameWindow(dir);
    // What the window saved brings it back to the same place.
    const auto second = runGameWindow(dir);
    NUMORA_FUZZ_CHECK(first == second);
}

std::optional<chat::WindowRect> runChatWindow(const fs::path& dir, bool save) {
    fuzzing::writeFile(dir / "data.tmp", "ken\nlocalhost\n");
    fakes::FakeSocketControl control;
    fakes::ScriptedMessageBoxes boxes;
    chat::testing::FakeChatView view;
    chat::ChatCore chat(control, boxes, view, dir.string(), 12020);
    NUMORA_FUZZ_CHECK(chat.start() == chat::ChatCore::StartResult::Started);
    NUMORA_FUZZ_CHECK(view.moves.size() <= 1);
    if (view.moves.empty())
        return std::nullopt;
    // The window is placed from these: its size must be a real one.
    const chat::WindowRect& r = view.moves.back();
    NUMORA_FUZZ_CHECK(r.right > r.left && r.bottom > r.top);
    NUMORA_FUZZ_CHECK(static_cast<long long>(r.right) - r.left <= INT32_MAX);
    NUMORA_FUZZ_CHECK(static_cast<long long>(r.bottom) - r.top <= INT32_MAX);
    if (save)
        chat.windowDestroyed(r, false);
    return r;
}

void chatSettings(const fs::path& dir, const std::string& contents) {
    fuzzing::writeFile(dir / "chat_set.dat", contents);
    const auto first = runChatWindow(dir, true);
    if (first) {
        const auto second = runChatWindow(dir, false);
        NUMORA_FUZZ_CHECK(second && second->left == first->left && second->top == first->top &&
                          second->right == first->right && second->bottom == first->bottom);
    }
}

void handOver(const fs::path& dir, const std::string& contents) {
    fuzzing::writeFile(dir / "data.tmp", contents);
    fakes::FakeSocketControl control;
    fakes::ScriptedMessageBoxes boxes;
    chat::testing::FakeChatView view;
    chat::ChatCore chat(control, boxes, view, dir.string(), 12020);
    const chat::ChatCore::StartResult result = chat.start();
    // The hand-over is used once, whatever it held.
    NUMORA_FUZZ_CHECK(!fs::exists(dir / "data.tmp"));
    if (result == chat::ChatCore::StartResult::Started) {
        for (const std::string* value : {&chat.ownName(), &chat.serverAddress()}) {
            NUMORA_FUZZ_CHECK(!value->empty() && value->size() <= chat::ChatCore::kMaxHandOverLine);
            NUMORA_FUZZ_CHECK(value->find('\n') == std::string::npos);
        }
        NUMORA_FUZZ_CHECK(control.lastConnectHost() == chat.serverAddress());
    } else {
        NUMORA_FUZZ_CHECK(result == chat::ChatCore::StartResult::IncompleteHandOver);
        NUMORA_FUZZ_CHECK(boxes.shown.size() == 1 && chat.connectionHandle() == -1);
    }
}

void handOverRoundTrip(const fs::path& dir, fuzzing::Input& in) {
    std::string name = in.bytes(in.byte() % (client::GameClient::kNameBytes + 1));
    const std::string address = in.bytes(client::GameClient::kAddressChars);
    if (name.empty() || address.empty() ||
        (name + address).find_first_of("\r\n") != std::string::npos)
        return;  // the connect dialog lets neither through
    client::testing::FakeClientPorts fake;
    client::GameClient game(fake.ports(), dir, 12020);
    NUMORA_FUZZ_CHECK(game.start(client::ConnectRequest{address, name}));
    fake.socket.completeConnect(fake.socket.SocketCount() - 1);

    fakes::FakeSocketControl control;
    chat::testing::FakeChatView chatView;
    chat::ChatCore chat(control, fake.boxes, chatView, dir.string(), 12020);
    NUMORA_FUZZ_CHECK(chat.start() == chat::ChatCore::StartResult::Started);
    std::replace(name.begin(), name.end(), '/', ' ');
    NUMORA_FUZZ_CHECK(chat.ownName() == name && chat.serverAddress() == address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const fs::path& dir = fuzzing::freshDirectory("files");
    fuzzing::Input in{data, size};
    switch (in.byte() % 6) {
        case 0:
            options(dir, in.rest());
            break;
        case 1:
            cpuSettings(dir, in);
            break;
        case 2:
            gameSettings(dir, in.rest());
            break;
        case 3:
            chatSettings(dir, in.rest());
            break;
        case 4:
            handOver(dir, in.rest());
            break;
        case 5:
            handOverRoundTrip(dir, in);
            break;
    }
    return 0;
}
