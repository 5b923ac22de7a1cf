#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connectiontable.h"
#include "numora/platform.h"
#include "numora/racechart.h"
#include "numora/socketcontrol.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;
class CoreGameHost;
class CommandStateView;

// The level range and questions per level of the game settings.
struct LevelSettings {
    int startLevel = 1;
    int endLevel = 3;
    int questionsPerLevel = 10;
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

struct ServerCoreConfig {
    // Where options.dat and the server log file live.
    std::string workingDirectory = ".";
    // The port to listen on; wire::gamePort() when not given.
    std::optional<int> port;
    // Seed of the game's random generator; the millisecond clock when not given.
    std::optional<std::uint32_t> randomSeed;
    // Where finished games are kept, relative to the working directory unless absolute.
    std::string resultsFile = "results.csv";
    // Given the race of every game that ends with results (the headless
    // server's --chart draws it); nothing when not set.
    std::function<void(const race::RaceChart&)> gameChart = nullptr;
    // Hears every message sent to all game windows or to all chat windows,
    // right after it went out (the spectators' view is built from these alone).
    std::function<void(const std::string& code, const std::string& payload, bool toGameWindows,
                       bool toChatWindows)>
        everyWindowHears = nullptr;
};

// The server: the connection table, the player registry and the game, the
// server log and the operator's commands. It is driven by the socket control's
// events, by timer ids and by the commands below, one at a time on one thread,
// and acts only through the interfaces it is given. Texts are CP932 throughout.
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
    static constexpr std::uint32_t kRegisterWithinMs = 10000;
    static constexpr std::uint32_t kChatIntervalMs = 200;
    static constexpr std::uint32_t kChatBurst = 10;
    static constexpr std::uint32_t kRefusalLogMs = 1000;
    static constexpr int kMaxChatTextChars = 150;
    static constexpr int kGuardTimer = 30;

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
    int listenHandle() const { return m_listenHandle; }
    // The log line of the last failed startListening (CP932); empty after one that worked.
    const std::string& listenFailure() const { return m_listenFailure; }

    // --- Settings procedure (dialog loop in the window) ----------------------
    // Rereads options.dat and returns the values to preset the dialog with.
    LevelSettings settingsPreset();
    // The dialog is shown again, with its last values, until this holds: levels
    // 1 <= start <= end <= 5, and a question count above 0 unless options.dat
    // fixes the count.
    bool settingsValid(const LevelSettings& settings) const;
    // Takes the values: log file and client logging from the options, the levels
    // and questions per level (the options' fixed count wins), and announces the
    // change to the chat windows. Values that are not valid change nothing
    // (result false).
    bool applySettings(const LevelSettings& settings);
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
    const ConnectionTable& connections() const { return m_table; }
    bool gameRunning() const;
    int playerCount() const;
    int cpuCount() const;
    bool clientLogging() const { return m_clientLogging; }
    Clock& clock() { return m_clock; }

    // Appends the finished game to the results file; a file that cannot be
    // written is reported in the log only.
    void writeResults(const std::array<int, 4>& slotOfRank);
    // The race so far, as every game window has been told it.
    const race::RaceRecorder& race() const { return m_race; }

  private:
    friend class CoreGameHost;

    void appendLog(const std::string& line) { m_log.appendLog(line); }
    void commandStates(CommandEvent event);
    // The button of the command is enabled (commands of disabled buttons are
    // ignored, whoever calls them).
    bool commandEnabled(int id) const;
    void sendVersionRefusal(int clientNo, const std::string& version);
    void handleMessage(int handle, const std::string& code, const std::string& payload);
    void pingReply(int handle, const std::string& payload);
    // True when the game is in the question phase that the player's message
    // belongs to; otherwise the message is logged and dropped.
    bool expectedNow(int slot, int questionPhase, const std::string& code);
    void chatRelay(int handle, const std::string& payload);
    // Takes one message of the connection's chat rate; false when it is spent.
    bool withinRate(ConnectionEntry& entry);
    // Logs a refused message of the connection, or counts it while its last
    // refusal was logged less than kRefusalLogMs ago.
    void refuse(int clientNo, const std::string& line);
    // The ClientNo of the player's game window, or -1; logs nothing.
    int connectionOfPlayer(int slot) const;
    // Writes the count of the connection's refusals left out of the log, if any.
    void logRefusalsLeftOut(int clientNo);
    // Closes the connections that have not registered in time, and logs the
    // counts of refusals left out once their burst is over.
    void guardConnections();
    // Whether the player of the slot may take it up, or name a chat window
    // after it, from this address.
    bool fromPlayersMachine(int slot, const std::string& address) const;
    // The sender's slot when it is a registered player, else -1.
    int senderSlot(int handle);
    void sendPlayerList(int clientNo, int exceptSlot);

    SocketControl& m_sockets;
    Clock& m_clock;
    Timers& m_timers;
    MessageBoxes& m_boxes;
    ControlView& m_view;
    ServerCoreConfig m_config;

    ServerLog m_log;
    ConnectionTable m_table;
    std::unique_ptr<CommandStateView> m_states;
    std::unique_ptr<CoreGameHost> m_host;
    std::unique_ptr<GameEngine> m_engine;

    int m_listenHandle = -1;
    std::string m_listenFailure;
    std::array<std::string, 4> m_playerAddress;  // where each human player connected from
    std::uint32_t m_pingSentAt = 0;
    std::array<bool, 4> m_pingAwaited{};  // the slot's window owes a reply to the last ping
    bool m_clientLogging = false;
    race::RaceRecorder m_race;
};

}  // namespace numora::server
