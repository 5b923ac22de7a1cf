#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// The race of one game as a chart: every player's score after each judged
// question, the levels and the roulette questions. Client and server build it
// from the same server-to-client messages, so both draw the same picture.
namespace numora::race {

// What a game can produce, and so all the chart keeps: five levels of at most
// a thousand questions each (the server's settings offer no more; a longer
// game set in options.dat still draws, its later questions at the end of the
// axis), and scores far beyond what such a game can reach. Numbers past these come only from a
// broken or hostile server; held at them, no loop or sum over them can run
// away.
inline constexpr int kMaxQuestions = 5 * 1000;
inline constexpr int kMaxScore = 100'000'000;
inline constexpr int kMaxLevel = 5;
// Lines the chart keeps in one race (a player replaced or released makes a new
// one), and the bytes of a name it keeps.
inline constexpr int kMaxSeries = 32;
inline constexpr std::size_t kMaxNameBytes = 64;

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb&) const = default;
};

// The game window's four text colours, one per slot in slot order.
const std::array<Rgb, 4>& slotColours();

// One question as the chart marks it.
struct QuestionMark {
    int number = 0;  // 1..total
    int level = 0;   // 0 when no "L:" came for it
    bool roulette = false;
    bool operator==(const QuestionMark&) const = default;
};

// A run of questions of one level.
struct LevelSpan {
    int level = 0;
    int first = 0;  // question numbers, inclusive
    int last = 0;
    bool operator==(const LevelSpan&) const = default;
};

// One player's line. A player who took the place late starts at that
// question; one who was released ends where it happened.
struct Series {
    int slot = 0;
    std::string name;  // CP932
    // (question number, score after it and its roulette), ascending; question 0
    // is the score at the start.
    std::vector<std::pair<int, int>> points;
    bool released = false;
};

struct RaceChart {
    int totalQuestions = 0;               // as the question headers announced it
    std::vector<QuestionMark> questions;  // ascending by number
    std::vector<Series> series;           // in the order the players first scored
    int ownSlot = -1;                     // the viewer's slot, -1 for none (the server)

    // The levels in question order; a boundary lies before every span but the first.
    std::vector<LevelSpan> levels() const;
    std::vector<int> rouletteQuestions() const;
    // The question axis runs from 0 to this (at least 1, at most kMaxQuestions).
    int lastQuestion() const;
    // The score range of every point, 0 included, within ±kMaxScore.
    std::pair<int, int> scoreRange() const;
};

// The question axis of a plot: question 0 (the start) at `left`, every
// question a band as wide as the others centred on its number, and the last
// band ending at `left + width`, so that no band is cut.
struct QuestionAxis {
    double left = 0;
    double width = 1;
    int lastQuestion = 1;

    double x(double question) const;
    double questionWidth() const;
    // The left and right edges of a question's band.
    std::pair<double, double> band(int question) const;
};

// The players' lines in the order they are drawn: the viewer's own last, so
// that another player with the same scores never hides it.
std::vector<const Series*> drawingOrder(const RaceChart& chart);

// Follows the messages a game window receives and keeps the race. "PN" (the
// start of a game) begins a new race; the names stay, since "PI" comes before it.
// A race only moves forward: a question header whose number lies before the
// current one is no question of this race. Each message costs the same however
// long the race has run, and what is kept stays within the limits above.
class RaceRecorder {
  public:
    // One server-to-client message, unescaped, split into code and payload.
    void onMessage(const std::string& code, const std::string& payload);
    // The results ("GF") of the race have come.
    bool finished() const { return m_finished; }
    RaceChart chart() const;

  private:
    // "PN": a new race; the names and the viewer's place stay.
    void startRace();
    // "PI": the name of a place; a place emptied lets its line go.
    void namePlayer(const std::string& payload);
    // "QT": the question now under way.
    void beginQuestion(const std::string& payload);
    // "G0".."G3": a score of the question now under way.
    void recordScore(int slot, const std::string& payload);

    std::array<std::string, 4> m_names{};
    std::array<int, 4> m_seriesOf{-1, -1, -1, -1};  // index into m_chart.series, -1 none
    RaceChart m_chart;
    int m_question = 0;
    bool m_finished = false;
};

}  // namespace numora::race
