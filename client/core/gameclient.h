#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "clientids.h"
#include "messages/incoming.h"
#include "numora/logfile.h"
#include "numora/platform.h"
#include "numora/racechart.h"
#include "numora/rouletteoutcomes.h"
#include "numora/socketcontrol.h"

// The game window's rules: what the server's messages do, what a press of an
// answer button means, the countdowns and the roulette, the files and sounds.
// Driven by socket events, timer ids and the view's commands; acts only through
// the interfaces it is given.
namespace numora::client {

struct Colour {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Colour&) const = default;
};

inline constexpr Colour kBlue{0, 0, 255};
inline constexpr Colour kRed{255, 0, 0};
inline constexpr Colour kPink{255, 51, 255};
inline constexpr Colour kPurple{153, 51, 153};

// What the connect dialog hands over (CP932).
struct ConnectRequest {
    std::string address;
    std::string name;
    bool operator==(const ConnectRequest&) const = default;
};

// The window rectangle in screen pixels.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const WindowRect&) const = default;
};

// What the game window's view does beside showing texts by control id.
class ClientView : public ControlView {
  public:
    // Text colour of a line; nothing means the default colour.
    virtual void setTextColour(int id, std::optional<Colour> colour) = 0;
    // Paints the whole window now, so that what was set is on screen.
    virtual void repaint() = 0;
    // Brings the window to the top; with takeKeyboard it also becomes the
    // window that the keys go to.
    virtual void bringToFront(bool takeKeyboard) = 0;
    // True while the player is typing a line in the chat window.
    virtual bool chatBeingTyped() { return false; }
    // Ends the game window, and with it the program.
    virtual void endWindow() = 0;
    // The rectangle of the window's frame, or nothing while the window is minimised.
    virtual std::optional<WindowRect> windowRect() = 0;
    virtual void moveWindow(const WindowRect& rect) = 0;
    // The connection asked for by start() is up, or failed before it was up
    // (see GameClient::connectStage()). The window waits for this before it shows.
    virtual void connectSettled() {}
    // The game is over for this connection, but not the program: once the
    // current handler has returned, the window makes way for the connect
    // dialog filled with kept; with nameTaken its name is selected for a new one.
    // Whatever the dialog brings goes to GameClient::start().
    virtual void connectAgain(const ConnectRequest& kept, bool nameTaken) {
        (void)kept;
        (void)nameTaken;
    }
    // The chat windows this window opened end with its game.
    virtual void endChats() {}
};

enum class ClientState {
    Idle,
    Announced,
    Answering,
    Answered,
    RouletteSpinning,
    RouletteStopped,
    WaitingReady,
};

// Where the connection asked for by start() stands.
enum class ConnectStage { NotAsked, Connecting, Connected, Failed };

// Timer ids of the game window.
namespace timers {
inline constexpr int kAnswer = 1;     // 1000 ms: answer countdown
inline constexpr int kCountdown = 2;  // 1000 ms: 3, 2, 1 before the question
inline constexpr int kAnimation = 3;  // 100 ms: roulette animation
inline constexpr int kRoulette = 4;   // 1000 ms: roulette countdown
inline constexpr int kConnect = 5;    // a connection not up by then has failed
inline constexpr int kNotice = 6;     // a box a message asked for, shown after its handler
inline constexpr int kReconnect = 7;  // the pause between tries to get back in, or a try's end
}  // namespace timers

using roulette::minusOutcomes;
using roulette::plusOutcomes;

// True for a log base name that names a file in the working directory itself.

class GameClient : public SocketEvents, public TimerEvents, public SoundEvents {
  public:
    static constexpr int kNameBytes = 6;
    static constexpr int kAddressChars = 100;
    // An unreachable host is given up after this long rather than the system's
    // minutes of retries; the dialog comes back for another address.
    static constexpr int kConnectTimeoutMs = 10000;
    // What the window keeps while the fanfare plays. No server has a reason to
    // send more than a game's ranking then; past either bound the connection
    // counts as lost, as if the network had failed.
    static constexpr std::size_t kMaxHeldMessages = 10'000;
    static constexpr std::size_t kMaxHeldBytes = 1 << 20;
    // A connection lost during play is tried again under the same name for this
    // long; a try that is not back in (the own slot given) within kTryMs is
    // given up, and the next follows kRetryPauseMs after a try ended.
    static constexpr std::uint32_t kReconnectForMs = 30000;
    static constexpr int kTryMs = 5000;
    static constexpr int kRetryPauseMs = 1000;
    // Boxes that the server's messages ask for wait here for their turn; more
    // than this at once are not shown.
    static constexpr std::size_t kMaxNotices = 8;

    struct Ports {
        SocketControl& socket;
        Clock& clock;
        Timers& timers;
        MessageBoxes& boxes;
        Sounds& sounds;
        Processes& processes;
        ClientView& view;
    };

    // workingDirectory holds game_set.dat, data.tmp, the log and the chat program.
    GameClient(Ports ports, std::filesystem::path workingDirectory, int port);
    ~GameClient() override;

