/*
 * Builds the data of a race chart from server messages and works out what a plot needs from it.
 * onMessage hands each message to a handler, and these share the question under way, the names and
 * the line that each place is writing to. Order matters: a score counts only once its place has a
 * name, and a level only after the header of its question. Scores that come before the first
 * header belong to question 0, the start. The chart's own methods derive levels, roulettes and
 * ranges from the kept marks and points on every call.
 */
#include "numora/racechart.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "numora/text.h"

namespace numora::race {

namespace {

using text::readInt;
using text::readInts;

// The slot 0..3 of a code such as "G1", or -1.
int slotOfCode(const std::string& code) {
    // "G1" gives 0 and "G4" gives 3. "GF" and "GR" give -1, so they are not taken for scores.
    return code.size() == 2 && code[1] >= '1' && code[1] <= '4' ? code[1] - '1' : -1;
}

}  // namespace

double QuestionAxis::questionWidth() const {
    // Half a question past the last one, for the last band's right half.
    return width / (std::max(1, lastQuestion) + 0.5);
}

double QuestionAxis::x(double question) const {
    return left + question * questionWidth();
}

// With left 0, width 610 and lastQuestion 30 a question is 610 / 30.5 = 20 wide, so question 30 is
// centred on 600 and its band runs from 590 to 610, the end of the plot.
std::pair<double, double> QuestionAxis::band(int question) const {
    const double half = questionWidth() / 2;
    return {x(question) - half, x(question) + half};
}

// The pointers lead into chart.series, so the chart must outlive the result and its series must
// not change meanwhile. The partition is stable: the other lines keep their order, and with
// ownSlot -1 nothing moves.
std::vector<const Series*> drawingOrder(const RaceChart& chart) {
    std::vector<const Series*> order;
    for (const Series& s : chart.series)
        order.push_back(&s);
    std::stable_partition(order.begin(), order.end(),
                          [&](const Series* s) { return s->slot != chart.ownSlot; });
    return order;
}

const std::array<Rgb, 4>& slotColours() {
    static const std::array<Rgb, 4> colours{Rgb{0, 0, 255}, Rgb{255, 0, 0}, Rgb{153, 51, 153},
                                            Rgb{255, 51, 255}};
    return colours;
}

std::vector<LevelSpan> RaceChart::levels() const {
    std::vector<LevelSpan> spans;
    for (const QuestionMark& q : questions) {
        // Only neighbouring questions are joined, so a level that comes back later opens a new
        // span. Questions 1, 2 and 3 with levels 1, 1 and 2 give the spans 1 to 2 and 3 to 3.
        if (spans.empty() || spans.back().level != q.level)
            spans.push_back({q.level, q.number, q.number});
        else
            spans.back().last = q.number;
    }
    return spans;
}

std::vector<int> RaceChart::rouletteQuestions() const {
    std::vector<int> numbers;
    for (const QuestionMark& q : questions) {
        if (q.roulette)
            numbers.push_back(q.number);
    }
    return numbers;
}

int RaceChart::lastQuestion() const {
    int last = std::max(1, totalQuestions);
    for (const QuestionMark& q : questions)
        last = std::max(last, q.number);
    for (const Series& s : series) {
        for (const auto& point : s.points)
            last = std::max(last, point.first);
    }
    return std::min(last, kMaxQuestions);
}

std::pair<int, int> RaceChart::scoreRange() const {
    int low = 0;
    int high = 0;
    for (const Series& s : series) {
        for (const auto& point : s.points) {
            low = std::min(low, point.second);
            high = std::max(high, point.second);
        }
    }
    return {std::max(low, -kMaxScore), std::min(high, kMaxScore)};
}

void RaceRecorder::onMessage(const std::string& code, const std::string& payload) {
    // Codes are compared a byte at a time: every message a server sends its
    // players passes here.
    const auto is = [&code](const char(&two)[3]) {
        // The parameter type admits only two-character literals, and the size is tested before the
        // bytes are read.
        return code.size() == 2 && code[0] == two[0] && code[1] == two[1];
    };
    if (is("PN")) {
        startRace();
    } else if (is("YI")) {
        const char* p = payload.c_str();
        if (auto slot = readInt(p); slot && *slot >= 0 && *slot <= 3)
            m_chart.ownSlot = *slot;
    } else if (is("PI")) {
        namePlayer(payload);
    } else if (is("QT")) {
        beginQuestion(payload);
    } else if (is("L:")) {
        const char* p = payload.c_str();
        auto level = readInt(p);
        if (!level || *level < 1 || *level > kMaxLevel || m_question < 1)
            return;
        if (!m_chart.questions.empty() && m_chart.questions.back().number == m_question)
            m_chart.questions.back().level = *level;
    } else if (code.size() == 2 && code[0] == 'G' && slotOfCode(code) >= 0) {
        recordScore(slotOfCode(code), payload);
    } else if (is("GF")) {
        m_finished = true;
    }
}

void RaceRecorder::startRace() {
    // Names and own slot are saved first because the assignment below resets every member.
    // m_seriesOf returns to -1, so each player's next score opens a new line.
    const std::array<std::string, 4> names = m_names;
    const int ownSlot = m_chart.ownSlot;
    *this = RaceRecorder();
    m_names = names;
    m_chart.ownSlot = ownSlot;
}

void RaceRecorder::namePlayer(const std::string& payload) {
    const char* p = payload.c_str();
    auto slot = readInt(p);
    if (!slot || *slot < 0 || *slot > 3)
        return;
    // The whole name, blanks and all ("PI%d %s"): the chart names every
    // player in full, even one whose name is only blanks.
    if (*p == ' ')
        ++p;
    std::string name = text::truncateCp932(p, kMaxNameBytes);
    if (name == "*none*")
        name.clear();
    // Both names were cut to the same length, so a long one sent again still matches.
    if (name == m_names[*slot])
        return;  // a player who came back keeps the line
    int& index = m_seriesOf[*slot];
    // Only an emptied place marks its line released. When another name takes over directly, the
    // old line just gets no more points, and the next score starts a new one.
    if (index >= 0 && name.empty())
        m_chart.series[index].released = true;
    index = -1;
    m_names[*slot] = name;
}

void RaceRecorder::beginQuestion(const std::string& payload) {
    auto values = readInts(payload, 3);
    if (!values || (*values)[1] < 1)
        return;
    // Questions come in order, so the current one is always the last mark.
    const int number = std::min((*values)[1], kMaxQuestions);
    auto& questions = m_chart.questions;
    // An equal number passes: the repeated header updates total and roulette but keeps the mark
    // and its level. Numbers beyond kMaxQuestions all share the last mark.
    if (!questions.empty() && number < questions.back().number)
        return;
    m_question = number;
    m_chart.totalQuestions = std::clamp((*values)[2], 0, kMaxQuestions);
    if (questions.empty() || questions.back().number != number)
        questions.push_back(QuestionMark{number, 0, false});
    questions.back().roulette = (*values)[0] == 1;
}

void RaceRecorder::recordScore(int slot, const std::string& payload) {
    const char* p = payload.c_str();
    auto score = readInt(p);
    if (!score || m_names[slot].empty())
        return;
    int& index = m_seriesOf[slot];
    if (index < 0) {
        // At the limit the score is dropped and index stays -1, while existing lines go on
        // growing.
        if (m_chart.series.size() >= static_cast<std::size_t>(kMaxSeries))
            return;
        m_chart.series.push_back({slot, m_names[slot], {}, false});
        index = static_cast<int>(m_chart.series.size()) - 1;
    }
    auto& points = m_chart.series[index].points;
    // The lines after a roulette and before the next question restate the
    // score of the same question: the last one counts.
    const int kept = std::clamp(*score, -kMaxScore, kMaxScore);
    // A score of 10 after question 1 and then 30 after its roulette leave the single point (1,
    // 30). Since m_question never falls within a race, the points stay ascending.
    if (!points.empty() && points.back().first == m_question)
        points.back().second = kept;
    else
        points.emplace_back(m_question, kept);
}

RaceChart RaceRecorder::chart() const {
    return m_chart;
}

}  // namespace numora::race
