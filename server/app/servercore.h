#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answersfile.h"
#include "chatrelay.h"
#include "connectionregistry.h"
#include "connectiontable.h"
#include "coreconfig.h"
#include "dispatcher.h"
#include "gamewindowlistener.h"
#include "numora/platform.h"
#include "numora/racechart.h"
#include "numora/socketcontrol.h"
#include "operatorcommands.h"
#include "peerguard.h"
#include "resultswriter.h"
#include "reviewrace.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;
class CoreGameHost;

// The server: the owner of the game, the server log and the parts that serve
// them, wired together: the registry (connections and handshakes), the guard
// (each peer's rate, deadline and refusals), the dispatcher (player messages),
// the chat relay, the operator's commands and the results writer. It is driven
// by the socket control's events, by timer ids and by the commands below, one
// at a time on one thread, and acts only through the interfaces it is given.
// Texts are CP932 throughout.
//
// The window (or the headless runner) owns the platform objects, creates the
// core, forwards the operator's buttons to the commands below and shows the
// log through log().setView(). The dialogs live in the window; the core takes
// their results as plain values. The core keeps its own record of the button
// states it sets, and a command whose button is disabled is ignored (start,
// force, ping, CPU, release, settings), so a runner without buttons cannot
// start a command at the wrong moment.
class ServerCore : public SocketEvents, public TimerEvents {
  public:
    // A peer on the LAN is not trusted: each connection must register within
    // kRegisterWithinMs, may relay a chat line (or try a handshake) every
    // kChatIntervalMs with bursts of kChatBurst, and gets at most one log line of refusals per
    // kRefusalLogMs. kGuardTimer checks the registrations.
    static constexpr std::uint32_t kRegisterWithinMs = PeerGuard::kRegisterWithinMs;
    static constexpr std::uint32_t kChatIntervalMs = PeerGuard::kChatIntervalMs;
    static constexpr std::uint32_t kChatBurst = PeerGuard::kChatBurst;
    static constexpr std::uint32_t kRefusalLogMs = PeerGuard::kRefusalLogMs;
    static constexpr int kMaxChatTextChars = ChatRelay::kMaxChatTextChars;
    static constexpr int kGuardTimer = OperatorCommands::kGuardTimer;

    // Registers itself for the control's events and the timers' ids. Reads
    // options.dat and seeds the game's random generator.
    ServerCore(SocketControl& sockets, Clock& clock, Timers& timers, MessageBoxes& boxes,
               ControlView& view, ServerCoreConfig config = {});
    ~ServerCore() override;
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    // --- Start-up, in this order ------------------------------------------
    // Initial button states.
    void windowCreated();
    // The listen command ("接続待機"): call beginListen(), run the settings
    // procedure below, then startListening(). When that returns true, run the
    // CPU command as if "CPU参加" had been pressed.
    void beginListen();
    // Listens on the port; on failure logs the port and the reason, shows
    // "接続に失敗しました。" and returns false.
    bool startListening();
    int listenHandle() const { return m_operator.listenHandle(); }
    // The log line of the last failed startListening (CP932); empty after one that worked.
    const std::string& listenFailure() const { return m_operator.listenFailure(); }

    // --- Settings procedure (dialog loop in the window) ----------------------
    // Rereads options.dat and returns the values to preset the dialog with.
    LevelSettings settingsPreset();
    // The dialog is shown again, with its last values, until this holds: levels
    // 1 <= start <= end <= 5, and a question count above 0 unless options.dat
    // fixes the count.
    bool settingsValid(const LevelSettings& settings) const;
    // Takes the values (the review setting too): log file and client logging from the options, the
    // levels and questions per level (the options' fixed count wins), and announces the change to
    // the chat windows. Values that are not valid change nothing (result false).
    bool applySettings(const LevelSettings& settings);
    // The review setting: from the next game on, each game asks again first
    // what its human players missed before (reviewrace), read from the
    // answers file at its start. applySettings sets it too.
    void setReview(bool on) { m_review = on; }
    bool review() const { return m_review; }
    // For the next game only: the pools a class read once for all its tables
    // (a reading without pools: an ordinary game, whose reason the class has
    // logged). Without it a game of the review setting reads its own.
    void setRaceReview(reviewrace::Reading reading) { m_raceReview = std::move(reading); }
    // The settings button is ignored while a game runs (or waits to start).
    bool settingsCommandAllowed() const;
    // After the settings button's procedure: "DF" with an empty payload to every
    // connection, which switches the clients' logs off.
    void settingsChanged();

    // --- CPU command ("CPU参加"; dialog in the window) ----------------------
    // Adds one chosen profile as a CPU player, with the checks and messages.
    CpuAddResult addCpuPlayer(const CpuChoice& choice);
    // The whole adding procedure for the dialog's three choices in order. Returns
    // true when the window should minimize itself (three CPU players registered
    // and the procedure did not end at a check).
    bool addCpuPlayers(const std::vector<CpuChoice>& choices);

