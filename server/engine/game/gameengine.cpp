/*
 * Runs the quiz from the start signal to the final ranking, as a state machine driven by player
 * messages, operator commands and timer ids. A question goes from nextQuestion() through delivery,
 * answering and judgeQuestion() to endQuestion(), with a roulette round in between on special
 * questions; the main timer then leads to advanceGame() and the next question or the results. Most
 * inputs set a flag in m_readyFlags and call goOnIfAllReady(), which picks the next step from
 * m_questionPhase first and m_timerState second. That step runs inside the call, so state has to
 * be stored before the call is made.
 */
#include "gameengine.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "numora/protocol/lines.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"

namespace numora::server {

namespace {

using protocol::Code;
using protocol::Family;
using protocol::message;
using text::format;

// Returned by slotName() for a slot that is empty or out of range.
const std::string kNoneName = "*none*";

// The seed of question `number` of a question stream: neighbouring numbers
// give unrelated seeds (the mixing of splitmix32).
std::uint32_t streamSeed(std::uint32_t seed, int number) {
    // The + 1 gives question number 0 an offset too. Unsigned arithmetic wraps, so a large seed or
    // number does no harm.
    std::uint32_t x = seed + 0x9E3779B9u * static_cast<std::uint32_t>(number + 1);
    // Each step can be undone (a shift-xor, or a multiplication by an odd constant), so two
    // different numbers under one seed cannot end in the same result.
    x = (x ^ (x >> 16)) * 0x85EBCA6Bu;
    x = (x ^ (x >> 13)) * 0xC2B2AE35u;
    return x ^ (x >> 16);
}

}  // namespace

GameEngine::GameEngine(GameHost& host, Timers& timers, Clock& clock, MessageBoxes& boxes,
                       std::string directory, std::uint32_t seed, Files& files)
    : m_host(host),
      m_timers(timers),
      m_clock(clock),
      m_boxes(boxes),
      m_directory(std::move(directory)),
      m_files(files),
      m_random(seed) {
    // Must use m_directory, not the parameter, whose text has been moved away by now. The result
    // is dropped here; reloadOptions() hands it to its caller.
    readOptions(m_directory, m_options, m_roulettePeriod, m_files);
}

// Reaches the chat windows only. What the game windows must know goes out separately through
// sendToGames().
void GameEngine::announce(const std::string& text) {
    m_host.sendToChats(message(Code::Chat, text));
}

// --- Player registry -----------------------------------------------------------

int GameEngine::addPlayer(const std::string& name, bool isCpu) {
    // The limit for CPU players is checked before the search for a slot, so -1 can come back while
    // slots are still free.
    if (isCpu && m_cpuCount >= kMaxCpuPlayers)
        return -1;
    // The lowest free slot wins: with 0 and 2 taken, the newcomer gets 1. Names are not compared,
    // and findPlayer() stops at the first match, so callers have to keep names unique.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (m_players[slot].occupied)
            continue;
        // A fresh PlayerSlot replaces the old contents, so no score, rest or correction of an
        // earlier occupant is carried over.
        PlayerSlot player;
        player.occupied = true;
        player.name = name;
        player.isCpu = isCpu;
        player.active = true;
        m_players[slot] = std::move(player);
        if (isCpu)
            ++m_cpuCount;
        ++m_playerCount;
        return slot;
    }
    return -1;
}

// Returns the slot that was freed, or -1 for an unknown name; in that case *wasCpu is left
// untouched. wasCpu may be null.
int GameEngine::removePlayer(const std::string& name, bool* wasCpu) {
    int slot = findPlayer(name);
    if (slot < 0)
        return -1;
    // The CPU flag is needed for the caller and for the count, so both uses come before the slot
    // is cleared.
    if (wasCpu)
        *wasCpu = m_players[slot].isCpu;
    if (m_players[slot].isCpu)
        --m_cpuCount;
    m_players[slot] = PlayerSlot{};
    --m_playerCount;
    return slot;
}

// Exact comparison, lowest slot first. An empty slot does not match, even when the name asked for
// is empty.
int GameEngine::findPlayer(const std::string& name) const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (m_players[slot].occupied && m_players[slot].name == name)
            return slot;
    }
    return -1;
}

std::string GameEngine::slotName(int slot) const {
    if (slot < 0 || slot >= kSlotCount || !m_players[slot].occupied)
        return kNoneName;
    return m_players[slot].name;
}

// Only the delivery phase needs a repair. In the answering phase playerLost() has already stored a
// time over, or the answer given earlier still counts.
void GameEngine::playerReturned(int slot) {
    if (slot < 0 || slot >= kSlotCount || !m_players[slot].occupied)
        return;
    PlayerSlot& p = m_players[slot];
    p.active = true;
    // Lost while the question was being delivered, the player was still down
    // to answer it; but the new window never got the question and could not
    // answer it fairly, so it rests until the next one.
    if (m_questionPhase == QuestionPhase::Delivery && p.answering) {
        p.answering = false;
        p.choice = kChoiceNone;
        // The same values nextQuestion() gives a resting player. The ready flag can stay as it is,
        // because playerLost() set it during delivery.
        p.rawTime = kRestRawTime;
    }
}

// --- Options and settings --------------------------------------------------------

ReadOptionsResult GameEngine::reloadOptions() {
    return readOptions(m_directory, m_options, m_roulettePeriod, m_files);
}

