#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clientfakes.h"
#include "gameclient.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"

namespace numora::client::testing {

// One game window, connected, with its handshake taken.
class ClientFixture : public ::testing::Test, protected FakeClientPorts {
  protected:
    void SetUp() override { makeClient(); }
    void TearDown() override { client.reset(); }

    // The old core goes first: going, it takes itself off the ports' events.
    void makeClient() {
        client.reset();
        client = std::make_unique<GameClient>(ports(), dir, 12020);
    }

    // Starts and connects as the given player.
    void connectAs(const std::string& name, const std::string& address = "localhost") {
        ASSERT_TRUE(client->start(ConnectRequest{address, name}));
        handle = socket.SocketCount() - 1;
        socket.completeConnect(handle);
    }

    // Connected, registered in slot 0 of a game of `players` and past the handshake.
    void joinGame(int players = 2) {
        connectAs("ken");
        std::string messages = "`PI0 ken`YI0";
        const char* others[] = {"", "bob", "amy", "joe"};
        for (int s = 1; s < players; ++s)
            messages += "`PI" + std::to_string(s) + " " + others[s];
        messages += "`PN" + std::to_string(players);
        socket.deliver(handle, messages);
        out();
        sounds.played.clear();
    }

    // Every message arrives in one text, in order.
    void in(const std::vector<std::string>& messages) {
        std::string textIn;
        for (const std::string& m : messages)
            textIn += "`" + m;
        socket.deliver(handle, textIn);
    }
    std::vector<std::string> out() { return socket.takeMessages(handle); }
    // The handle of a connection being made, or -1.
    int connectingHandle() {
        for (int h = 0; h < socket.SocketCount(); ++h)
            if (socket.GetState(h) == 2)
                return h;
        return -1;
    }

    // The parts of one question, the server's order.
    void deliverQuestion(bool answering = true, int type = 0) {
        in({"GS", answering ? "NO" : "NN", "QT" + std::to_string(type) + ",3,30", "L:2", "N:4",
            SJ("Q:12　＋　7　＝ ？"), "1A19", "2A20", "3A18", "4A29"});
    }
    // "RG", then the three seconds before the question is shown.
    void showQuestion() {
        in({"RG"});
        time.advance(3000);
    }

    std::string fileText(const std::string& name) { return scratch.read(name); }
    int count(const std::vector<std::string>& list, const std::string& item) {
        return static_cast<int>(std::count(list.begin(), list.end(), item));
    }

    numora::testsupport::ScratchFolder scratch{"client"};
    const std::filesystem::path dir = scratch.path();
    std::unique_ptr<GameClient> client;
    int handle = -1;
};

}  // namespace numora::client::testing
