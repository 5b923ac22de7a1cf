#pragma once

// Stand-ins for what surrounds the game window's core: the window itself and
// the ports it runs on. Shared by the tests and the fuzz targets, so no test framework here.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gameclient.h"
#include "numora/fakes.h"

namespace numora::client::testing {

// The game window's view: texts, colours and what the core asked of the window.
class FakeClientView : public ClientView {
  public:
    void setEnabled(int id, bool enabled) override { controls.setEnabled(id, enabled); }
    void setText(int id, const std::string& text) override { controls.setText(id, text); }
    std::string text(int id) override { return controls.text(id); }
    void setChecked(int id, bool checked) override { controls.setChecked(id, checked); }
    bool isChecked(int id) override { return controls.isChecked(id); }
    void setTextColour(int id, std::optional<Colour> colour) override { colours[id] = colour; }
    void repaint() override {
        ++repaints;
        if (onRepaint)
            onRepaint();
    }
    void bringToFront(bool takeKeyboard) override {
        ++broughtToFront;
        if (takeKeyboard)
            ++tookKeyboard;
    }
    bool chatBeingTyped() override { return chatTyping; }
    void endWindow() override { ++ended; }
    std::optional<WindowRect> windowRect() override {
        if (minimised)
            return std::nullopt;
        return rect;
    }
    void moveWindow(const WindowRect& r) override {
        rect = r;
        moved = r;
    }
    void connectSettled() override { ++settled; }
    void connectAgain(const ConnectRequest& kept, bool nameTaken) override {
        dialogsAsked.push_back({kept, nameTaken});
    }
    void endChats() override { ++chatsEnded; }

    std::optional<Colour> colour(int id) const {
        auto it = colours.find(id);
        return it == colours.end() ? std::nullopt : it->second;
    }

    fakes::FakeControlView controls;
    std::map<int, std::optional<Colour>> colours;
    int repaints = 0;
    int broughtToFront = 0;
    int tookKeyboard = 0;
    bool chatTyping = false;
    int ended = 0;
    int settled = 0;
    // Each time the connect dialog was asked back: what it holds, and whether
    // its name is selected as taken.
    std::vector<std::pair<ConnectRequest, bool>> dialogsAsked;
    int chatsEnded = 0;
    bool minimised = false;
    WindowRect rect{100, 50, 977, 750};
    std::optional<WindowRect> moved;  // where the core last placed the window
    std::function<void()> onRepaint;
};

// All a game window's core runs on, faked, in virtual time.
struct FakeClientPorts {
    GameClient::Ports ports() { return {socket, time, time, boxes, sounds, processes, view}; }

    fakes::FakeSocketControl socket;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::RecordingSounds sounds;
    fakes::FakeProcesses processes;
    FakeClientView view;
};

}  // namespace numora::client::testing