// m_reviewUsed runs parallel to m_reviewItems and must be resized with it, since takeReviewItem()
// uses one index for both.
void GameEngine::setReviewItems(std::vector<ReviewItem> items) {
    m_reviewItems = std::move(items);
    m_reviewUsed.assign(m_reviewItems.size(), false);
}

// Tries the unused items of the current level in list order and leaves the first that works in
// m_question. With items of levels 2, 1, 1 and m_level 1 it tries the second, then the third. On
// false the caller has to get a question elsewhere.
bool GameEngine::takeReviewItem(GameRandom& draws) {
    for (std::size_t i = 0; i < m_reviewItems.size(); ++i) {
        const ReviewItem& item = m_reviewItems[i];
        if (m_reviewUsed[i] || item.level != m_level)
            continue;
        // Marked before the checks below, so an item that is refused is not tried again in this
        // game.
        m_reviewUsed[i] = true;
        // A formula the game would never ask, or one of an operation the
        // options switch off, is passed over: the rules of the game stand.
        if (item.operation < Add || item.operation > Divide ||
            m_options.operationOff(item.operation))
            continue;
        if (questionFromOperands(m_question, item.operandA, item.operation, item.operandB, m_level,
                                 m_specialFlag, m_options, draws))
            return true;
    }
    return false;
}

void GameEngine::setSettings(int startLevel, int endLevel, int questionsPerLevel) {
    m_startLevel = startLevel;
    m_endLevel = endLevel;
    m_level = startLevel;
    m_questionsPerLevel = effectiveQuestionsPerLevel(questionsPerLevel);
}

// --- Readiness -----------------------------------------------------------------------

bool GameEngine::isHuman(int slot) const {
    // A human whose connection is lost still counts here as long as the slot is occupied; whether
    // anything is awaited from it is told by the ready flag.
    return m_players[slot].occupied && !m_players[slot].isCpu;
}

// Opens a phase in which each connected human has to respond, whether answering or resting. The
// new epoch tells an open forceProgress() box that the game has moved on.
void GameEngine::generalReset() {
    ++m_phaseEpoch;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const PlayerSlot& p = m_players[slot];
        // True means nothing is awaited. A connected human, a CPU player, an empty slot and a lost
        // human give false, true, true, true.
        m_readyFlags[slot] = !p.occupied || p.isCpu || !p.active;
    }
}

// Opens a phase in which only those taking part owe something. CPU players owe it too, unlike in
// generalReset(), because their timers set the flags later.
void GameEngine::answerReset(bool roulettePhase) {
    ++m_phaseEpoch;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const PlayerSlot& p = m_players[slot];
        // Reads answering or rouletteKind, so these must be set for the current question before
        // the call.
        const bool takesPart = roulettePhase ? p.rouletteKind != 0 : p.answering;
        m_readyFlags[slot] = !p.occupied || !takesPart || !p.active;
    }
}

bool GameEngine::allReady() const {
    for (bool flag : m_readyFlags) {
        if (!flag)
            return false;
    }
    return true;
}

// A player lost in mid-question still counts while answering is set, so that question is judged
// even if nobody who answers is connected any more.
bool GameEngine::anyoneAnswers() const {
    for (const PlayerSlot& p : m_players) {
        if (p.occupied && p.answering)
            return true;
    }
    return false;
}

// The gate between phases. It may run several phases deep in one call, since the steps it starts
// end in another check of the flags.
void GameEngine::goOnIfAllReady() {
    if (!allReady())
        return;
    // The question phase goes before the timer state: LevelBreak and WaitingAtStart are looked at
    // only when no case here has returned.
    switch (m_questionPhase) {
        case QuestionPhase::Delivery:
            // A question nobody answers was skipped when it was made: the
            // timer that skip started moves the game on, not the answers.
            if (anyoneAnswers())
                startAnswering();
            return;
        case QuestionPhase::Answering:
            // deliveryConfirmed() can bring even a skipped question into this phase, with all
            // flags set. Judging it would end it a second time, beside the timer that
            // endQuestion(true) has already set.
            if (anyoneAnswers())
                judgeQuestion();
            return;
        case QuestionPhase::Roulette:
            applyRoulettes();
            return;
        default:
            break;
    }
    if (m_timerState == TimerState::LevelBreak) {
        // Without this the pending tick of the break would still fire after the game has gone on.
        m_timers.killTimer(kMainTimer);
        // Cleared before advanceGame(), because the question it makes may be skipped and then
        // store a new timer state, which a later reset would wipe out.
        m_timerState = TimerState::Nothing;
        advanceGame();
    } else if (m_timerState == TimerState::WaitingAtStart) {
        m_timerState = TimerState::Nothing;
        beginGame();
    }
}

// --- Game flow -----------------------------------------------------------------------

void GameEngine::startGame() {
    log(SJ("＊ゲームを開始します。"));
    announce(SJ("***ゲームを開始します。準備が出来たら、解答ボタンを押して下さい。"));
    // nextQuestion() counts up first, so the first question has number 1.
    m_questionCounter = 0;
    m_level = m_startLevel;
    // The review items are all available again in each new game.
    m_reviewUsed.assign(m_reviewItems.size(), false);
    for (PlayerSlot& p : m_players) {
        // A human whose connection was lost in the last game stays inactive:
        // nobody could declare its readiness, and the start would never come.
        const bool active = p.active;
        // active is read before this reset and written after it, so a lost connection survives and
        // a CPU player is active again in any case.
        p.resetForGame();
        p.active = active || p.isCpu;
    }
    sendToGames(message(Code::PlayerCount, m_playerCount));
    const std::string announcement = announcementLines(m_options);
    if (!announcement.empty()) {
        announce(SJ("***特殊オプションが設定されています。\r\n") + announcement);
    }
    sendScoreMessages(m_players, *this, m_playerCount);
    sendRestBonusMessages(m_players, *this, m_playerCount);
    m_host.commandStates(CommandEvent::GameStarted);
    // Set before the flags are reset and checked: goOnIfAllReady() begins the game only when it
    // finds this state.
    m_timerState = TimerState::WaitingAtStart;
    sendToGames(protocol::readyWait(false));
    generalReset();
    // Nobody who could still declare readiness (CPU players and lost players
    // count as ready): waiting would never end.
    goOnIfAllReady();
}

