/*
 * Follows a game through the server's messages and turns the current state into a JSON snapshot.
 * Messages are sorted by the windows they go to; game messages feed the race chart, then a line
 * handler or a handler found by code, which updates the players, question, judging or ranking. The
 * snapshot reads those fields without changing them. The clock matters too: a question stays
 * hidden through its countdown and the results through the fanfare. Server texts are stored as
 * CP932 and become UTF-8 on the way into the JSON.
 */
#include "spectator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <map>

#include "numora/protocol/codes.h"
#include "numora/protocol/lines.h"
#include "numora/rouletteoutcomes.h"
#include "numora/text.h"

namespace numora::spectator {

namespace {

// What one text of the server may take on the screen; a hostile server gets no further.
constexpr std::size_t kMaxTextBytes = 256;

std::string kept(const std::string& cp932) {
    return text::truncateCp932(cp932, kMaxTextBytes);
}

QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString fromCp932(const std::string& cp932) {
    return QString::fromStdString(text::toUtf8(cp932));
}

// Two hex digits a channel, zero-padded: 255, 0, 16 becomes #ff0010.
QString hexColour(const race::Rgb& c) {
    return QString::asprintf("#%02x%02x%02x", c.r, c.g, c.b);
}

const char* kindName(protocol::JudgeLine::Kind kind) {
    switch (kind) {
        case protocol::JudgeLine::Kind::Answered:
            return "answered";
        case protocol::JudgeLine::Kind::TimeOver:
            return "timeOver";
        case protocol::JudgeLine::Kind::Resting:
            return "resting";
        case protocol::JudgeLine::Kind::Other:
            break;
    }
    return "other";
}

const char* spinName(Spin::Kind kind) {
    switch (kind) {
        case Spin::Kind::Plus:
            return "plus";
        case Spin::Kind::Minus:
            return "minus";
        case Spin::Kind::Rest:
            return "rest";
        case Spin::Kind::None:
            break;
    }
    return "none";
}

// The outcome as the spinner's game window words it, the picked player named.
std::string outcomeText(const Spin& spin) {
    // A rest needs no stop index. A plus or minus spin has no text until its index lies within 0
    // to 29, the range the outcome tables are read with.
    if (spin.kind == Spin::Kind::Rest)
        return text::literal("＊ 休み ＊");
    if (spin.index < 0 || spin.index > 29 || spin.kind == Spin::Kind::None)
        return {};
    std::string outcome = spin.kind == Spin::Kind::Plus ? roulette::plusOutcomes()[spin.index]
                                                        : roulette::minusOutcomes()[spin.index];
    const std::string someone = text::literal("誰か一人");
    // Without a target the outcome keeps its general wording, "someone", as the table has it.
    if (!spin.target.empty()) {
        // Whole CP932 characters only: a trail byte never starts a match.
        std::string out;
        for (std::size_t i = 0; i < outcome.size();) {
            // On a match the whole placeholder is replaced by the bracketed name, and the search
            // goes on behind it, so the inserted name is not searched itself.
            if (outcome.compare(i, someone.size(), someone) == 0) {
                out += "[ " + spin.target + " ]";
                i += someone.size();
                continue;
            }
            const std::size_t length =
                text::isLeadByte(static_cast<unsigned char>(outcome[i])) ? 2 : 1;
            // If the text ends in a lone lead byte, append takes just the one byte left, and i
            // then passes the end and stops the loop.
            out.append(outcome, i, length);
            i += length;
        }
        outcome = out;
    }
    return outcome;
}

}  // namespace

const char* phaseName(Phase phase) {
    switch (phase) {
        case Phase::Waiting:
            return "waiting";
        case Phase::Ready:
            return "ready";
        case Phase::Question:
            return "question";
        case Phase::Judged:
            return "judged";
        case Phase::Roulette:
            return "roulette";
        case Phase::Break:
            return "break";
        case Phase::Results:
            return "results";
    }
    return "waiting";
}

void SpectatorState::setAddress(std::string address, int gamePort) {
    m_address = std::move(address);
    m_gamePort = gamePort;
}

// Clears what belongs to one game and keeps who sits where: only the name and the CPU mark outlive
// the reset, so scores, bonuses and the dropped mark go. The phase is left to the caller.
void SpectatorState::newGame() {
    for (PlayerView& player : m_players) {
        const std::string name = player.name;
        const bool cpu = player.cpu;
        player = PlayerView();
        player.name = name;
        player.cpu = cpu;
    }
    m_question = QuestionView();
    m_judged = JudgedView();
    m_ranking.clear();
    m_rouletteDone = false;
    m_breakSince.reset();
    m_resultsSince.reset();
}

// Clears what belongs to one question. Score, correction, rest and bonus stay, because they carry
// over from question to question until the server sends new ones.
void SpectatorState::newQuestion() {
    m_phase = Phase::Question;
    m_question = QuestionView();
    m_judged = JudgedView();
    m_rouletteDone = false;
    m_breakSince.reset();
    for (PlayerView& player : m_players) {
        player.answered = false;
        player.ready = false;
        player.change.clear();
        player.spin = Spin();
        player.summary.clear();
    }
}

bool SpectatorState::onMessage(const std::string& code, const std::string& payload,
                               bool toGameWindows, bool toChatWindows) {
    // Counts each message, even one that is ignored, and goes out as "seq". The return value is
    // narrower: it says whether a handler took the message.
    ++m_sequence;
    bool changed = false;
    if (toGameWindows) {
        // Another game message between the join and the chat line breaks the pair a CPU player is
        // known by. A player's name is left out here because its own handler sets the mark anew.
        if (code != protocol::codeText(protocol::Code::PlayerName))
            m_lastJoined.reset();
        // The chart gets every message to the game windows, including codes the table below does
        // not know. A message that goes to both kinds of window is handled as a game message only.
        m_race.onMessage(code, payload);
        changed = onGameMessage(code, payload);
    } else if (toChatWindows && code == protocol::codeText(protocol::Code::Chat)) {
        // The mark of the last join is cleared only after the chat handler has read it, so just
        // the first chat line after a join can announce a CPU player.
        changed = onChatMessage(payload);
        m_lastJoined.reset();
    } else if (toChatWindows && code == protocol::codeText(protocol::Code::Lost)) {
        changed = onLost(payload);
        m_lastJoined.reset();
    }
    return changed;
}

bool SpectatorState::onChatMessage(const std::string& payload) {
    // The server announces a CPU player to the chat windows right after it
    // gave every game window the place: only that pair marks a CPU player, so
    // no chat line can make a human one.
    if (!m_lastJoined)
        return false;
    // In range without a check: onPlayerName marks only a slot it has found to be 0 to 3.
    const int slot = *m_lastJoined;
    const std::string announcement =
        text::literal("CPU[") + m_players[slot].name + text::literal("]が追加されました。");
    if (m_players[slot].name.empty() || payload != announcement)
        return false;
    m_players[slot].cpu = true;
    return true;
}

bool SpectatorState::onLost(const std::string& name) {
    // The players' chat windows are told whose connection was lost; a player
    // released outside a game leaves its place right after ("PI" with "*none*").
    const std::string lost = text::truncateCp932(name, race::kMaxNameBytes);
    bool changed = false;
    for (PlayerView& player : m_players) {
        // Places that share the name are all marked. A second report of the same loss finds them
        // dropped already and counts as no change.
        if (!lost.empty() && player.name == lost && !player.dropped) {
            player.dropped = true;
            changed = true;
        }
    }
    return changed;
}

// Built once, on the first call, and then shared. Codes with the same effect share a handler,
// which looks at the message's code again where they differ, as onWait does for its three.
const std::map<std::string, SpectatorState::Handler, std::less<>>& SpectatorState::messageTable() {
    using protocol::Code;
    static const std::map<std::string, Handler, std::less<>> table = [] {
        std::map<std::string, Handler, std::less<>> t;
        const auto add = [&t](Code code, Handler h) { t.emplace(protocol::codeText(code), h); };
        add(Code::PlayerName, &SpectatorState::onPlayerName);
        add(Code::PlayerCount, &SpectatorState::onPlayerCount);
        add(Code::StartWait, &SpectatorState::onWait);
        add(Code::BreakWait, &SpectatorState::onWait);
        add(Code::WaitCancelled, &SpectatorState::onWait);
        add(Code::ReadyState, &SpectatorState::onReadyState);
        add(Code::QuestionAnnounced, &SpectatorState::onQuestionAnnounced);
        add(Code::QuestionHeader, &SpectatorState::onQuestionHeader);
        add(Code::Level, &SpectatorState::onShownNumber);
        add(Code::Difficulty, &SpectatorState::onShownNumber);
        add(Code::QuestionText, &SpectatorState::onQuestionText);
        add(Code::Countdown, &SpectatorState::onCountdown);
        add(Code::Answered, &SpectatorState::onAnswered);
        add(Code::Solution, &SpectatorState::onSolution);
        add(Code::AnswerResult, &SpectatorState::onAnswerResult);
        add(Code::Judged, &SpectatorState::onJudged);
        add(Code::PlusRoulette, &SpectatorState::onRouletteDraw);
        add(Code::MinusRoulette, &SpectatorState::onRouletteDraw);
        add(Code::NoRoulette, &SpectatorState::onRouletteDraw);
        add(Code::RouletteStop, &SpectatorState::onRouletteStop);
        add(Code::RouletteEnd, &SpectatorState::onRouletteEnd);
        add(Code::Results, &SpectatorState::onResults);
        add(Code::End, &SpectatorState::onEnd);
        return t;
    }();
    return table;
}

bool SpectatorState::onGameMessage(const std::string& code, const std::string& payload) {
    const protocol::Message message{code, payload};
    // Numbered line messages come first, since their codes belong to a family rather than to one
    // entry of the table. The dereference counts on readLine answering only for codes familyOf
    // knows.
    if (const auto line = protocol::readLine(message))
        return onLine(*protocol::familyOf(code), *line);
    const auto& table = messageTable();
    const auto found = table.find(code);
    // A code without a handler is no error: it changes nothing and returns false.
    return found != table.end() && (this->*found->second)(message);
}

bool SpectatorState::onPlayerName(const protocol::Message& m) {
    m_lastJoined.reset();
    const auto read = protocol::readPlayerName(m);
    if (!read || read->slot < 0 || read->slot > 3)
        return false;
    const std::string name = text::truncateCp932(read->name, race::kMaxNameBytes);
    PlayerView& player = m_players[read->slot];
    // Another name means another player, so score, CPU mark and all else of the place start over.
    // An empty name frees the place in the same way and leaves no join to announce.
    if (name != player.name) {
        player = PlayerView();
        player.name = name;
    }
    // The same name again: the player came back.
    player.dropped = false;
    // Opens the short window in which the next chat line may mark this slot as a CPU player.
    if (!name.empty())
        m_lastJoined = read->slot;
    return true;
}

bool SpectatorState::onPlayerCount(const protocol::Message& m) {
    // A count that cannot be read leaves the old one standing, but the game starts all the same.
    if (const auto count = protocol::readPayloadNumber(m))
        m_playerCount = std::clamp(*count, 0, 4);
    // A game starts: the last one's results go, the start's wait follows.
    m_phase = Phase::Waiting;
    newGame();
    return true;
}

bool SpectatorState::onWait(const protocol::Message& m) {
    using protocol::Code;
    const bool levelBreak = m.code == protocol::codeText(Code::BreakWait);
    const bool start = m.code == protocol::codeText(Code::StartWait);
    // The three waits differ in the phase they lead to: the start's wait to Ready, the level break
    // to Break, and a cancelled wait back to Waiting. Each of them withdraws the ready marks.
    m_phase = start ? Phase::Ready : levelBreak ? Phase::Break : Phase::Waiting;
    for (PlayerView& player : m_players)
        player.ready = false;
    // The snapshot reports the time since this moment; the other two waits clear it, so no old
    // break can show through.
    if (levelBreak)
        m_breakSince = m_clock.now();
    else
        m_breakSince.reset();
    return true;
}

bool SpectatorState::onReadyState(const protocol::Message& m) {
    const auto read = protocol::readReadyState(m);
    if (!read || read->slot < 0 || read->slot > 3)
        return false;
    m_players[read->slot].ready = read->ready;
    return true;
}

bool SpectatorState::onQuestionAnnounced(const protocol::Message&) {
    // Has to run before the header, text and choices of the question arrive, because it empties
    // the fields they fill.
    newQuestion();
    return true;
}

bool SpectatorState::onQuestionHeader(const protocol::Message& m) {
    const auto read = protocol::readQuestionHeader(m);
    if (!read)
        return false;
    // Only 1 is kept as it is; other types become 0. The type later picks the time limit: 1 takes
    // the roulette's, 0 the ordinary one.
    m_question.type = read->type == 1 ? 1 : 0;
    m_question.number = std::clamp(read->number, 0, race::kMaxQuestions);
    m_question.total = std::clamp(read->total, 0, race::kMaxQuestions);
    return true;
}

bool SpectatorState::onShownNumber(const protocol::Message& m) {
    const auto value = protocol::readPayloadNumber(m);
    if (!value)
        return false;
    // Level and difficulty arrive in the same form, so the code alone decides which field the
    // number goes to. Numbers out of range are clamped, not refused: 5000 is kept as 1000.
    const bool level = m.code == protocol::codeText(protocol::Code::Level);
    (level ? m_question.level : m_question.difficulty) = std::clamp(*value, -1000, 1000);
    return true;
}

bool SpectatorState::onQuestionText(const protocol::Message& m) {
    m_question.text = kept(std::string(m.payload));
    return true;
}

bool SpectatorState::onCountdown(const protocol::Message&) {
    // The reveal is reckoned from this moment. Until it is set, revealIn gives the full countdown
    // and the question stays hidden.
    m_question.startedAt = m_clock.now();
    return true;
}

bool SpectatorState::onAnswered(const protocol::Message& m) {
    const auto slot = protocol::readPayloadNumber(m);
    if (!slot || *slot < 0 || *slot > 3)
        return false;
    m_players[*slot].answered = true;
    return true;
}

bool SpectatorState::onSolution(const protocol::Message& m) {
    // To every game window only after the judging; the level range a new
    // window is told goes to that window alone.
    m_judged.answer = kept(std::string(m.payload));
    // From here on the snapshot adds the judging and shows the question's text without asking the
    // countdown.
    m_phase = Phase::Judged;
    return true;
}

bool SpectatorState::onAnswerResult(const protocol::Message& m) {
    const auto read = protocol::readAnswerResult(m);
    if (!read)
        return false;
    // Values outside the range are pulled to its edge, so a 7 is kept as 3, and the message still
    // counts.
    m_judged.correct = std::clamp(read->correct, -1, 3);
    m_judged.farthest = std::clamp(read->farthest, -1, 3);
    return true;
}

bool SpectatorState::onJudged(const protocol::Message& m) {
    const auto read = protocol::readJudged(m);
    if (!read)
        return false;
    m_judged.winnerSlot = std::clamp(read->winnerSlot, -1, 5);
    m_judged.winnerLine = std::clamp(read->winnerPosition, -1, 5);
    m_judged.lastBonusLine = std::clamp(read->scoredLines, -1, 3);
    return true;
}

bool SpectatorState::onLine(protocol::FamilyCode code, const protocol::Line& line) {
    using protocol::Family;
    const std::string text = kept(line.text);
    // The line's index is used as it is, here and for the arrays below, so it has to be within
    // them when it gets here.
    PlayerView& player = m_players[line.index];
    switch (code.family) {
        case Family::Choice:
            m_question.choices[line.index] = text;
            break;
        case Family::Difference:
            // The same codes carry the answers' differences during a game and the ranking once the
            // results have begun. The stored phase decides, not phase(), so the ranking is already
            // collected while the fanfare still hides it.
            if (m_phase != Phase::Results) {
                m_judged.differences[line.index] = text;
            } else {
                // Lines may come in any order or with gaps: if index 2 comes first, places 0 and 1
                // are made empty, and rankingJson writes those as null.
                if (m_ranking.size() <= static_cast<std::size_t>(line.index))
                    m_ranking.resize(line.index + 1);
                m_ranking[line.index] = text;
            }
            break;
        // Once a roulette has begun, these lines are the players' summaries; before that they are
        // the lines of the judging. A draw therefore has to arrive ahead of its summaries.
        case Family::JudgeLine:
            (m_phase == Phase::Roulette ? player.summary : m_judged.lines[line.index]) = text;
            break;
        case Family::Change:
            player.change = text;
            break;
        case Family::Score:
            player.scoreText = text;
            // Read from the uncut text. If it holds no number the score is empty, and the page
            // gets null next to the wording.
            player.score = protocol::readNumber(line.text);
            break;
        case Family::Correction:
            player.correction = text;
            break;
        case Family::Rest:
            player.rest = text;
            break;
        case Family::Bonus:
            player.bonus = text;
            break;
        case Family::Target:
            // A player's name, so it is cut to a name's length and not to the longer limit for
            // texts.
            player.spin.target = text::truncateCp932(line.text, race::kMaxNameBytes);
            break;
    }
    return true;
}

bool SpectatorState::onRouletteDraw(const protocol::Message& m) {
    const auto read = protocol::readRouletteDraw(m);
    if (!read->slot || *read->slot < 0 || *read->slot > 3)
        return false;
    // The first draw with a usable slot moves the phase on, which also sends the judge lines that
    // follow to the summaries.
    m_phase = Phase::Roulette;
    // A draw that is neither plus nor minus counts as a rest, which outcomeText words without
    // waiting for a stop.
    m_players[*read->slot].spin.kind = read->kind == protocol::Roulette::Plus    ? Spin::Kind::Plus
                                       : read->kind == protocol::Roulette::Minus ? Spin::Kind::Minus
                                                                                 : Spin::Kind::Rest;
    return true;
}

bool SpectatorState::onRouletteStop(const protocol::Message& m) {
    const auto read = protocol::readRouletteStop(m);
    // The same 0 to 29 that outcomeText accepts, so an index outside its tables is never stored.
    if (!read || read->slot < 0 || read->slot > 3 || read->index < 0 || read->index > 29)
        return false;
    m_players[read->slot].spin.index = read->index;
    return true;
}

bool SpectatorState::onRouletteEnd(const protocol::Message&) {
    // The phase stays at Roulette, so the outcomes remain in the snapshot and only the flag
    // changes.
    m_rouletteDone = true;
    return true;
}

bool SpectatorState::onResults(const protocol::Message&) {
    // Only the first message of the results starts the fanfare. A repeated one would otherwise
    // restart it and record Results as the phase to show meanwhile, which would give the results
    // away early.
    if (m_phase != Phase::Results) {
        m_phaseBeforeResults = m_phase;
        m_resultsSince = m_clock.now();
    }
    m_phase = Phase::Results;
    // A repeated message starts the ranking over, so lines of an earlier one cannot linger behind
    // a shorter list.
    m_ranking.clear();
    return true;
}

bool SpectatorState::onEnd(const protocol::Message&) {
    m_ended = true;
    return true;
}

// Milliseconds left of the fanfare, or nothing when no results are due or they may be shown.
std::optional<std::uint32_t> SpectatorState::resultsIn() const {
    if (m_phase != Phase::Results || !m_resultsSince)
        return std::nullopt;
    // Unsigned arithmetic holds across the clock's wrap: from 4294967290 to 10 is 16 ms, not a
    // negative time.
    const std::uint32_t since = m_clock.now() - *m_resultsSince;
    if (since >= static_cast<std::uint32_t>(kFanfareMs))
        return std::nullopt;
    return kFanfareMs - since;
}

// The phase to show, which lags behind m_phase during the fanfare. Code that decides what a viewer
// sees has to use this one; the message handlers use the stored phase.
Phase SpectatorState::phase() const {
    return resultsIn() ? m_phaseBeforeResults : m_phase;
}

// Milliseconds until time alone brings out something held back, the results or the question,
// without a new message. Nothing means there is no such moment to wait for.
std::optional<std::uint32_t> SpectatorState::changeIn() const {
    if (const auto results = resultsIn())
        return results;
    // Before "RG" nothing counts down yet.
    if (m_question.startedAt)
        return revealIn();
    return std::nullopt;
}

std::optional<std::uint32_t> SpectatorState::revealIn() const {
    if (phase() != Phase::Question)
        return std::nullopt;
    // The full countdown stands for "still hidden, not yet running". It does not shrink, which is
    // why changeIn leaves this case out.
    if (!m_question.startedAt)
        return kCountdownMs;
    const std::uint32_t since = m_clock.now() - *m_question.startedAt;
    // At the exact end this is already nothing, so a value is never 0 and its mere presence means
    // hidden.
    if (since >= static_cast<std::uint32_t>(kCountdownMs))
        return std::nullopt;
    return kCountdownMs - since;
}

QJsonObject SpectatorState::playerJson(int slot) const {
    const PlayerView& player = m_players[slot];
    QJsonObject o;
    o["slot"] = slot;
    o["name"] = fromCp932(player.name);
    o["colour"] = hexColour(race::slotColours()[slot]);
    o["cpu"] = player.cpu;
    o["answered"] = player.answered;
    o["ready"] = player.ready;
    o["dropped"] = player.dropped;
    // Null when no score has been read, which a page can tell from a score of 0.
    o["score"] = player.score ? QJsonValue(*player.score) : QJsonValue();
    o["scoreText"] = fromCp932(player.scoreText);
    o["correction"] = fromCp932(player.correction);
    o["rest"] = fromCp932(player.rest);
    o["bonus"] = fromCp932(player.bonus);
    o["change"] = fromCp932(player.change);
    QJsonObject spin;
    spin["kind"] = spinName(player.spin.kind);
    // A rest counts as stopped at once because it gets no index; plus and minus wait for theirs.
    spin["stopped"] = player.spin.index >= 0 || player.spin.kind == Spin::Kind::Rest;
    spin["outcome"] = fromCp932(outcomeText(player.spin));
    o["spin"] = spin;
    o["summary"] = fromCp932(player.summary);
    return o;
}

QJsonObject SpectatorState::questionJson(std::uint32_t now, Phase shown) const {
    QJsonObject question;
    question["type"] = m_question.type;
    question["number"] = m_question.number;
    question["total"] = m_question.total;
    question["level"] = m_question.level;
    question["difficulty"] = m_question.difficulty;
    // The players see the question when their 3, 2, 1 is over: so does the room.
    const bool visible = shown != Phase::Question || !revealIn();
    question["text"] = visible ? fromCp932(m_question.text) : QString();
    QJsonArray choices;
    // Hidden choices go out as empty strings, so the array keeps its length and gives nothing away
    // before the reveal.
    for (const std::string& choice : m_question.choices)
        choices.append(visible ? fromCp932(choice) : QString());
    question["choices"] = choices;
    question["countdownMs"] = kCountdownMs;
    question["limitMs"] = m_question.type == 1 ? kRouletteAnswerMs : kAnswerMs;
    // Counted from the start of the countdown, not from the reveal, so the countdown is part of
    // it. Null until the countdown has begun.
    question["sinceStartMs"] = m_question.startedAt
                                   ? QJsonValue(static_cast<qint64>(now - *m_question.startedAt))
                                   : QJsonValue();
    return question;
}

QJsonObject SpectatorState::judgedJson() const {
    QJsonObject judged;
    judged["answer"] = fromCp932(m_judged.answer);
    QJsonArray differences;
    for (const std::string& d : m_judged.differences)
        differences.append(fromCp932(d));
    judged["differences"] = differences;
    judged["correct"] = m_judged.correct;
    judged["farthest"] = m_judged.farthest;
    judged["winnerSlot"] = m_judged.winnerSlot;
    judged["winnerLine"] = m_judged.winnerLine;
    judged["lastBonusLine"] = m_judged.lastBonusLine;
    QJsonArray lines;
    for (const std::string& line : m_judged.lines) {
        // The line is taken apart only here, after conversion to UTF-8. The parts are UTF-8 too
        // and go through q; fromCp932 would convert them a second time.
        const protocol::JudgeLine judge = protocol::readJudgeLine(text::toUtf8(line));
        QJsonObject o;
        o["kind"] = kindName(judge.kind);
        o["rank"] = judge.rank;
        o["name"] = q(judge.name);
        o["rawTime"] = q(judge.rawTime);
        o["correction"] = q(judge.correction);
        o["totalTime"] = q(judge.totalTime);
        o["choice"] = judge.choice;
        o["mark"] = q(judge.mark);
        o["text"] = q(judge.text);
        lines.append(o);
    }
    judged["lines"] = lines;
    return judged;
}

QJsonArray SpectatorState::rankingJson() const {
    QJsonArray ranking;
    for (const std::string& line : m_ranking) {
        // A free place has no line; when it ranks above a player (one below
        // zero) the game windows leave its line blank, and the page leaves
        // its place empty.
        if (line.empty()) {
            ranking.append(QJsonValue::Null);
            continue;
        }
        const protocol::RankingLine r = protocol::readRankingLine(text::toUtf8(line));
        QJsonObject o;
        o["name"] = q(r.name);
        o["correct"] = r.correct;
        o["average"] = q(r.average);
        o["text"] = q(r.text);
        int slot = -1;
        // A ranking line names the player but not the place, so the place is found by comparing
        // names in UTF-8. With equal names the last slot wins; an empty name matches no free
        // place, and -1 leaves the score null.
        for (int s = 0; s < 4 && !r.name.empty(); ++s) {
            if (text::toUtf8(m_players[s].name) == r.name)
                slot = s;
        }
        o["slot"] = slot;
        o["score"] =
            slot >= 0 && m_players[slot].score ? QJsonValue(*m_players[slot].score) : QJsonValue();
        ranking.append(o);
    }
    return ranking;
}

QJsonObject SpectatorState::chartJson() const {
    // Taken once, so the levels, range and series below all describe the same state of the race.
    const race::RaceChart chart = m_race.chart();
    QJsonObject c;
    c["lastQuestion"] = chart.lastQuestion();
    c["totalQuestions"] = chart.totalQuestions;
    QJsonArray levels;
    // Each level goes out as a triple of level, first question and last question: level 2 over
    // questions 6 to 10 is [2,6,10].
    for (const race::LevelSpan& span : chart.levels())
        levels.append(QJsonArray{span.level, span.first, span.last});
    c["levels"] = levels;
    QJsonArray roulette;
    for (int number : chart.rouletteQuestions())
        roulette.append(number);
    c["roulette"] = roulette;
    const auto [low, high] = chart.scoreRange();
    c["scoreRange"] = QJsonArray{low, high};
    QJsonArray series;
    for (const race::Series& s : chart.series) {
        QJsonObject o;
        o["slot"] = s.slot;
        o["name"] = fromCp932(s.name);
        // The same table by slot as in playerJson, so a player's line in the chart has the
        // player's own colour.
        o["colour"] = hexColour(race::slotColours()[s.slot]);
        o["released"] = s.released;
        QJsonArray points;
        for (const auto& [question, score] : s.points)
            points.append(QJsonArray{question, score});
        o["points"] = points;
        series.append(o);
    }
    c["series"] = series;
    return c;
}

std::string SpectatorState::snapshot() const {
    const std::uint32_t now = m_clock.now();
    // The phase is settled once and decides which parts go in, so during the fanfare the ranking
    // and chart stay out although they are already being collected.
    const Phase shown = phase();
    QJsonObject root;
    root["seq"] = static_cast<qint64>(m_sequence);
    root["phase"] = phaseName(shown);
    root["address"] = q(m_address);
    root["port"] = m_gamePort;
    root["playerCount"] = m_playerCount;
    root["ended"] = m_ended;
    QJsonArray players;
    for (int slot = 0; slot < 4; ++slot)
        players.append(playerJson(slot));
    root["players"] = players;
    // The question stays in through judging and roulette, since the page then shows the judging
    // along with it.
    if (shown == Phase::Question || shown == Phase::Judged || shown == Phase::Roulette)
        root["question"] = questionJson(now, shown);
    if (shown == Phase::Judged || shown == Phase::Roulette)
        root["judged"] = judgedJson();
    if (shown == Phase::Roulette)
        root["rouletteDone"] = m_rouletteDone;
    // Results that follow a break leave its start alone, so the break goes on showing during the
    // fanfare.
    if (shown == Phase::Break && m_breakSince) {
        root["breakSinceMs"] = static_cast<qint64>(now - *m_breakSince);
        root["breakMs"] = kBreakMs;
    }
    if (shown == Phase::Results) {
        root["ranking"] = rankingJson();
        root["chart"] = chartJson();
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace numora::spectator