    // The chat program the client opens; "chat" in the working directory unless
    // set (an installed client opens the installed one).
    void setChatProgram(std::filesystem::path program) { m_chatProgram = std::move(program); }

    // The message the connect dialog shows for a name it must refuse.
    static std::optional<std::string> nameRefusal(const std::string& name);

    // The connect procedure and the window's start. Nothing means the dialog was
    // cancelled. False when the window must not be shown: the program ends,
    // unless connectStage() is Failed, when the connect dialog comes back with
    // the same address and name. A connection that fails before it is up
    // (refused, unreachable, no such host, or not up within kConnectTimeoutMs)
    // also ends in Failed, with the same message, and not as an error of a
    // running game.
    bool start(const std::optional<ConnectRequest>& request);
    ConnectStage connectStage() const { return m_connectStage; }
    // The player gave up while the connection was still being made: the attempt
    // is closed and the program ends as a cancelled connect dialog ends it.
    void cancelConnect();

    // The address and name last asked for in the connect dialog, from the
    // client's own file beside game_set.dat; "localhost" and no name at first.
    static ConnectRequest lastConnection(const std::filesystem::path& workingDirectory);
    static constexpr const char* kLastConnectionFile = "connect_set.dat";

    // Commands of the window.
    void answer(int choice);  // answer buttons and Z, X, C, V
    void openChat();
    void leave();
    // The window is going away, however it ends.
    void windowDestroyed();

    // SocketEvents
    void OnAccept(int listenerHandle, int newHandle) override;
    void OnConnect(int handle) override;
    void OnDataArrival(int handle) override;
    void OnError(int handle, int errorCode) override;

    // TimerEvents
    void onTimer(int id) override;

    // SoundEvents: the fanfare has played to its end.
    void onSoundFinished() override;

    // What tests and the view may look at.
    ClientState state() const { return m_state; }
    int ownSlot() const { return m_ownSlot; }
    // The connection was lost and the window is trying to get back in.
    bool reconnecting() const { return m_reconnecting; }
    bool ended() const { return m_ended; }
    const std::string& playerName() const { return m_playerName; }
    const std::string& logFileName() const { return m_logFileName; }
    int ownRouletteIndex() const { return m_ownRouletteIndex; }
    bool waitingForSound() const { return m_waitingForSound; }
    // The race of the game, for the chart the window offers once the results
    // have come ("GF").
    bool chartAvailable() const { return m_race.finished(); }
    race::RaceChart raceChart() const { return m_race.chart(); }
    void seedRandom(std::uint32_t seed) { m_random.seed(seed); }

  private:
    struct PlayerEntry {
        std::string name;
        int slot = -1;
    };
    enum Part { kQuestion, kChoice1, kChoice2, kChoice3, kChoice4, kType, kAnswerMode, kParts };

    // What came in while the window waited for a sound, handled after it.
    struct Held {
        enum class Kind { Message, ConnectionLost, TimerTick } kind;
        int handle = -1;
        std::string piece;  // as received, still escaped
        int timerId = 0;
    };

    // --- the server's messages ---------------------------------------------
    // messages/table.cpp: each code, how its payload is read (numora/protocol)
    // and which handler below takes it. The handlers live in one file per phase
    // of the game.
    using Route = void (*)(GameClient&, const incoming::Received&);
    static const std::map<std::string, Route, std::less<>>& messageTable();
    static void addFamilyRoutes(std::map<std::string, Route, std::less<>>& table);
    template <auto Read, auto Handle>
    static void route(GameClient& client, const incoming::Received& message);
    template <auto Handle>
    static void routeBare(GameClient& client, const incoming::Received& message);
    void handleMessage(int handle, const std::string& piece);

    // messages/joining.cpp: who plays, refusals, and the waits for everyone's ready.
    void onPlayerName(const incoming::PlayerName& m);
    void onOwnSlot(const incoming::OwnSlot& m);
    void onPlayerCount(int count);
    void onPing(const incoming::Connection& m);
    void onServerText(const std::string& text);
    void onRefused(incoming::Refusal why);
    void onLogName(const std::string& name);
    void onReadyWait(const incoming::ReadyWait& m);
    void onReadyCancelled();
    void onReadyState(const incoming::ReadyState& m);

    // messages/question.cpp: a question's parts, its countdown and its answer time.
    void onQuestionAnnounced();
    void onAnswerMode(const incoming::AnswerMode& m);
    void onQuestionHeader(const incoming::QuestionHeader& m);
    void onLevel(const incoming::ShownNumber& m);
    void onDifficulty(const incoming::ShownNumber& m);
    void onQuestionText(const std::string& text);
    void onChoice(const incoming::Line& m);
    void onCountdown();
    void onAnswered(int slot);
    void deliveryCheck();
    void countdownTick();
    void questionStart();
    void answerTick();