void GameEngine::ready(int slot) {
    if (!takesReadyNow())
        return;
    // A toggle: a second press takes the readiness back, and the new state is what the game
    // windows are told.
    m_readyFlags[slot] = !m_readyFlags[slot];
    log(format("%d:Ready!\n", slot));
    sendToGames(protocol::readyState(slot, m_readyFlags[slot]));
    goOnIfAllReady();
}

// Callers set m_timerState to Nothing first. Clearing it afterwards could erase the state that a
// skipped first question stores.
void GameEngine::beginGame() {
    sendToGames(message(Code::QuestionAnnounced));
    announce(SJ("***ゲームを開始します。"));
    m_gameRunning = true;
    nextQuestion();
}

void GameEngine::nextQuestion() {
    ++m_questionCounter;
    // No winner until rankPlayers() has run for this question.
    m_ranking.winnerSlot = -1;
    m_ranking.winnerPosition = -1;
    bool anyoneAnswers = false;
    for (PlayerSlot& p : m_players) {
        // advanceGame() has run applyPendingEffects() before this point, so the pending values of
        // the last roulette have had their turn and start again from zero.
        p.pendingPointCorrection = 0;
        p.pendingRest = 0;
        // Empty, lost and resting slots are all kept out of the question in the same way; the rest
        // of the code needs to look only at answering.
        if (!p.occupied || !p.active || p.restCount > 0) {
            p.answering = false;
            p.choice = kChoiceNone;
            p.rawTime = kRestRawTime;
        } else {
            p.answering = true;
            p.choice = kChoiceNone;
            anyoneAnswers = true;
        }
    }
    m_specialFlag = isRouletteQuestion(m_questionCounter, m_roulettePeriod);
    // With a question stream each question has its own generator, seeded from the stream and its
    // number, so the draws made from m_random for CPU answers or roulettes do not shift the
    // questions. Without a stream this generator is not drawn from.
    GameRandom streamDraws(m_questionStream ? streamSeed(*m_questionStream, m_questionCounter) : 0);
    GameRandom& questionDraws = m_questionStream ? streamDraws : m_random;
    // Drawn before the formula. In a stream, changing the order of the draws would change the
    // questions a given seed leads to.
    m_question.spreadIndex = drawSpreadIndex(questionDraws);
    if (!anyoneAnswers) {
        // The question is still made and shown; the timer endQuestion starts
        // moves the game on.
        announce(SJ("***全員が「休み」なので１問スキップします。"));
        // Sets the timer and the timer state before the texts go out. The code below must
        // therefore leave m_timerState alone.
        endQuestion(true);
    }
    // Each window gets the flag of its own slot, so a resting player is told something different
    // from one who answers.
    m_host.sendToEachPlayer([this](int slot) -> std::optional<std::string> {
        if (slot < 0 || slot >= kSlotCount)
            return std::nullopt;
        return protocol::answerMode(m_players[slot].answering);
    });
    m_questionFromReview = takeReviewItem(questionDraws);
    // The CPU answers are simulated here with m_random and not with questionDraws, so the number
    // of CPU players has no effect on the stream. In the other branch generateQuestion() receives
    // the players itself.
    if (m_questionFromReview || m_questionStream) {
        if (!m_questionFromReview)
            generateQuestion(m_question, m_level, m_specialFlag, m_options, questionDraws);
        for (PlayerSlot& slot : m_players) {
            if (slot.occupied && slot.isCpu)
                simulateCpuAnswer(slot, m_question.choices, m_question.answer, m_specialFlag,
                                  m_random);
        }
    } else {
        generateQuestion(m_question, m_level, m_specialFlag, m_options, m_random, m_players);
    }
    log(SJ("問題作成終了。"));
    const QuestionTexts texts = formatQuestionTexts(m_question, &m_boxes);
    if (texts.ok) {
        sendToGames(protocol::questionHeader(
            m_specialFlag, m_questionCounter,
            questionsInGame(m_startLevel, m_endLevel, m_questionsPerLevel)));
        sendToGames(message(Code::Level, m_level));
        sendToGames(message(Code::Difficulty, m_question.spreadIndex));
        sendToGames(message(Code::QuestionText, texts.question));
        for (int i = 0; i < 4; ++i)
            sendToGames(protocol::line(Family::Choice, i, texts.choices[i]));
    }
    // Resting players have to confirm the delivery too, since generalReset() asks about the
    // connection and not about answering.
    generalReset();
    // Must be set before the check below, which chooses its step by the phase.
    m_questionPhase = QuestionPhase::Delivery;
    // With every human player gone, no confirmation will come.
    goOnIfAllReady();
}

