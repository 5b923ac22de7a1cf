#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "commandevent.h"
#include "connectionregistry.h"
#include "coreconfig.h"
#include "dispatcher.h"
#include "numora/platform.h"
#include "numora/socketcontrol.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;

// The level range and questions per level of the game settings.
struct LevelSettings {
    int startLevel = 1;
    int endLevel = 3;
    int questionsPerLevel = 10;
    // A review race: the questions the players missed before come first.
    bool review = false;
};

// One CPU player chosen in the CPU dialog: a profile of cpusetting.dat. An
// empty name means "no choice".
struct CpuChoice {
    std::string name;       // CP932
    int averageTime = 0;    // ms
    double timeSpread = 0;  // ms
    double calcSpread = 0;  // relative to the answer
};

// How adding one CPU player ended. Every outcome but Added has shown its
// message box already.
enum class CpuAddResult {
    Added,
    NoChoice,       // empty name: the adding procedure ends here
    InvalidValues,  // "CPU設定が不正です。": the procedure ends
    NameInUse,      // "同じCPUネームがすでにあります。": the procedure ends
    GameFull,  // "すでに４名のプレイヤーが参加しています。": the procedure ends
    Refused,   // "CPU追加エラー...": the procedure goes on with the next choice
};

// Passes the button states on to the window's view and remembers them, so that
// a command whose button is disabled is ignored also when it does not come from
// a button (the headless runner).
class CommandStateView : public ControlView {
  public:
    explicit CommandStateView(ControlView& view) : m_view(view) {}
    void setEnabled(int id, bool enabled) override {
        m_enabled[id] = enabled;
        m_view.setEnabled(id, enabled);
    }
    void setText(int id, const std::string& text) override { m_view.setText(id, text); }
    std::string text(int id) override { return m_view.text(id); }
    void setChecked(int id, bool checked) override { m_view.setChecked(id, checked); }
    bool isChecked(int id) override { return m_view.isChecked(id); }
    bool enabled(int id) const {
        auto it = m_enabled.find(id);
        return it != m_enabled.end() && it->second;
    }

  private:
    ControlView& m_view;
    std::map<int, bool> m_enabled;
};

// The operator's commands: listening, the settings, the CPU players, the
// release of a place, start, force, ping and the end. It owns the button
// states it sets (a command whose button is off is ignored, whoever calls it)
// and the listening socket. ServerCore's comments say what each command does.
class OperatorCommands {
  public:
    static constexpr int kGuardTimer = 30;

    OperatorCommands(SocketControl& sockets, Clock& clock, Timers& timers, MessageBoxes& boxes,
                     ControlView& view, ServerLog& log, GameEngine& engine,
                     ConnectionRegistry& registry, PingWatch& pings, const ServerCoreConfig& config)
        : m_sockets(sockets),
          m_clock(clock),
          m_timers(timers),
          m_boxes(boxes),
          m_states(view),
          m_log(log),
          m_engine(engine),
          m_registry(registry),
          m_pings(pings),
          m_config(config) {}

    void commandStates(CommandEvent event);
    bool pauseRequested() { return m_states.isChecked(ids::kPause); }

    void windowCreated();
    void beginListen();
    bool startListening();
    int listenHandle() const { return m_listenHandle; }
    const std::string& listenFailure() const { return m_listenFailure; }

    LevelSettings settingsPreset();
    bool settingsValid(const LevelSettings& settings) const;
    bool applySettings(const LevelSettings& settings);
    bool settingsCommandAllowed() const;
    void settingsChanged();

    CpuAddResult addCpuPlayer(const CpuChoice& choice);
    bool addCpuPlayers(const std::vector<CpuChoice>& choices);

    std::array<std::string, 4> slotNames() const;
    void releaseCommand(const std::string& name);
    bool releasePlayer(const std::string& name);

    void startGame();
    void forceProgress();
    void ping();
    bool endCommand();
    void closeBox();

  private:
    bool commandEnabled(int id) const { return m_states.enabled(id); }
    void log(const std::string& line) { m_log.appendLog(line); }
    void chat(const std::string& line);
    // The checks of one CPU choice, each with its box; Added when it passes.
    CpuAddResult checkCpuChoice(const CpuChoice& choice);

    SocketControl& m_sockets;
    Clock& m_clock;
    Timers& m_timers;
    MessageBoxes& m_boxes;
    CommandStateView m_states;
    ServerLog& m_log;
    GameEngine& m_engine;
    ConnectionRegistry& m_registry;
    PingWatch& m_pings;
    const ServerCoreConfig& m_config;

    int m_listenHandle = -1;
    std::string m_listenFailure;
};

}  // namespace numora::server
