#include "spectator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>

#include "numora/rouletteoutcomes.h"
#include "numora/text.h"

namespace numora::spectator {

namespace {

using text::readInt;
using text::readInts;

// What one text of the server may take on the screen; a hostile server gets no further.
constexpr std::size_t kMaxTextBytes = 256;

std::string kept(const std::string& cp932) {
    return text::truncateCp932(cp932, kMaxTextBytes);
}

// The slot 0..3 that the digit of a code such as "G1" names, or -1.
int digitSlot(const std::string& code, int position) {
    if (code.size() != 2)
        return -1;
    const char c = code[position];
    return c >= '1' && c <= '4' ? c - '1' : -1;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

QString q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

QString fromCp932(const std::string& cp932) {
    return QString::fromStdString(text::toUtf8(cp932));
}

QString hexColour(const race::Rgb& c) {
    return QString::asprintf("#%02x%02x%02x", c.r, c.g, c.b);
}

const char* kindName(JudgeLine::Kind kind) {
    switch (kind) {
        case JudgeLine::Kind::Answered:
            return "answered";
        case JudgeLine::Kind::TimeOver:
            return "timeOver";
        case JudgeLine::Kind::Resting:
            return "resting";
        case JudgeLine::Kind::Other:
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
    if (spin.kind == Spin::Kind::Rest)
        return text::literal("＊ 休み ＊");
    if (spin.index < 0 || spin.index > 29 || spin.kind == Spin::Kind::None)
        return {};
    std::string outcome = spin.kind == Spin::Kind::Plus ? roulette::plusOutcomes()[spin.index]
                                                        : roulette::minusOutcomes()[spin.index];
    const std::string someone = text::literal("誰か一人");
    if (!spin.target.empty()) {
        // Whole CP932 characters only: a trail byte never starts a match.
        std::string out;
        for (std::size_t i = 0; i < outcome.size();) {
            if (outcome.compare(i, someone.size(), someone) == 0) {
                out += "[ " + spin.target + " ]";
                i += someone.size();
                continue;
            }
            const std::size_t length =
                text::isLeadByte(static_cast<unsigned char>(outcome[i])) ? 2 : 1;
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

JudgeLine readJudgeLine(const std::string& line) {
    JudgeLine judge;
    judge.text = line;
    const std::string place = "位：[";
    const auto at = line.find(place);
    const auto close = line.rfind(" ]");
    if (at == std::string::npos || close == std::string::npos || close < at + place.size())
        return judge;
    const std::string rank = line.substr(0, at);
    if (rank != "*") {
        const char* p = rank.c_str();
        const auto value = readInt(p);
        if (!value || *p != '\0' || *value < 1 || *value > 4)
            return judge;
        judge.rank = *value;
    }
    judge.name = trimmed(line.substr(at + place.size(), close - at - place.size()));
    const std::string rest = line.substr(close + 2);
    if (rest.find("Time Over") != std::string::npos) {
        judge.kind = JudgeLine::Kind::TimeOver;
        return judge;
    }
    if (rest.find("休み") != std::string::npos) {
        judge.kind = JudgeLine::Kind::Resting;
        return judge;
    }
    const auto equals = rest.find('=');
    const auto seconds = rest.find("(秒)");
    const auto choice = rest.find("選択:");
    const auto mark = rest.find("判定:");
    if (equals == std::string::npos || seconds == std::string::npos || seconds < equals ||
        choice == std::string::npos || mark == std::string::npos || mark < choice)
        return judge;
    const std::string times = trimmed(rest.substr(0, equals));
    const auto sign = times.find_first_of("+-", 1);
    judge.rawTime = trimmed(times.substr(0, sign));
    if (sign != std::string::npos)
        judge.correction = times.substr(sign, 1) + " " + trimmed(times.substr(sign + 1));
    judge.totalTime = trimmed(rest.substr(equals + 1, seconds - equals - 1));
    const char* p = rest.c_str() + choice + std::string("選択:").size();
    const auto chosen = readInt(p);
    judge.choice = chosen && *chosen >= 1 && *chosen <= 4 ? *chosen : 0;
    judge.mark = trimmed(rest.substr(mark + std::string("判定:").size()));
    judge.kind = JudgeLine::Kind::Answered;
    return judge;
}

RankingLine readRankingLine(const std::string& line) {
    RankingLine ranking;
    ranking.text = line;
    const auto close = line.rfind(" ](");
    if (line.rfind("[ ", 0) != 0 || close == std::string::npos || close < 2)
        return ranking;
    ranking.name = line.substr(2, close - 2);
    const std::string rest = line.substr(close);
    if (const auto correct = rest.find("正解:"); correct != std::string::npos) {
        const char* p = rest.c_str() + correct + std::string("正解:").size();
        if (const auto value = readInt(p))
            ranking.correct = *value;
    }
    if (const auto average = rest.find("平均:"); average != std::string::npos) {
        const auto from = average + std::string("平均:").size();
        const auto to = rest.find("秒", from);
        ranking.average = trimmed(rest.substr(from, to == std::string::npos ? 0 : to - from));
    }
    return ranking;
}

void SpectatorState::setAddress(std::string address, int gamePort) {
    m_address = std::move(address);
    m_gamePort = gamePort;
}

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
    ++m_sequence;
    bool changed = false;
    if (toGameWindows) {
        if (code != "PI")
            m_lastJoined.reset();
        m_race.onMessage(code, payload);
        changed = onGameMessage(code, payload);
    } else if (toChatWindows && code == "M:") {
        changed = onChatMessage(payload);
        m_lastJoined.reset();
    } else if (toChatWindows && code == "DC") {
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
        if (!lost.empty() && player.name == lost && !player.dropped) {
            player.dropped = true;
            changed = true;
        }
    }
    return changed;
}

bool SpectatorState::onGameMessage(const std::string& code, const std::string& payload) {
    const char* p = payload.c_str();
    if (code == "PI") {
        m_lastJoined.reset();
        const auto slot = readInt(p);
        if (!slot || *slot < 0 || *slot > 3)
            return false;
        if (*p == ' ')
            ++p;
        std::string name = text::truncateCp932(p, race::kMaxNameBytes);
        if (name == "*none*")
            name.clear();
        PlayerView& player = m_players[*slot];
        if (name != player.name) {
            player = PlayerView();
            player.name = name;
        }
        // The same name again: the player came back.
        player.dropped = false;
        if (!name.empty())
            m_lastJoined = *slot;
        return true;
    }
    if (code == "PN") {
        if (const auto count = readInt(p))
            m_playerCount = std::clamp(*count, 0, 4);
        // A game starts: the last one's results go, the start's wait follows.
        m_phase = Phase::Waiting;
        newGame();
        return true;
    }
    if (code == "WS" || code == "WG" || code == "WC") {
        m_phase = code == "WS" ? Phase::Ready : code == "WG" ? Phase::Break : Phase::Waiting;
        for (PlayerView& player : m_players)
            player.ready = false;
        if (code == "WG")
            m_breakSince = m_clock.now();
        else
            m_breakSince.reset();
        return true;
    }
    if (code == "SR") {
        const auto values = readInts(payload, 2);
        if (!values || (*values)[0] < 0 || (*values)[0] > 3)
            return false;
        m_players[(*values)[0]].ready = (*values)[1] != 0;
        return true;
    }
    if (code == "GS") {
        newQuestion();
        return true;
    }
    if (code == "QT") {
        const auto values = readInts(payload, 3);
        if (!values)
            return false;
        m_question.type = (*values)[0] == 1 ? 1 : 0;
        m_question.number = std::clamp((*values)[1], 0, race::kMaxQuestions);
        m_question.total = std::clamp((*values)[2], 0, race::kMaxQuestions);
        return true;
    }
    if (code == "L:" || code == "N:") {
        const auto value = readInt(p);
        if (!value)
            return false;
        (code == "L:" ? m_question.level : m_question.difficulty) = std::clamp(*value, -1000, 1000);
        return true;
    }
    if (code == "Q:") {
        m_question.text = kept(payload);
        return true;
    }
    if (code.size() == 2 && code[1] == 'A' && digitSlot(code, 0) >= 0) {
        m_question.choices[digitSlot(code, 0)] = kept(payload);
        return true;
    }
    if (code == "RG") {
        m_question.startedAt = m_clock.now();
        return true;
    }
    if (code == "PA") {
        const auto slot = readInt(p);
        if (!slot || *slot < 0 || *slot > 3)
            return false;
        m_players[*slot].answered = true;
        return true;
    }
    if (code == "QD") {
        // To every game window only after the judging; the level range a new
        // window is told goes to that window alone.
        m_judged.answer = kept(payload);
        m_phase = Phase::Judged;
        return true;
    }
    if (code.size() == 2 && code[1] == 'D' && digitSlot(code, 0) >= 0) {
        const int line = digitSlot(code, 0);
        if (m_phase == Phase::Results) {
            if (m_ranking.size() <= static_cast<std::size_t>(line))
                m_ranking.resize(line + 1);
            m_ranking[line] = kept(payload);
        } else {
            m_judged.differences[line] = kept(payload);
        }
        return true;
    }
    if (code == "AW") {
        const auto values = readInts(payload, 2);
        if (!values)
            return false;
        m_judged.correct = std::clamp((*values)[0], -1, 3);
        m_judged.farthest = std::clamp((*values)[1], -1, 3);
        return true;
    }
    if (code == "PP") {
        const auto values = readInts(payload, 3);
        if (!values)
            return false;
        m_judged.winnerSlot = std::clamp((*values)[0], -1, 5);
        m_judged.winnerLine = std::clamp((*values)[1], -1, 5);
        m_judged.lastBonusLine = std::clamp((*values)[2], -1, 3);
        return true;
    }
    const int slot = digitSlot(code, 1);
    if (slot >= 0) {
        PlayerView& player = m_players[slot];
        switch (code[0]) {
            case 'R':
                if (m_phase == Phase::Roulette)
                    player.summary = kept(payload);
                else
                    m_judged.lines[slot] = kept(payload);
                return true;
            case 'P':
                player.change = kept(payload);
                return true;
            case 'G':
                player.scoreText = kept(payload);
                player.score = readInt(p);
                return true;
            case 'S':
                player.correction = kept(payload);
                return true;
            case 'Y':
                player.rest = kept(payload);
                return true;
            case 'B':
                player.bonus = kept(payload);
                return true;
            case 'O':
                player.spin.target = text::truncateCp932(payload, race::kMaxNameBytes);
                return true;
            default:
                break;
        }
    }
    if (code == "GR" || code == "BR" || code == "RY") {
        const auto target = readInt(p);
        if (!target || *target < 0 || *target > 3)
            return false;
        m_phase = Phase::Roulette;
        m_players[*target].spin.kind = code == "GR"   ? Spin::Kind::Plus
                                       : code == "BR" ? Spin::Kind::Minus
                                                      : Spin::Kind::Rest;
        return true;
    }
    if (code == "RE") {
        const auto values = readInts(payload, 2);
        if (!values || (*values)[0] < 0 || (*values)[0] > 3 || (*values)[1] < 0 ||
            (*values)[1] > 29)
            return false;
        m_players[(*values)[0]].spin.index = (*values)[1];
        return true;
    }
    if (code == "RF") {
        m_rouletteDone = true;
        return true;
    }
    if (code == "GF") {
        if (m_phase != Phase::Results) {
            m_phaseBeforeResults = m_phase;
            m_resultsSince = m_clock.now();
        }
        m_phase = Phase::Results;
        m_ranking.clear();
        return true;
    }
    if (code == "ED") {
        m_ended = true;
        return true;
    }
    return false;
}

std::optional<std::uint32_t> SpectatorState::resultsIn() const {
    if (m_phase != Phase::Results || !m_resultsSince)
        return std::nullopt;
    const std::uint32_t since = m_clock.now() - *m_resultsSince;
    if (since >= static_cast<std::uint32_t>(kFanfareMs))
        return std::nullopt;
    return kFanfareMs - since;
}

Phase SpectatorState::phase() const {
    return resultsIn() ? m_phaseBeforeResults : m_phase;
}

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
    if (!m_question.startedAt)
        return kCountdownMs;
    const std::uint32_t since = m_clock.now() - *m_question.startedAt;
    if (since >= static_cast<std::uint32_t>(kCountdownMs))
        return std::nullopt;
    return kCountdownMs - since;
}

std::string SpectatorState::snapshot() const {
    const std::uint32_t now = m_clock.now();
    const Phase shown = phase();
    QJsonObject root;
    root["seq"] = static_cast<qint64>(m_sequence);
    root["phase"] = phaseName(shown);
    root["address"] = q(m_address);
    root["port"] = m_gamePort;
    root["playerCount"] = m_playerCount;
    root["ended"] = m_ended;

    QJsonArray players;
    for (int slot = 0; slot < 4; ++slot) {
        const PlayerView& player = m_players[slot];
        QJsonObject o;
        o["slot"] = slot;
        o["name"] = fromCp932(player.name);
        o["colour"] = hexColour(race::slotColours()[slot]);
        o["cpu"] = player.cpu;
        o["answered"] = player.answered;
        o["ready"] = player.ready;
        o["dropped"] = player.dropped;
        o["score"] = player.score ? QJsonValue(*player.score) : QJsonValue();
        o["scoreText"] = fromCp932(player.scoreText);
        o["correction"] = fromCp932(player.correction);
        o["rest"] = fromCp932(player.rest);
        o["bonus"] = fromCp932(player.bonus);
        o["change"] = fromCp932(player.change);
        QJsonObject spin;
        spin["kind"] = spinName(player.spin.kind);
        spin["stopped"] = player.spin.index >= 0 || player.spin.kind == Spin::Kind::Rest;
        spin["outcome"] = fromCp932(outcomeText(player.spin));
        o["spin"] = spin;
        o["summary"] = fromCp932(player.summary);
        players.append(o);
    }
    root["players"] = players;

    if (shown == Phase::Question || shown == Phase::Judged || shown == Phase::Roulette) {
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
        for (const std::string& choice : m_question.choices)
            choices.append(visible ? fromCp932(choice) : QString());
        question["choices"] = choices;
        question["countdownMs"] = kCountdownMs;
        question["limitMs"] = m_question.type == 1 ? kRouletteAnswerMs : kAnswerMs;
        question["sinceStartMs"] =
            m_question.startedAt ? QJsonValue(static_cast<qint64>(now - *m_question.startedAt))
                                 : QJsonValue();
        root["question"] = question;
    }
    if (shown == Phase::Judged || shown == Phase::Roulette) {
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
            const JudgeLine judge = readJudgeLine(text::toUtf8(line));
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
        root["judged"] = judged;
    }
    if (shown == Phase::Roulette)
        root["rouletteDone"] = m_rouletteDone;
    if (shown == Phase::Break && m_breakSince) {
        root["breakSinceMs"] = static_cast<qint64>(now - *m_breakSince);
        root["breakMs"] = kBreakMs;
    }
    if (shown == Phase::Results) {
        QJsonArray ranking;
        for (const std::string& line : m_ranking) {
            const RankingLine r = readRankingLine(text::toUtf8(line));
            QJsonObject o;
            o["name"] = q(r.name);
            o["correct"] = r.correct;
            o["average"] = q(r.average);
            o["text"] = q(r.text);
            int slot = -1;
            for (int s = 0; s < 4 && !r.name.empty(); ++s) {
                if (text::toUtf8(m_players[s].name) == r.name)
                    slot = s;
            }
            o["slot"] = slot;
            o["score"] = slot >= 0 && m_players[slot].score ? QJsonValue(*m_players[slot].score)
                                                            : QJsonValue();
            ranking.append(o);
        }
        root["ranking"] = ranking;

        const race::RaceChart chart = m_race.chart();
        QJsonObject c;
        c["lastQuestion"] = chart.lastQuestion();
        c["totalQuestions"] = chart.totalQuestions;
        QJsonArray levels;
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
            o["colour"] = hexColour(race::slotColours()[s.slot]);
            o["released"] = s.released;
            QJsonArray points;
            for (const auto& [question, score] : s.points)
                points.append(QJsonArray{question, score});
            o["points"] = points;
            series.append(o);
        }
        c["series"] = series;
        root["chart"] = c;
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace numora::spectator