// The last confirmation starts the answering inside this call.
void GameEngine::deliveryConfirmed(int slot) {
    m_readyFlags[slot] = true;
    log(format(SJ("%d:問題配信完了\n").c_str(), slot));
    if (allReady())
        startAnswering();
}

void GameEngine::startAnswering() {
    sendToGames(message(Code::Countdown));
    // Has to precede the CPU timers: it clears the flags of the answering CPU players, and their
    // timers set them again.
    answerReset(false);
    m_questionPhase = QuestionPhase::Answering;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const PlayerSlot& p = m_players[slot];
        if (!p.occupied || !p.isCpu || !p.answering)
            continue;
        // The answer itself is already known; the timer only decides when it is shown as given. A
        // rawTime of 2500 gives 5500 ms. The sum is formed in 64 bits, so it cannot overflow.
        const long long delay = static_cast<long long>(p.rawTime) + 3000;
        if (delay < 0) {
            m_boxes.info(SJ("CPU解答時間チェックエラー"));
            continue;
        }
        m_timers.setTimer(kCpuAnswerTimer + slot, static_cast<int>(delay));
    }
    // If those who should answer have all lost their connection, their flags are set already and
    // the question is judged at once.
    goOnIfAllReady();
}

void GameEngine::answer(int slot, int choice, int timeMs) {
    // The choice and the times below must be stored before goOnIfAllReady(), because the last
    // answer is judged inside that call.
    m_readyFlags[slot] = true;
    log(format(SJ("%dが回答（Time: %d）\n").c_str(), slot, timeMs));
    PlayerSlot& p = m_players[slot];
    p.choice = choice;
    p.rawTime = timeMs;
    // A correction unit is worth 10 ms: 2500 ms with a correction of -50 becomes 2000 ms. rawTime
    // keeps the uncorrected time.
    p.totalTime = timeMs + p.timeCorrection * 10;
    sendToGames(message(Code::Answered, slot));
    goOnIfAllReady();
}

// Ends the wait for this player like an answer, but the other windows get no Answered message. The
// time correction is added here as well.
void GameEngine::timeOver(int slot) {
    m_readyFlags[slot] = true;
    log(format("%d:TimeOver\n", slot));
    PlayerSlot& p = m_players[slot];
    p.choice = kChoiceNone;
    p.rawTime = kTimeOverRawTime;
    p.totalTime = kTimeOverRawTime + p.timeCorrection * 10;
    goOnIfAllReady();
}

void GameEngine::judgeQuestion() {
    // Left first, so that no later check of the flags judges again, and so that endQuestion() can
    // reach the level break in goOnIfAllReady().
    m_questionPhase = QuestionPhase::Idle;
    const AnswerTexts answerTexts = formatAnswerTexts(m_question, &m_boxes);
    log(answerTexts.answer);
    for (const std::string& line : answerTexts.differences)
        log(line);
    log(format(SJ("答え:%d").c_str(), answerTexts.correctIndex));
    sendToGames(message(Code::Solution, answerTexts.answer));
    for (int i = 0; i < 4; ++i)
        sendToGames(protocol::line(Family::Difference, i, answerTexts.differences[i]));
    sendToGames(protocol::answerResult(m_question.correctIndex, m_question.farthestIndex));
    generalReset();

    // Saved before scoreQuestion() receives the players; reportQuestion() gives these values as
    // the scores before the question.
    for (int slot = 0; slot < kSlotCount; ++slot)
        m_scoreBeforeQuestion[slot] = m_players[slot].score;
    // The judge lines and the scoring both read m_ranking, so the ranking has to be made first.
    rankPlayers(m_players, m_question, m_random, m_ranking);
    for (int position = 0; position < kSlotCount; ++position) {
        sendToGames(
            protocol::line(Family::JudgeLine, position, judgeLine(m_players, m_ranking, position)));
    }
    const ScoreOutcome outcome =
        scoreQuestion(m_players, m_ranking, m_level, m_question.spreadIndex, m_specialFlag);
    sendToGames(
        protocol::judged(m_ranking.winnerSlot, m_ranking.winnerPosition, outcome.scoringResult));
    for (int slot = 0; slot < kSlotCount; ++slot)
        sendToGames(protocol::line(Family::Change, slot, outcome.lines[slot]));
    // A roulette question is not over yet: its report and its end wait for applyRoulettes(), which
    // the timer leads to by way of startRoulette().
    if (m_specialFlag) {
        sendScoreMessages(m_players, *this, m_playerCount);
        m_timerState = TimerState::RoulettePending;
        m_timers.setTimer(kMainTimer, kPauseAfterQuestionMs);
    } else {
        reportQuestion();
        endQuestion();
    }
}

// Called once all changes to the scores are made; for a roulette question that is after the spins,
// so scoreAfter includes what they brought.
void GameEngine::reportQuestion() {
    const QuestionTexts texts = formatQuestionTexts(m_question);
    if (!texts.ok)
        return;
    QuestionOver over;
    over.level = m_level;
    over.number = m_questionCounter;
    over.roulette = m_specialFlag;
    over.review = m_questionFromReview;
    over.question = texts.question;
    over.result = formatNumber(m_question.answer);
    over.choices = texts.choices;
    over.rightChoice = m_question.correctIndex;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const PlayerSlot& p = m_players[slot];
        // Resting players are left out, so the report may hold fewer entries than there are
        // players.
        if (!p.occupied || !p.answering)
            continue;
        PlayerAnswer a;
        a.slot = slot;
        a.name = p.name;
        a.isCpu = p.isCpu;
        // A choice outside 0 to 3 is reported as -1, whatever value it had.
        a.choice = p.choice >= 0 && p.choice < 4 ? p.choice : -1;
        a.correct = p.correct;
        a.rawTime = p.rawTime;
        a.totalTime = p.totalTime;
        a.scoreBefore = m_scoreBeforeQuestion[slot];
        a.scoreAfter = p.score;
        if (m_specialFlag) {
            a.rouletteKind = p.rouletteKind;
            a.rouletteStop = p.rouletteStopPosition;
            a.rouletteTarget = p.rouletteTargetName;
            a.rouletteChange = rouletteChangeText(slot);
        }
        over.players.push_back(std::move(a));
    }
    m_host.questionOver(over);
}

