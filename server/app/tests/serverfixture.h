#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gameengine.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "servercore.h"

namespace numora::server::testing {

using Lines = std::vector<std::string>;

// A server in virtual time, with peers that are played by the test. Every
// message in and out is written to one transcript, in the order it happened:
// "ken> QO" is what ken's window sent, "ken< RG" what it received, and chat
// windows are labelled "c:name".
class ServerTest : public ::testing::Test {
  protected:
    fakes::FakeSocketControl sockets;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::FakeControlView view;
    testsupport::ScratchFolder dir{"core"};
    std::unique_ptr<ServerCore> core;
    // The date and time of the results files; the system's when empty.
    std::function<std::string()> wallClock;

    // Starts the server as the window does: settings, listening. options is
    // the content of options.dat (none when empty).
    void startServer(const std::string& options = "", LevelSettings settings = {1, 3, 10}) {
        if (!options.empty())
            dir.write("options.dat", options);
        // A fresh network and clock for every server.
        core.reset();
        sockets = fakes::FakeSocketControl{};
        time = fakes::VirtualTime{};
        m_seen = 0;
        m_labels.clear();
        m_received.clear();
        m_transcript.clear();
        m_bots.clear();
        m_pending.clear();
        ServerCoreConfig config{dir.string(), 12020, 12345u};
        config.wallClock = wallClock;
        core = std::make_unique<ServerCore>(sockets, time, time, boxes, view, config);
        core->windowCreated();
        core->beginListen();
        core->settingsPreset();
        ASSERT_TRUE(core->applySettings(settings));
        ASSERT_TRUE(core->startListening());
        take();
    }

    GameEngine& engine() { return core->engine(); }

    // --- Peers ---------------------------------------------------------------
    int connect(const std::string& label, const std::string& address = "192.168.0.10") {
        flush();
        const int handle = sockets.acceptPeer(address);
        m_labels[handle] = label;
        m_received[handle].clear();  // a handle may be reused
        flush();
        return handle;
    }
    int player(const std::string& name) {
        const int handle = connect(name);
        in(handle, "CG/" + name + "/1.65");
        return handle;
    }
    int chat(const std::string& name) {
        const int handle = connect("c:" + name);
        in(handle, "CC/" + name + "/1.65");
        return handle;
    }
    void addCpu(const std::string& name, int averageTime = 2000) {
        ASSERT_EQ(core->addCpuPlayer(CpuChoice{name, averageTime, 0, 0}), CpuAddResult::Added);
    }
    // One message from the peer, framed as its program sends it.
    void in(int handle, const std::string& message) {
        flush();
        m_transcript.push_back(m_labels[handle] + "> " + message);
        sockets.deliver(handle, "`" + message);
        flush();
    }
    void drop(int handle) {
        flush();
        m_transcript.push_back(m_labels[handle] + " drops");
        sockets.dropPeer(handle);
        flush();
    }
    void advance(std::uint32_t ms) {
        flush();
        time.advance(ms);
        flush();
    }

    // --- Transcript ------------------------------------------------------------
    // Everything since the last take.
    Lines take() {
        flush();
        Lines lines;
        lines.swap(m_transcript);
        m_received.clear();
        return lines;
    }
    // The messages one peer received since the last take of its own, without
    // its label: its window's view of the game.
    Lines received(int handle) {
        flush();
        Lines lines;
        lines.swap(m_received[handle]);
        return lines;
    }

    static Lines only(const Lines& lines, const std::string& prefix) {
        Lines out;
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        }
        return out;
    }
    // The two-character codes of messages.
    static Lines codes(const Lines& messages) {
        Lines out;
        for (const std::string& message : messages)
            out.push_back(message.substr(0, 2));
        return out;
    }
    static bool contains(const Lines& lines, const std::string& line) {
        for (const std::string& l : lines) {
            if (l == line)
                return true;
        }
        return false;
    }
    bool logged(const std::string& line) const {
        for (const std::string& l : core->log().lines()) {
            if (l == line)
                return true;
        }
        return false;
    }

