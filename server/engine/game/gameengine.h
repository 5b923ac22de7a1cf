#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gamehost.h"
#include "numora/files.h"
#include "numora/platform.h"
#include "rules.h"

namespace numora::server {

// A question to ask again in a review race: its two numbers and operation, at
// the level it is asked at (0 ＋, 1 －, 2 ×, 3 ÷, as Question::operation).
struct ReviewItem {
    int operandA = 0;
    int operation = 0;
    int operandB = 0;
    int level = 1;
    bool operator==(const ReviewItem&) const = default;
};

// What the game awaits within a question. The numbers are kept as they were:
// the seeded game's transcript prints the phase.
enum class QuestionPhase { Delivery = 0, Answering = 1, Roulette = 2, Idle = 4 };

// What the main timer does when it fires next; WaitingAtStart holds the game
// until every player is ready, and no timer runs then.
enum class TimerState {
    NextQuestion = 0,
    RoulettePending = 1,
    LevelBreak = 2,
    WaitingAtStart = 3,
    Nothing = 4,
};

// The server's game: the four player places, the settings and options, the
// random source and the state machine that runs a game from the readiness
// check to the results. It is driven by the player messages the dispatcher
// hands over, by its timers and by the operator's commands, and acts through
// the GameHost, the timers, the clock (for the pause after a roulette) and the
// message boxes.
class GameEngine : private Outbox {
  public:
    // Timer ids: the game's pace, and one per CPU player for its answer and for
    // the stop of its roulette.
    static constexpr int kMainTimer = 1;
    static constexpr int kCpuAnswerTimer = 10;    // + slot
    static constexpr int kCpuRouletteTimer = 20;  // + slot

    static constexpr int kBreakSeconds = 180;
    static constexpr int kPauseAfterQuestionMs = 5000;
    static constexpr int kTickMs = 1000;
    static constexpr std::uint32_t kRouletteEndWaitMs = 2000;
    static constexpr int kMaxCpuPlayers = 3;

    // Reads options.dat from directory and seeds the random source.
    GameEngine(GameHost& host, Timers& timers, Clock& clock, MessageBoxes& boxes,
               std::string directory, std::uint32_t seed, Files& files = diskFiles());

    // --- Player registry -------------------------------------------------------
    // The lowest empty place for a new player, or -1 (no place, or a fourth CPU).
    int addPlayer(const std::string& name, bool isCpu);
    // Empties the lowest place with this name; -1 when none. wasCpu receives its
    // CPU flag.
    int removePlayer(const std::string& name, bool* wasCpu = nullptr);
    int findPlayer(const std::string& name) const;
    // The player's name, or "*none*" for an empty place.
    std::string slotName(int slot) const;
    int playerCount() const { return m_playerCount; }
    int cpuCount() const { return m_cpuCount; }
    const Players& players() const { return m_players; }
    Players& players() { return m_players; }
    // A human player's connection came back: the place plays again from the
    // next question.
    void playerReturned(int slot);

    // --- Options and settings ----------------------------------------------------
    ReadOptionsResult reloadOptions();
    const GameOptions& options() const { return m_options; }
    // Start and end level, and the questions per level (a count below 1 is
    // stored as the default, so no division ever sees 0). The level starts over.
    void setSettings(int startLevel, int endLevel, int questionsPerLevel);
    int startLevel() const { return m_startLevel; }
    int endLevel() const { return m_endLevel; }
    int questionsPerLevel() const { return m_questionsPerLevel; }
    int roulettePeriod() const { return m_roulettePeriod; }
    int level() const { return m_level; }
    // From now on each question (its level, text, choices and spread) comes
    // from a stream of its own: the same seed and question number give the
    // same question whatever the players did, so games run side by side with
    // one seed are asked the same questions. The players' draws (CPU answers,
    // roulette stops, ties) stay with the game's own generator. Nothing: the
    // game's own generator draws the questions too.
    void setQuestionStream(std::optional<std::uint32_t> seed) { m_questionStream = seed; }
    // The questions to ask again, for the games from now on until set anew: a
    // question of level L is the next unused item of level L, in this order,
    // with its choices drawn as a new question's are; with none left for the
    // level (or its operation switched off by the options) the question is
    // made as always. Each game starts at the first item again. Empty: every
    // question is made as always, with the same draws as without this call.
    void setReviewItems(std::vector<ReviewItem> items);
    const std::vector<ReviewItem>& reviewItems() const { return m_reviewItems; }
    // The question being asked came from the review items.
    bool questionFromReview() const { return m_questionFromReview; }

    // --- Game flow -----------------------------------------------------------------
    void startGame();
    void beginGame();
    void nextQuestion();
    void startAnswering();
    void judgeQuestion();
    // skipping: called while a question nobody answers is still being made.
    void endQuestion(bool skipping = false);
    void mainTimer();
    void advanceGame();
    // The operator's force command; asks first. Every human player who owed a
    // reply in the current question, roulette or start when it was asked, and
    // still owes it when the operator says yes, is dropped; when the game went
    // on to another phase meanwhile, nobody is.
    void forceProgress();
    // Routes a timer id; false when the id is not the game's.
    bool onTimer(int id);