void GameEngine::endQuestion(bool skipping) {
    sendScoreMessages(m_players, *this, m_playerCount);
    // The end of a level leads to a break only below the last level. On the last one the normal
    // pause runs, and advanceGame() then finds the game over.
    const bool levelEnd = isLevelEnd(m_questionCounter, m_questionsPerLevel);
    if (levelEnd && m_level < m_endLevel) {
        m_timerState = TimerState::LevelBreak;
        // Counted down by mainTimer(), one for each tick.
        m_breakSecondsLeft = kBreakSeconds;
        announce(format(SJ("***レベルアップ！！　%d秒の休憩に入ります。\n休憩時間終了前にゲームを"
                           "再開するには解答ボタンを押して下さい。")
                            .c_str(),
                        kBreakSeconds));
        sendToGames(protocol::readyWait(true));
        m_timers.setTimer(kMainTimer, kTickMs);
        // Clears the flags of the connected humans so that their presses can end the break early.
        generalReset();
        // A break nobody can end early is for nobody: go on at once. Not for
        // a skipped question, whose texts are still to be sent.
        if (!skipping)
            goOnIfAllReady();
        return;
    }
    m_timerState = TimerState::NextQuestion;
    m_timers.setTimer(kMainTimer, kPauseAfterQuestionMs);
    if (levelEnd)
        announce(SJ("***ゲームが終了しました。５秒後に結果発表を行います！"));
}

void GameEngine::mainTimer() {
    // The timer works as a one-shot: each branch that still needs it sets it again.
    m_timers.killTimer(kMainTimer);
    // m_timerState is not touched while paused, so the step that was due is taken at the first
    // tick after the pause. The seconds of a level break stand still as well.
    if (m_host.pauseRequested()) {
        m_timers.setTimer(kMainTimer, kTickMs);
        // The timer keeps returning here during a pause; the flag limits the announcement to the
        // first time.
        if (!m_pauseAnnounced) {
            m_pauseAnnounced = true;
            announce(SJ("***Serverの命令によりゲームが一時停止されました。"));
        }
        return;
    }
    if (m_pauseAnnounced) {
        announce(SJ("***Serverの命令によりゲームが再開されました。"));
        m_pauseAnnounced = false;
    }
    switch (m_timerState) {
        case TimerState::NextQuestion:
            advanceGame();
            break;
        case TimerState::RoulettePending:
            startRoulette();
            break;
        case TimerState::LevelBreak: {
            const int left = --m_breakSecondsLeft;
            // Announces full minutes, 30 seconds, and each second from 10 down to 0. From 61 left,
            // the next messages come at 60, 30 and 10.
            if (left % 60 == 0 || left <= 10 || left == 30) {
                announce(format(SJ("***ゲーム再開まで、あと%d秒\n").c_str(), left));
            }
            if (left > 0) {
                m_timers.setTimer(kMainTimer, kTickMs);
            } else {
                // The break is over: readiness presses no longer count.
                m_timerState = TimerState::Nothing;
                advanceGame();
            }
            break;
        }
        default:
            break;
    }
}

void GameEngine::advanceGame() {
    const bool over =
        applyPendingEffects(m_players, m_questionCounter, m_questionsPerLevel, m_level, m_endLevel);
    // Leaves without setting a timer, so after the results nothing more happens until a new start.
    if (over) {
        showResults();
        return;
    }
    sendRestBonusMessages(m_players, *this, m_playerCount);
    sendScoreMessages(m_players, *this, m_playerCount);
    sendToGames(message(Code::QuestionAnnounced));
    nextQuestion();
}

// CPU players are left out because their own timers set their flags; dropping somebody would not
// help there.
std::vector<int> GameEngine::humansOwing() const {
    std::vector<int> owing;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (isHuman(slot) && !m_readyFlags[slot])
            owing.push_back(slot);
    }
    return owing;
}

void GameEngine::forceProgress() {
    if (!mayForceNow())
        return;
    // The box runs a nested message loop: while it is open, answers come in and
    // the game may go on to the next question. The operator is asked about the
    // phase as it stands now, so only that phase's debtors may be dropped.
    const std::uint64_t askedEpoch = m_phaseEpoch;
    const std::vector<int> askedOwing = humansOwing();
    if (!m_boxes.ask(SJ("強制的にゲームを進行させますか？")))
        return;
    if (m_phaseEpoch != askedEpoch) {
        log(SJ("＊強制進行：確認の間にゲームが先へ進んだため、誰も切断しませんでした。"));
        return;
    }
    // Decide who is dropped before dropping anyone: a drop can complete the
    // phase and start the next one, whose fresh flags must not count.
    std::vector<int> owing;
    // The flags are read again, since some of those who owed an answer may have given it while the
    // box was open, without ending the phase.
    for (int slot : askedOwing) {
        if (isHuman(slot) && !m_readyFlags[slot])
            owing.push_back(slot);
    }
    if (waitingAtStart()) {
        // A player who never says it is ready would hold the start for ever:
        // the game starts with the ready ones, and the others are dropped as
        // they would be from a question, so they take part no more.
        m_timerState = TimerState::Nothing;
        beginGame();
        for (int slot : owing)
            m_host.dropPlayer(slot);
        return;
    }
    for (int slot : owing)
        m_host.dropPlayer(slot);
    // Nobody owed anything, yet the phase stood: force moves it on.
    if (askedOwing.empty())
        goOnIfAllReady();
}