    // messages/judging.cpp: the answer shown, the judge lines, scores and colours.
    void onSolution(const std::string& text);
    void onDifference(const incoming::Line& m);
    void onAnswerResult(const incoming::AnswerResult& m);
    void onJudgeLine(const incoming::Line& m);
    void onJudged(const incoming::Judged& m);
    void onStatusLine(const incoming::Line& m);
    void onRestLine(const incoming::Line& m);
    void onBonusLine(const incoming::Line& m);
    void onScore(const incoming::Score& m);
    void onCorrectionLine(const incoming::Line& m);
    void recomputeGrid();
    void applyColours();
    std::optional<Colour> choiceColour(int line) const;
    std::optional<Colour> judgeColour(int line) const;

    // messages/roulette.cpp: the roulettes of every slot, the own one stopped.
    void onRouletteDraw(const incoming::RouletteDraw& m);
    void onRouletteStop(const incoming::RouletteStop& m);
    void onRouletteTarget(const incoming::Line& m);
    void onRouletteEnd();
    void onNextQuestionWait();
    void beginRoulettePhase();
    void ownRouletteStart();
    void stopOwnRoulette();
    void animateRoulette();
    void rouletteTick();
    int rouletteKindOf(int slot) const;

    // messages/results.cpp: the fanfare, the ranking and the end.
    void onResults();
    void onOwnRank(int position);
    void onEnd(const incoming::Connection& m);
    void showResultsHeading();

    // Keeps messages from pieces[from] on for after the fanfare, at the front
    // (the rest of a text being handled) or at the back. Past the bounds the
    // connection is closed and counts as lost after what was kept.
    void holdMessages(int handle, const std::vector<std::string>& pieces, std::size_t from,
                      bool atFront);
    void connectionLost(int handle);
    void connectFailed();
    // Getting back in after a lost connection: a try, its failure, the end.
    void tryReconnect();
    void reconnectTryFailed();
    void rejoined();
    void giveUpReconnecting();
    // The connection is over: the connect dialog comes back.
    void backToConnectDialog(bool nameTaken);
    void resetDisplay();
    // A box for the player that must not hold up the socket: shown from a
    // timer once the handler has returned, while messages go on being read.
    void notice(const std::string& text);
    void showNotices();
    // Every timer of the window, at its end.
    void killTimers();
    void saveLastConnection() const;
    void timerTick(int id);

    void setText(int id, const std::string& text);
    const std::string& textOf(int id);
    void send(const std::string& message, bool logIt);
    void logLine(const std::string& line);
    void play(const char* file);
    void endWindow();
    int usedSlots() const;
    void restoreSettings();
    void saveSettings();

    Ports m_ports;
    std::filesystem::path m_dir;
    std::filesystem::path m_chatProgram;
    int m_port;

    int m_handle = -1;
    std::string m_playerName;
    std::string m_serverAddress;
    int m_ownSlot = -1;
    std::array<PlayerEntry, 4> m_players{};
    int m_playerCount = 0;
    std::array<int, 4> m_scores{};
    std::string m_questionText;
    std::array<std::string, 4> m_choiceTexts{};
    std::array<bool, kParts> m_parts{};
    bool m_answering = true;
    int m_questionType = 0;
    int m_level = 0;
    int m_difficulty = 0;
    ClientState m_state = ClientState::Idle;
    int m_countdown = 0;
    std::uint32_t m_questionStart = 0;
    int m_ownChoice = -1;
    int m_blueChoice = -1;
    int m_redChoice = -1;
    int m_blueJudge = -1;
    int m_purpleLimit = -1;
    bool m_rouletteResultMode = false;
    std::array<int, 4> m_rouletteKinds{};
    bool m_rouletteRunning = false;
    bool m_roulettePhaseBegun = false;
    int m_ownRouletteIndex = -1;
    std::string m_logFileName;
    logfile::Names m_logNames;
    std::mt19937 m_random;
    race::RaceRecorder m_race;

    bool m_started = false;
    bool m_ended = false;
    bool m_reconnecting = false;
    // A connection of this window has been up: a new start clears what it showed.
    bool m_wasUp = false;
    enum class ReconnectStep {
        Pausing,
        Connecting,
        Handshaking
    } m_reconnectStep = ReconnectStep::Pausing;
    std::uint32_t m_lostAt = 0;
    std::deque<std::string> m_notices;
    bool m_showingNotices = false;
    ConnectStage m_connectStage = ConnectStage::NotAsked;
    // While the end-of-game fanfare plays the window stands still: messages, a
    // lost connection and timer ticks are kept, in order, and handled after it.
    bool m_waitingForSound = false;
    // The kept messages are being handled: a "GF" among them came while the
    // fanfare played and does not play it again.
    bool m_handlingHeld = false;
    // Too much came during the fanfare: the connection is closed and nothing
    // more is kept.
    bool m_heldOverflow = false;
    std::size_t m_heldBytes = 0;
    std::deque<Held> m_held;
    std::map<int, std::string> m_texts;
    std::map<int, std::optional<Colour>> m_colours;
};

}  // namespace numora::client
