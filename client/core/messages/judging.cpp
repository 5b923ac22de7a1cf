// Judging and scores: the worked answer and the differences, which choice was
// right and which farthest, the judge lines and their colours, every player's
// status, rest, bonus, correction and score, and the grid of score differences.
#include <algorithm>
#include <vector>

#include "gameclient.h"
#include "numora/text.h"
#include "soundfiles.h"
#include "wholechars.h"

namespace numora::client {

// Puts each judging message on screen and colours the choice and judge lines from four stored
// marks: m_blueChoice, m_redChoice, m_blueJudge and m_purpleLimit. onAnswerResult and onJudged set
// the marks, then call applyColours, which asks choiceColour and judgeColour about each line, and
// repaint. Judge colours also depend on the line's text at that moment, so the judge lines have to
// be in place before onJudged runs. Scores take a separate path: onScore stores the number and
// recomputeGrid ranks the players again.
void GameClient::onSolution(const std::string& text) {
    setText(ids::kQuestionLine, text);
}

// Also the ranking lines of the results, in the same places.
void GameClient::onDifference(const incoming::Line& m) {
    setText(ids::kChoiceLine0 + m.index, m.text);
}

void GameClient::onAnswerResult(const incoming::AnswerResult& m) {
    // Stops the answer countdown, so answerTick can no longer reach zero and send a time-over
    // after the result.
    m_ports.timers.killTimer(timers::kAnswer);
    m_blueChoice = m.correct;
    m_redChoice = m.farthest;
    applyColours();
    m_ports.view.repaint();
    if (m_ownChoice == m_blueChoice) {
        play(sounds::kGood2);
    } else if (m_ownChoice == m_redChoice) {
        play(sounds::kBom17a);
    } else {
        play(sounds::kNg);
    }
}

void GameClient::onJudgeLine(const incoming::Line& m) {
    setText(ids::kJudgeLine0 + m.index, m.text);
}

void GameClient::onJudged(const incoming::Judged& m) {
    m_blueJudge = m.winnerPosition;
    m_purpleLimit = m.scoredLines;
    applyColours();
    m_ports.view.repaint();
}

void GameClient::onStatusLine(const incoming::Line& m) {
    setText(ids::kStatusLines[m.index], m.text);
}

void GameClient::onRestLine(const incoming::Line& m) {
    setText(ids::kRestLines[m.index], m.text);
}

void GameClient::onBonusLine(const incoming::Line& m) {
    setText(ids::kBonusLines[m.index], m.text);
}

void GameClient::onCorrectionLine(const incoming::Line& m) {
    setText(ids::kCorrectionFields[m.index], m.text);
}

void GameClient::onScore(const incoming::Score& m) {
    setText(ids::kScoreFields[m.line.index], m.line.text);
    // A text that starts with no number is still shown, but the last known score stays in the
    // ranking.
    if (m.value)
        m_scores[m.line.index] = *m.value;
    recomputeGrid();
}

void GameClient::recomputeGrid() {
    struct Entry {
        int score;
        int slot;
    };
    const int count = usedSlots();
    std::vector<Entry> entries;
    for (int slot = 0; slot < count; ++slot)
        entries.push_back({m_scores[slot], slot});
    const int ownScore = m_ownSlot >= 0 && m_ownSlot <= 3 ? m_scores[m_ownSlot] : 0;
    // An exchange sort: equal scores end up in the order this procedure leaves them.
    for (int j = 0; j + 1 < count; ++j) {
        for (int i = j + 1; i < count; ++i) {
            if (entries[j].score < entries[i].score)
                std::swap(entries[j], entries[i]);
        }
    }
    for (int p = 0; p < count; ++p) {
        const Entry& e = entries[p];
        setText(ids::kGridName0 + p, m_players[e.slot].name);
        std::string difference;
        if (e.slot == m_ownSlot) {
            difference = SJ("★");
        } else {
            // Widened before subtracting, since two int scores can differ by more than an int
            // holds. With 300 against an own 450 the delta is -150, shown as the minus sign and
            // 150.
            const long long delta = static_cast<long long>(e.score) - ownScore;
            const std::string& sign = delta > 0 ? SJ("＋") : delta == 0 ? SJ("±") : SJ("－");
            difference = sign + std::to_string(delta < 0 ? -delta : delta);
        }
        setText(ids::kGridDiff0 + p, difference);
    }
}

std::optional<Colour> GameClient::choiceColour(int line) const {
    // Red is tested first, so a line that is both farthest and correct turns red.
    if (m_redChoice == line)
        return kRed;
    if (m_blueChoice == line)
        return kBlue;
    return std::nullopt;
}

std::optional<Colour> GameClient::judgeColour(int line) const {
    auto it = m_texts.find(ids::kJudgeLine0 + line);
    const std::string text = it == m_texts.end() ? std::string() : it->second;
    if (m_blueJudge == line)
        return kBlue;
    if (m_rouletteResultMode)
        return std::nullopt;
    if (contains(text, SJ("！")))
        return kPink;
    if (m_blueJudge > line && !contains(text, SJ("休み")))
        return kRed;
    if (m_purpleLimit >= line && !contains(text, SJ("×")))
        return kPurple;
    return std::nullopt;
}

void GameClient::applyColours() {
    for (int k = 0; k < 4; ++k) {
        const std::pair<int, std::optional<Colour>> lines[] = {
            {ids::kChoiceLine0 + k, choiceColour(k)}, {ids::kJudgeLine0 + k, judgeColour(k)}};
        for (const auto& [id, colour] : lines) {
            auto it = m_colours.find(id);
            // Only changes reach the view. An id not yet in m_colours is sent even when it has no
            // colour.
            if (it != m_colours.end() && it->second == colour)
                continue;
            m_colours[id] = colour;
            m_ports.view.setTextColour(id, colour);
        }
    }
}

}  // namespace numora::client