// Returns true when the id belongs to the game, so the caller can tell whether it was handled. The
// slot is the distance from the base id of its range.
bool GameEngine::onTimer(int id) {
    if (id == kMainTimer) {
        mainTimer();
        return true;
    }
    if (id >= kCpuAnswerTimer && id < kCpuAnswerTimer + kSlotCount) {
        const int slot = id - kCpuAnswerTimer;
        m_timers.killTimer(id);
        // Choice and time were simulated when the question was made, so only the flag is missing.
        m_readyFlags[slot] = true;
        sendToGames(message(Code::Answered, slot));
        goOnIfAllReady();
        return true;
    }
    if (id >= kCpuRouletteTimer && id < kCpuRouletteTimer + kSlotCount) {
        const int slot = id - kCpuRouletteTimer;
        m_timers.killTimer(id);
        // The cast drops the fraction: a draw of 0.5 gives position 15. The factor 30 fits the
        // positions 0 to 29 that applyOutcome() accepts.
        const int stop = static_cast<int>(30 * m_random.uniformHalfOpen());
        rouletteStop(slot, stop, StopSource::Cpu);
        return true;
    }
    return false;
}

// --- Lost players ----------------------------------------------------------------------

void GameEngine::playerLost(int slot) {
    if (slot < 0 || slot >= kSlotCount || !m_players[slot].occupied)
        return;
    PlayerSlot& p = m_players[slot];
    // The slot stays occupied and keeps its score, so the player can return to it. Until then the
    // resets count it as ready.
    p.active = false;
    switch (m_questionPhase) {
        case QuestionPhase::Delivery:
            // answering is left set, which lets playerReturned() see that the question was missed.
            m_readyFlags[slot] = true;
            goOnIfAllReady();
            return;
        case QuestionPhase::Answering:
            // An answer already given stands; only a missing one becomes a time over.
            if (m_readyFlags[slot])
                return;
            p.choice = kChoiceNone;
            p.rawTime = kTimeOverRawTime;
            p.totalTime = kTimeOverRawTime + p.timeCorrection * 10;
            m_readyFlags[slot] = true;
            goOnIfAllReady();
            return;
        case QuestionPhase::Roulette:
            // A roulette that has stopped already (or that the player does not
            // spin) keeps its stop.
            if (!m_readyFlags[slot]) {
                // The factor is 20 and not 30, so the stop stays among the positions that touch
                // only the spinner. A player who is gone cannot take points from others or make
                // them rest.
                const int stop = static_cast<int>(20 * m_random.uniformHalfOpen());
                rouletteStop(slot, stop, StopSource::LostConnection);
            }
            return;
        default:
            break;
    }
    if (m_timerState == TimerState::LevelBreak) {
        m_readyFlags[slot] = true;
        goOnIfAllReady();
    }
}

// Undoes the wait that startGame() opened. The new epoch also makes an open forceProgress() box
// drop nobody.
void GameEngine::cancelStart() {
    ++m_phaseEpoch;
    m_gameRunning = false;
    m_timerState = TimerState::Nothing;
    m_questionPhase = QuestionPhase::Idle;
    m_host.commandStates(CommandEvent::StartCancelled);
    announce(SJ("***ゲーム開始待機中に切断されたため、ゲームの開始を一旦キャンセルします。"));
    sendToGames(message(Code::WaitCancelled));
}

// --- Roulette ----------------------------------------------------------------------------

void GameEngine::startRoulette() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        PlayerSlot& p = m_players[slot];
        // A roulette that never stops (its player left) must not replay the
        // stop of an earlier roulette.
        p.rouletteStopPosition = -1;
        if (!p.occupied || !p.answering) {
            // The kind is also the sign of the effects: 1 for a right answer, -1 for a wrong or
            // missing one, 0 for a slot that does not spin.
            p.rouletteKind = 0;
            sendToGames(protocol::rouletteDraw(protocol::Roulette::Rest, slot));
        } else if (p.choice == m_question.correctIndex) {
            p.rouletteKind = 1;
            p.plusRoulettes += 1;
            sendToGames(protocol::rouletteDraw(protocol::Roulette::Plus, slot));
        } else {
            p.rouletteKind = -1;
            p.minusRoulettes += 1;
            sendToGames(protocol::rouletteDraw(protocol::Roulette::Minus, slot));
        }
    }
    // Only now are the kinds known that answerReset() reads to decide who must stop a roulette.
    answerReset(true);
    m_questionPhase = QuestionPhase::Roulette;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const PlayerSlot& p = m_players[slot];
        if (!p.occupied || !p.isCpu || !p.answering)
            continue;
        // Between half a second and three seconds: a draw of 0.4 gives 1500 ms.
        const int delay = static_cast<int>(2500 * m_random.uniformHalfOpen() + 500);
        m_timers.setTimer(kCpuRouletteTimer + slot, delay);
    }
    // Nobody left to spin (the players who would have left the game).
    goOnIfAllReady();
}