    // --- Release command ("参加解除"; dialog in the window) -----------------
    // The names of the four places, "*none*" for an empty one, for the dialog.
    std::array<std::string, 4> slotNames() const;
    // After the dialog ended with a name: a CPU player is released at once, a
    // human player's window is told to leave ("YI-1").
    void releaseCommand(const std::string& name);
    // The release procedure: empties the place and tells everybody. False (and
    // "参加解除エラー" shown) when no place holds the name.
    bool releasePlayer(const std::string& name);

    // --- Game commands --------------------------------------------------------
    // "ゲームスタート" (also run by the fourth registration). Ignored unless four
    // players are registered and no game runs or waits to start.
    void startGame();
    // "強制進行": asks first; drops every human player who still owes a reply.
    void forceProgress();
    // "Ping": "PG" to every game window; the replies are logged with their delay.
    void ping();
    // "送信": the operator's chat line to the chat windows. Returns false (and
    // sends nothing) for an empty text; the window clears its input on true.
    bool operatorChat(const std::string& operatorName, const std::string& text);
    // "ゲームの終了": asks first; on Yes sends "ED" to every connection and
    // returns true, and the window ends.
    bool endCommand();
    // The close box: closes every connection and the listening socket, without
    // "ED". The window ends afterwards.
    void closeBox();
    // The pause box (1017) has no command: the game reads it through the view.

    // --- Events ----------------------------------------------------------------
    void OnAccept(int listenerHandle, int newHandle) override;
    void OnConnect(int handle) override;
    void OnDataArrival(int handle) override;
    void OnError(int handle, int errorCode) override;
    void onTimer(int id) override;

    // --- Registry and sending (also used by the game and the dialogs) ---------
    // The only way to send: escapes the text, puts the back-quote in front, waits
    // 1 ms first and logs it when the log file is on. target is a ClientNo or -1
    // for every connection; toChat/toGame select the kinds that receive it.
    void sendToClients(const std::string& text, int target, bool toChat, bool toGame);
    int findByHandle(int handle, bool quiet);
    int findByPlayer(int playerNo);
    void registerChatWindow(int clientNo, const std::string& payload);
    void registerGameWindow(int clientNo, const std::string& payload);
    void dispatchMessages(int handle);
    void dropConnection(int handle);

    // --- State, for the window and the tests ------------------------------------
    ServerLog& log() { return m_log; }
    const ServerLog& log() const { return m_log; }
    GameEngine& engine() { return *m_engine; }
    const GameEngine& engine() const { return *m_engine; }
    const ConnectionTable& connections() const { return m_registry.table(); }
    bool gameRunning() const;
    int playerCount() const;
    int cpuCount() const;
    bool clientLogging() const { return m_registry.clientLogging(); }
    Clock& clock() { return m_clock; }

    // Appends the finished game to the results file; a file that cannot be
    // written is reported in the log only.
    void writeResults(const std::array<int, 4>& slotOfRank);
    // The stamp of the class race this table's next game belongs to (its
    // answers and results share it with the race's other tables).
    void setClassRaceStamp(std::string stamp) { m_classStamp = std::move(stamp); }
    // A table of a class, once the class ranking is known: its finished game
    // with the table and each human player's place in the class (nothing for
    // a CPU player).
    void writeClassResults(const std::array<int, 4>& slotOfRank,
                           const std::array<std::optional<int>, 4>& classRankOfSlot);
    // Returns once every answer of this table's games is in answers.csv, for
    // whatever reads it back.
    void settleAnswers() { m_answers.settle(); }
    const ServerCoreConfig& config() const { return m_config; }
    // The race so far, as every game window has been told it.
    const race::RaceRecorder& race() const { return m_race.race(); }
    // Hears every message to all game windows from now on, as the race does.
    void addGameWindowListener(GameWindowListener& listener) {
        m_registry.addGameWindowListener(listener);
    }

  private:
    friend class CoreGameHost;

    static std::uint32_t seedOf(const ServerCoreConfig& config, Clock& clock);
    // At a game's start: the review items of its players when the review
    // setting is on, none otherwise.
    void prepareReview();

    SocketControl& m_sockets;
    Clock& m_clock;
    Timers& m_timers;
    ServerCoreConfig m_config;
    Files& m_files;

    // In the order each needs the ones before it. The host is the engine's
    // view of the parts; it reaches them only once the game runs.
    ServerLog m_log;
    std::unique_ptr<CoreGameHost> m_host;
    std::unique_ptr<GameEngine> m_engine;
    PeerGuard m_guard;
    ConnectionRegistry m_registry;
    ChatRelay m_chat;
    Dispatcher m_dispatcher;
    OperatorCommands m_operator;
    answers::AnswersFile m_answers;
    ResultsWriter m_results;
    RaceListener m_race;
    std::string m_classStamp;
    bool m_review = false;
    std::optional<reviewrace::Reading> m_raceReview;
};

}  // namespace numora::server
