#include "numora/racechart.h"

#include <algorithm>
#include <climits>
#include <optional>

#include "numora/protocol/messages.h"
#include "numora/text.h"

namespace numora::race {

namespace {

using protocol::Code;

}  // namespace

double QuestionAxis::questionWidth() const {
    // Half a question past the last one, for the last band's right half.
    return width / (std::max(1, lastQuestion) + 0.5);
}

double QuestionAxis::x(double question) const {
    return left + question * questionWidth();
}

std::pair<double, double> QuestionAxis::band(int question) const {
    const double half = questionWidth() / 2;
    return {x(question) - half, x(question) + half};
}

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
    const auto is = [&code](Code known) {
        const std::string_view two = protocol::codeText(known);
        return code.size() == 2 && code[0] == two[0] && code[1] == two[1];
    };
    const protocol::Message message{code, payload};
    if (is(Code::PlayerCount)) {
        const std::array<std::string, 4> names = m_names;
        const int ownSlot = m_chart.ownSlot;
        *this = RaceRecorder();
        m_names = names;
        m_chart.ownSlot = ownSlot;
    } else if (is(Code::OwnSlot)) {
        if (auto slot = protocol::readPayloadNumber(message); slot && *slot >= 0 && *slot <= 3)
            m_chart.ownSlot = *slot;
    } else if (is(Code::PlayerName)) {
        onPlayerName(message);
    } else if (is(Code::QuestionHeader)) {
        const auto header = protocol::readQuestionHeader(message);
        if (!header || header->number < 1)
            return;
        // Questions come in order, so the current one is always the last mark.
        const int number = std::min(header->number, kMaxQuestions);
        auto& questions = m_chart.questions;
        if (!questions.empty() && number < questions.back().number)
            return;
        m_question = number;
        m_chart.totalQuestions = std::clamp(header->total, 0, kMaxQuestions);
        if (questions.empty() || questions.back().number != number)
            questions.push_back(QuestionMark{number, 0, false});
        questions.back().roulette = header->type == 1;
    } else if (is(Code::Level)) {
        auto level = protocol::readPayloadNumber(message);
        if (!level || *level < 1 || *level > kMaxLevel || m_question < 1)
            return;
        if (!m_chart.questions.empty() && m_chart.questions.back().number == m_question)
            m_chart.questions.back().level = *level;
    } else if (const auto score = code.size() == 2 && code[0] == 'G' ? protocol::readScore(message)
                                                                     : std::nullopt) {
        onScore(*score);
    } else if (is(Code::Results)) {
        m_finished = true;
    }
}

void RaceRecorder::onPlayerName(const protocol::Message& message) {
    // The whole name, blanks and all: the chart names every player in full,
    // even one whose name is only blanks.
    const auto read = protocol::readPlayerName(message);
    if (!read || read->slot < 0 || read->slot > 3)
        return;
    const std::string name = text::truncateCp932(read->name, kMaxNameBytes);
    if (name == m_names[read->slot])
        return;  // a player who came back keeps the line
    int& index = m_seriesOf[read->slot];
    if (index >= 0 && name.empty())
        m_chart.series[index].released = true;
    index = -1;
    m_names[read->slot] = name;
}

void RaceRecorder::onScore(const protocol::Score& score) {
    const int slot = score.line.index;
    if (!score.value || m_names[slot].empty())
        return;
    int& index = m_seriesOf[slot];
    if (index < 0) {
        if (m_chart.series.size() >= static_cast<std::size_t>(kMaxSeries))
            return;
        m_chart.series.push_back({slot, m_names[slot], {}, false});
        index = static_cast<int>(m_chart.series.size()) - 1;
    }
    auto& points = m_chart.series[index].points;
    // The lines after a roulette and before the next question restate the
    // score of the same question: the last one counts.
    const int kept = std::clamp(*score.value, -kMaxScore, kMaxScore);
    if (!points.empty() && points.back().first == m_question)
        points.back().second = kept;
    else
        points.emplace_back(m_question, kept);
}

RaceChart RaceRecorder::chart() const {
    return m_chart;
}

}  // namespace numora::race