    // Player messages, by slot (the dispatcher has checked the sender).
    void ready(int slot);                           // "GO", only when takesReadyNow()
    void deliveryConfirmed(int slot);               // "QO"
    void answer(int slot, int choice, int timeMs);  // "A:"
    void timeOver(int slot);                        // "TO"

    // A player's connection is gone: inactive, and completed for the phase in
    // progress (the registry announces the loss and releases the place outside
    // a game).
    void playerLost(int slot);
    // A player left while the game waited for everybody's readiness.
    void cancelStart();

    // --- Roulette ----------------------------------------------------------------------
    enum class StopSource { Player, Cpu, LostConnection };
    void startRoulette();
    void rouletteStop(int slot, int stop, StopSource source);
    void applyRoulettes();

    // --- Results --------------------------------------------------------------------------
    void showResults();
    void rankFinal();
    // The line of rank 0..3 of the final ranking; slot receives that rank's place.
    std::string resultLine(int rank, int* slot = nullptr) const;

    // --- State ------------------------------------------------------------------------------
    QuestionPhase questionPhase() const { return m_questionPhase; }
    TimerState timerState() const { return m_timerState; }
    // From the first question until the results.
    bool gameRunning() const { return m_gameRunning; }
    // The start waits for every player's readiness.
    bool waitingAtStart() const { return m_timerState == TimerState::WaitingAtStart; }
    // Running, or its start waits for readiness: the operator may neither start
    // another game nor change the settings, and ending the server asks first.
    bool gameUnderWay() const { return m_gameRunning || waitingAtStart(); }
    // A "GO" counts: in a level-up break and while the start waits.
    bool takesReadyNow() const {
        return m_timerState == TimerState::LevelBreak || waitingAtStart();
    }
    // There is a question, roulette or start whose stragglers force can drop.
    bool mayForceNow() const { return m_questionPhase != QuestionPhase::Idle || waitingAtStart(); }
    bool pauseAnnounced() const { return m_pauseAnnounced; }
    int breakSecondsLeft() const { return m_breakSecondsLeft; }
    int questionCounter() const { return m_questionCounter; }
    bool specialFlag() const { return m_specialFlag; }
    const std::array<bool, kSlotCount>& readyFlags() const { return m_readyFlags; }
    bool allReady() const;
    // Counts the phases: every reset of the readiness flags (a question sent,
    // its answering, its judging, a roulette, a break, a start) and a cancelled
    // start begin a new one.
    std::uint64_t phaseEpoch() const { return m_phaseEpoch; }
    const Question& question() const { return m_question; }
    const Ranking& ranking() const { return m_ranking; }
    const std::array<int, kSlotCount>& rankingOrder() const { return m_ranking.order; }
    int winnerSlot() const { return m_ranking.winnerSlot; }
    int winnerPosition() const { return m_ranking.winnerPosition; }
    GameRandom& random() { return m_random; }

  private:
    void sendToGames(const std::string& message) override { m_host.sendToGames(message); }
    // One line of the game's course to every chat window.
    void announce(const std::string& text);
    void log(const std::string& line) { m_host.appendLog(line); }

    // General reset: only CPU and inactive players (and empty places) are ready.
    void generalReset();
    // Answer reset: ready are those who take no part in this phase.
    void answerReset(bool roulettePhase);
    bool isHuman(int slot) const;
    bool anyoneAnswers() const;
    // The human players whose reply the phase in progress still awaits.
    std::vector<int> humansOwing() const;
    // When nothing more is awaited from anybody in the phase in progress, the
    // game goes on at once, as it does when the last reply comes.
    void goOnIfAllReady();
    void applyOutcome(int spinner, int target);
    std::string rouletteStatusLine(int slot) const;
    std::string rouletteChangeText(int slot) const;
    // Tells the host about the question just over.
    void reportQuestion();
    // Makes the question from the next unused review item of the level, with
    // its choices drawn from draws; false when no item is left for it.
    bool takeReviewItem(GameRandom& draws);

    GameHost& m_host;
    Timers& m_timers;
    Clock& m_clock;
    MessageBoxes& m_boxes;
    std::string m_directory;
    Files& m_files;

    Players m_players{};
    int m_playerCount = 0;
    int m_cpuCount = 0;

    GameOptions m_options;
    GameRandom m_random;
    std::optional<std::uint32_t> m_questionStream;
    std::vector<ReviewItem> m_reviewItems;
    std::vector<bool> m_reviewUsed;
    bool m_questionFromReview = false;
    int m_startLevel = kDefaultStartLevel;
    int m_endLevel = kDefaultEndLevel;
    int m_questionsPerLevel = kDefaultQuestionsPerLevel;
    int m_roulettePeriod = kDefaultRoulettePeriod;
    int m_level = kDefaultStartLevel;
    int m_questionCounter = 0;
    bool m_specialFlag = false;
    Question m_question;
    Ranking m_ranking;
    std::array<int, kSlotCount> m_scoreBeforeQuestion{};

    std::array<bool, kSlotCount> m_readyFlags{};
    QuestionPhase m_questionPhase = QuestionPhase::Idle;
    TimerState m_timerState = TimerState::Nothing;
    bool m_gameRunning = false;
    bool m_pauseAnnounced = false;
    int m_breakSecondsLeft = 0;
    std::uint64_t m_phaseEpoch = 0;
};

}  // namespace numora::server