    // The score lines in the order every game window receives them.
    static Lines scoreCodes(int players = 4) {
        Lines out;
        for (int n = 1; n <= players; ++n) {
            out.push_back("G" + std::to_string(n));
            out.push_back("S" + std::to_string(n));
        }
        return out;
    }
    static Lines restBonusCodes(int players = 4) {
        Lines out;
        for (int n = 1; n <= players; ++n) {
            out.push_back("Y" + std::to_string(n));
            out.push_back("B" + std::to_string(n));
        }
        return out;
    }
    static Lines concat(std::initializer_list<Lines> parts) {
        Lines out;
        for (const Lines& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    }

    // --- Playing clients -----------------------------------------------------------
    // How a bot answers: the choice and the time in ms for its slot.
    struct Reply {
        int choice;
        int timeMs;
    };
    using AnswerPolicy = std::function<Reply(int slot, const Question& question)>;

    // Makes the peer play like a well-behaved game window: confirms each question,
    // answers by the policy, stops its roulette, and declares readiness.
    void bot(int handle, AnswerPolicy policy = {}) {
        int slot = -1;
        for (const ConnectionEntry& entry : core->connections().entries) {
            if (entry.inUse() && entry.HandleNo == handle)
                slot = entry.PlayerNo;
        }
        m_bots[handle] = Bot{slot, false, policy};
    }
    void unbot(int handle) { m_bots.erase(handle); }

    // Lets the bots answer whatever they received, and then time run, until
    // done() holds or nothing is left to happen.
    bool runUntil(const std::function<bool()>& done, int maxSteps = 100000) {
        for (int step = 0; step < maxSteps; ++step) {
            flush();
            if (done())
                return true;
            if (!m_pending.empty()) {
                auto [handle, message] = m_pending.front();
                m_pending.pop_front();
                if (sockets.isOpen(handle))
                    in(handle, message);
                continue;
            }
            if (!time.fireNext())
                return done();
        }
        return false;
    }

  private:
    struct Bot {
        int slot;
        bool answering;
        AnswerPolicy policy;
    };

    void flush() {
        const auto& all = sockets.allSent();
        for (; m_seen < all.size(); ++m_seen) {
            const int handle = all[m_seen].handle;
            for (const std::string& piece : wire::Cut(all[m_seen].text)) {
                const std::string message = wire::Unescape(piece);
                m_transcript.push_back(m_labels[handle] + "< " + message);
                m_received[handle].push_back(message);
                react(handle, message);
            }
        }
    }

    void react(int handle, const std::string& message) {
        auto it = m_bots.find(handle);
        if (it == m_bots.end())
            return;
        Bot& b = it->second;
        const std::string code = message.substr(0, 2);
        const std::string payload = message.substr(std::min<std::size_t>(2, message.size()));
        if (code == "YI")
            b.slot = std::atoi(payload.c_str());
        if (code == "NO")
            b.answering = true;
        if (code == "NN")
            b.answering = false;
        if (code == "4A")
            m_pending.emplace_back(handle, "QO");
        if (code == "WS" || code == "WG")
            m_pending.emplace_back(handle, "GO");
        if (code == "RG" && b.answering) {
            Reply r = b.policy ? b.policy(b.slot, core->engine().question())
                               : Reply{core->engine().question().correctIndex, 1000 + 100 * b.slot};
            m_pending.emplace_back(handle, text::format("A:%d,%d", r.choice, r.timeMs));
        }
        if ((code == "GR" || code == "BR") && std::atoi(payload.c_str()) == b.slot) {
            m_pending.emplace_back(handle, "RR28");  // the plain outcome
        }
    }

    std::map<int, std::string> m_labels;
    std::map<int, Lines> m_received;
    std::map<int, Bot> m_bots;
    std::deque<std::pair<int, std::string>> m_pending;
    Lines m_transcript;
    std::size_t m_seen = 0;
};

// "ken< " + text, for expected transcripts with CP932 texts.
inline std::string to(const std::string& label, const std::string& message) {
    return label + "< " + message;
}

}  // namespace numora::server::testing
