#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "headless.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "servercore.h"

namespace numora::server::testing {

// A server core on the fakes, with a working folder of its own, the headless
// boxes and view, and helpers to play peers.
class OperatorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile("cpusetting.dat", SJ("神速") + ",700,0,0\n" + SJ("達人") +
                                        ",1500,400,0.02\nslow,9000,0,0\nbad,20000,0,0\n");
    }

    void writeFile(const std::string& name, const std::string& contents) {
        dir.write(name, contents);
    }

    void makeCore(const std::string& resultsFile = "results.csv",
                  const std::string& answersFile = "answers.csv") {
        ServerCoreConfig config;
        config.resultsFile = resultsFile;
        config.answersFile = answersFile;
        config.workingDirectory = dir.string();
        config.port = 12020;
        config.randomSeed = 7;
        config.files = files;
        core = std::make_unique<ServerCore>(sockets, time, time, boxes, view, config);
        core->log().setView(&logView);
        op = std::make_unique<HeadlessOperator>(*core, boxes, view, dir.string(), err);
    }

    // A game window that registers under the name; returns its handle.
    int player(const std::string& name) {
        const int handle = sockets.acceptPeer();
        sockets.deliver(handle, "`CG/" + name + "/1.65");
        sockets.takeMessages(handle);
        return handle;
    }
    int chatWindow(const std::string& name) {
        const int handle = sockets.acceptPeer();
        sockets.deliver(handle, "`CC/" + name + "/1.65");
        sockets.takeMessages(handle);
        return handle;
    }
    std::string errText() {
        std::string text = err.str();
        err.str("");
        return text;
    }

    testsupport::ScratchFolder dir{"operator"};
    fakes::FakeSocketControl sockets;
    fakes::VirtualTime time;
    std::ostringstream out;
    std::ostringstream err;
    HeadlessBoxes boxes{err};
    HeadlessView view;
    StreamLogView logView{out};
    std::unique_ptr<ServerCore> core;
    std::unique_ptr<HeadlessOperator> op;
    // When set before makeCore, the core's files (not the dialogs') are these.
    fakes::MemoryFiles* files = nullptr;
};

}  // namespace numora::server::testing