// Only notes the position. The effects wait until all roulettes have stopped, and applyRoulettes()
// then works them out together.
void GameEngine::rouletteStop(int slot, int stop, StopSource source) {
    m_readyFlags[slot] = true;
    m_players[slot].rouletteStopPosition = stop;
    if (source == StopSource::Player) {
        log(format(SJ("%d:Rouletteストップ: No.%d\n").c_str(), slot, stop));
    } else if (source == StopSource::Cpu) {
        log(format(SJ("*CPU* %d:Roulette結果: No.%d\n").c_str(), slot, stop));
    }
    sendToGames(protocol::rouletteStop(slot, stop));
    goOnIfAllReady();
}

namespace {

// What a roulette outcome does to one player, counted in its roulette change too.
void addPoints(PlayerSlot& p, int steps) {
    // Points wait in a pending field until advanceGame(), while time and score below change at
    // once. rouletteChange only feeds the status line and the report; a step of 5 is shown there
    // as +50.
    p.pendingPointCorrection += steps;
    p.rouletteChange.pointCorrection += steps;
}

void addTime(PlayerSlot& p, int delta) {
    addTimeCorrection(p, delta);
    p.rouletteChange.timeCorrection += delta;
}

void addScore(PlayerSlot& p, int delta) {
    p.score += delta;
    p.rouletteChange.score += delta;
}

void addRest(PlayerSlot& p) {
    // Also pending: the rest concerns later questions, not the one just played.
    p.pendingRest += 1;
    p.rouletteChange.rest += 1;
}

// Positions 0..20 and 29: the spinner's own points, time or score.
void applyOwnOutcome(PlayerSlot& me, int stop, int sign, int level) {
    // Expects 0 to 20, 28 or 29; position 28 matches no branch and changes nothing.
    if (stop <= 2) {
        addPoints(me, sign * 5);
    } else if (stop <= 5) {
        addPoints(me, sign * 3);
    } else if (stop <= 8) {
        addPoints(me, sign * 1);
    } else if (stop <= 11) {
        // Less time is better, so the sign is turned round: a plus roulette gives -10, which is
        // 100 ms off later answers, and a minus roulette adds the same.
        addTime(me, -sign * 10);
    } else if (stop <= 14) {
        addTime(me, -sign * 5);
    } else if (stop <= 17) {
        // Grows with the level: on level 3, position 16 is worth 150 to a plus roulette and -150
        // to a minus one.
        addScore(me, sign * level * 50);
    } else if (stop <= 20) {
        addScore(me, sign * level * 100);
    } else if (stop == 29) {
        // The reverse of the other time positions: here a plus roulette costs time and a minus
        // roulette saves it.
        addTime(me, sign * 5);
    }
}

}  // namespace

void GameEngine::applyOutcome(int spinner, int target) {
    PlayerSlot& me = m_players[spinner];
    const int stop = me.rouletteStopPosition;
    // Drops the -1 that startRoulette() stores, which is still there if the roulette did not stop.
    if (stop < 0 || stop > 29)
        return;
    // The minus roulette mirrors the plus roulette: the same effects with the
    // opposite sign, except position 27.
    const int sign = me.rouletteKind;
    const int level = m_level;
    if (stop <= 20 || stop >= 28) {
        applyOwnOutcome(me, stop, sign, level);
        return;
    }
    // Includes occupied slots that are resting or lost, since only the spinner and empty slots are
    // passed over.
    auto eachOther = [&](auto&& effect) {
        for (int other = 0; other < kSlotCount; ++other) {
            if (other != spinner && m_players[other].occupied)
                effect(m_players[other]);
        }
    };
    // The target can be an empty slot. Its name is then empty, and applyRoulettes() sends no line
    // for it.
    PlayerSlot& picked = m_players[target];
    if (stop == 21) {
        eachOther([&](PlayerSlot& other) { addPoints(other, -sign); });
    } else if (stop == 22) {
        eachOther([&](PlayerSlot& other) { addTime(other, sign * 5); });
    } else if (stop == 23) {
        // Others lose what a plus roulette gains them nothing for: on level 2 each of them goes
        // down by 100, and up by 100 if the spinner had a minus roulette.
        eachOther([&](PlayerSlot& other) { addScore(other, -sign * level * 50); });
    } else if (stop <= 26) {
        if (stop == 24)
            addPoints(picked, -sign * 3);
        if (stop == 25)
            addTime(picked, sign * 10);
        if (stop == 26)
            addScore(picked, -sign * level * 100);
        me.rouletteTargetName = picked.name;
    } else if (sign > 0) {  // 27
        addRest(picked);
        me.rouletteTargetName = picked.name;
    } else {
        // The minus roulette makes the spinner rest, not the target, so no target name is set.
        addRest(me);
    }
}

std::string GameEngine::rouletteStatusLine(int slot) const {
    return format(SJ("[%6s] ").c_str(), m_players[slot].name.c_str()) + rouletteChangeText(slot);
}

std::string GameEngine::rouletteChangeText(int slot) const {
    // Units differ by field: a score of -150 reads "-150", a time of -10 reads "-0.1" in seconds,
    // and a point correction of 5 reads "+50". The minus sign is written by the format, hence the
    // negated values.
    const RouletteChange& c = m_players[slot].rouletteChange;
    const std::string& zero = SJ("±０");
    std::string scoreText = zero;
    if (c.score > 0)
        scoreText = format("+%d", c.score);
    if (c.score < 0)
        scoreText = format("-%d", -c.score);
    std::string timeText = zero;
    if (c.timeCorrection > 0)
        timeText = format("+%g", c.timeCorrection / 100.0);
    if (c.timeCorrection < 0)
        timeText = format("-%g", -c.timeCorrection / 100.0);
    std::string pointText = zero;
    if (c.pointCorrection > 0)
        pointText = format("+%d", c.pointCorrection * 10);
    if (c.pointCorrection < 0)
        pointText = format("-%d", -c.pointCorrection * 10);
    const std::string restText = c.rest > 0 ? format(SJ("%d回").c_str(), c.rest) : SJ("なし");
    return format(SJ("点数:%s /Time修正:%s /Point修正:%s /休み:%s").c_str(), scoreText.c_str(),
                  timeText.c_str(), pointText.c_str(), restText.c_str());
}

void GameEngine::applyRoulettes() {
    // Cleared for all slots before the first spin, because a spin also writes to other players.
    // Clearing inside the loop below would lose what earlier spinners did to a later one.
    for (PlayerSlot& p : m_players)
        p.rouletteChange = RouletteChange{};
    for (int spinner = 0; spinner < kSlotCount; ++spinner) {
        PlayerSlot& me = m_players[spinner];
        me.rouletteTargetName.clear();
        if (!me.occupied || me.rouletteKind == 0)
            continue;
        int target = 0;
        // Drawn again until it is somebody other than the spinner, and drawn even when the
        // position needs no target.
        do {
            target = static_cast<int>(4 * m_random.uniformHalfOpen());
        } while (target == spinner);
        applyOutcome(spinner, target);
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!m_players[slot].occupied)
            continue;
        sendToGames(protocol::line(Family::Target, slot, m_players[slot].rouletteTargetName));
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!m_players[slot].occupied)
            continue;
        sendToGames(protocol::line(Family::JudgeLine, slot, rouletteStatusLine(slot)));
    }
    sendToGames(message(Code::RouletteEnd));
    // Must come before endQuestion(): with the Roulette phase still set, its check of the flags
    // could run the roulettes a second time.
    m_questionPhase = QuestionPhase::Idle;
    reportQuestion();
    // Holds the new scores back for a moment after the roulettes end. The call waits right here,
    // so the report is passed on before it.
    m_clock.sleep(kRouletteEndWaitMs);
    endQuestion();
}

// --- Results -------------------------------------------------------------------------------

void GameEngine::rankFinal() {
    // All slots are ordered, empty ones included; showResults() passes over the empty ones when it
    // sends the lines.
    std::array<int, kSlotCount>& order = m_ranking.order;
    for (int i = 0; i < kSlotCount; ++i)
        order[i] = i;
    // Higher score first, then lower time correction, then more right answers, then the shorter
    // average time. With 500 points each, a correction of -10 comes before 0.
    auto before = [this](int j, int i) {
        const PlayerSlot& a = m_players[j];
        const PlayerSlot& b = m_players[i];
        if (a.score != b.score)
            return a.score > b.score;
        if (a.timeCorrection != b.timeCorrection)
            return a.timeCorrection < b.timeCorrection;
        if (a.correctCount != b.correctCount)
            return a.correctCount > b.correctCount;
        return a.averageCorrectTime() < b.averageCorrectTime();
    };
    for (int i = 0; i < kSlotCount - 1; ++i) {
        for (int j = i + 1; j < kSlotCount; ++j) {
            // Swaps only for a strict lead, so players equal in all four values are not exchanged
            // with each other.
            if (before(order[j], order[i]))
                std::swap(order[i], order[j]);
        }
    }
}

std::string GameEngine::resultLine(int rank, int* slot) const {
    // Reads the order rankFinal() has made, so that has to run first. slot may be null when only
    // the text is wanted.
    const int s = m_ranking.order[rank];
    if (slot)
        *slot = s;
    const PlayerSlot& p = m_players[s];
    return protocol::rankingLine(p.name, p.correctCount, p.averageCorrectTime());
}

void GameEngine::showResults() {
    rankFinal();
    std::array<std::string, kSlotCount> lines;
    std::array<int, kSlotCount> slots{};
    for (int rank = 0; rank < kSlotCount; ++rank)
        lines[rank] = resultLine(rank, &slots[rank]);
    sendToGames(message(Code::Results));
    for (int rank = 0; rank < kSlotCount; ++rank) {
        if (!m_players[slots[rank]].occupied)
            continue;
        sendToGames(protocol::line(Family::Difference, rank, lines[rank]));
    }
    for (int rank = 0; rank < kSlotCount; ++rank) {
        if (m_players[slots[rank]].occupied)
            log(lines[rank]);
    }
    // Ranks count from 0. slots holds each slot once, so the search fails only for a slot number
    // outside the table.
    m_host.sendToEachPlayer([&](int slot) -> std::optional<std::string> {
        for (int rank = 0; rank < kSlotCount; ++rank) {
            if (slots[rank] == slot)
                return message(Code::OwnRank, rank);
        }
        m_boxes.info(SJ("順位サーチエラー"));
        return std::nullopt;
    });
    // Cleared before the host is told, so that the game no longer counts as running while the host
    // handles the results.
    m_gameRunning = false;
    m_host.gameResults(slots);
    m_host.commandStates(CommandEvent::GameFinished);
}

}  // namespace numora::server
