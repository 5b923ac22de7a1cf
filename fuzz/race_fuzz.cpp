// The race chart of the game window fed whole streams of what a server might
// send: question headers, levels, scores, names, roulettes, results, "GF" any
// number of times, in any order and with any numbers, through the window's
// core in virtual time. Then the chart the window would offer is checked to
// stay within what a game can produce and, once the results have come, drawn
// as "グラフ" draws it. A
// hostile stream must never make the chart grow without end or its drawing
// take long (libFuzzer's -timeout stops a drawing that runs away).
//
// The input is a list of steps, each one opcode byte and its operands:
//   0 n ...    n bytes arrive from the server
//   1 k n ...  one message: the k-th code the window knows and n bytes of payload
//   2 k c v..  one message: the k-th code and c % 3 + 1 numbers joined by ",",
//              each v a small number or one at the edges of the int and the
//              chart's limits (see number())
//   3 n t      a run of n * 4 questions from the last one on, each with its
//              header (total t * 25) and two players' scores, and a new level
//              every hundred questions
//   4 r        the last message of op 1 or 2 again, r * 40 times in one arrival
//   5 t        time moves on t * 50 ms, and a fanfare playing ends
//   6          the connection breaks
// At most 1.5 MiB and 20,000 messages arrive in one input, far past every
// limit of the window and the chart, so that a run stays short.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>

#include "clientfakes.h"
#include "fuzzsupport.h"
#include "gameclient.h"
#include "numora/racechart.h"
#include "numora/racechartimage.h"

using namespace numora;
using namespace numora::client;

namespace {

// The codes the chart follows come first, so that most bytes pick one of them.
// No "DF": a log costs the opening of a file for every message, which
// client_fuzz tries.
const char* const kCodes[] = {
    "QT", "G1", "G2", "G3", "G4", "L:", "PI", "PN", "YI", "GF", "GS", "NO", "NN", "Q:",
    "1A", "2A", "3A", "4A", "RG", "AW", "PP", "GR", "BR", "RY", "RE", "RF", "RC", "O1",
    "S1", "S2", "1D", "2D", "YR", "PG", "PA", "WS", "WG", "WC", "SR", "ED", "HE",
};

// The edges a hostile server tries first.
const long long kEdges[] = {
    INT_MAX,
    INT_MIN,
    INT_MAX - 1LL,
    INT_MIN + 1LL,
    race::kMaxQuestions,
    race::kMaxQuestions + 1LL,
    race::kMaxScore,
    race::kMaxScore + 1LL,
    -race::kMaxScore - 1LL,
    race::kMaxLevel + 1LL,
    99'999'999'999LL,
    -99'999'999'999LL,
    1LL << 40,
    1000,
};

// A number of the stream: bytes below 200 give -100..99, the others an edge.
std::string number(std::uint8_t v) {
    if (v < 200)
        return std::to_string(static_cast<int>(v) - 100);
    return std::to_string(kEdges[(v - 200) % std::size(kEdges)]);
}

void needGui() {
    // The picture needs a QGuiApplication for its fonts, never a display.
    if (QCoreApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "race_fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    // The fonts' caches fill on the first picture, not in the input that
    // happens to draw first.
    race::renderRaceChart(race::RaceChart{});
}

// What any game, or any stream, leaves in the chart: the limits that keep its
// drawing short.
void checkChart(const race::RaceChart& chart) {
    NUMORA_FUZZ_CHECK(chart.totalQuestions >= 0 && chart.totalQuestions <= race::kMaxQuestions);
    NUMORA_FUZZ_CHECK(chart.lastQuestion() >= 1 && chart.lastQuestion() <= race::kMaxQuestions);
    const auto [low, high] = chart.scoreRange();
    NUMORA_FUZZ_CHECK(low >= -race::kMaxScore && low <= 0 && high >= 0 && high <= race::kMaxScore);
    NUMORA_FUZZ_CHECK(chart.questions.size() <= static_cast<std::size_t>(race::kMaxQuestions));
    int previous = 0;
    for (const race::QuestionMark& q : chart.questions) {
        NUMORA_FUZZ_CHECK(q.number > previous && q.number <= race::kMaxQuestions);
        NUMORA_FUZZ_CHECK(q.level >= 0 && q.level <= race::kMaxLevel);
        previous = q.number;
    }
    // Every question's band lies whole on the axis.
    const race::QuestionAxis axis{0, 1000, chart.lastQuestion()};
    for (const race::QuestionMark& q : chart.questions) {
        const auto [from, to] = axis.band(q.number);
        NUMORA_FUZZ_CHECK(from >= -1e-6 && to <= 1000 + 1e-6);
    }
    NUMORA_FUZZ_CHECK(chart.series.size() <= static_cast<std::size_t>(race::kMaxSeries));
    for (const race::Series& s : chart.series) {
        NUMORA_FUZZ_CHECK(s.slot >= 0 && s.slot <= 3);
        NUMORA_FUZZ_CHECK(!s.name.empty() && s.name.size() <= race::kMaxNameBytes);
        // One point at most for the start and for every question.
        NUMORA_FUZZ_CHECK(s.points.size() <= chart.questions.size() + 1);
        int last = -1;
        for (const auto& [question, score] : s.points) {
            NUMORA_FUZZ_CHECK(question > last && question <= race::kMaxQuestions);
            NUMORA_FUZZ_CHECK(score >= -race::kMaxScore && score <= race::kMaxScore);
            last = question;
        }
    }
    NUMORA_FUZZ_CHECK(chart.ownSlot >= -1 && chart.ownSlot <= 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    needGui();
    const std::filesystem::path& dir = fuzzing::freshDirectory("race");
    testing::FakeClientPorts fake;
    GameClient client(fake.ports(), dir, 12020);
    if (!client.start(ConnectRequest{"localhost", "ken"}))
        __builtin_trap();
    const int handle = fake.socket.SocketCount() - 1;
    fake.socket.completeConnect(handle);
    std::size_t budget = 3 << 19;
    std::size_t messages = 20'000;
    auto arrive = [&](const std::string& text) {
        const auto count = static_cast<std::size_t>(std::count(text.begin(), text.end(), '`'));
        if (text.size() > budget || count > messages)
            return false;
        budget -= text.size();
        messages -= count;
        if (fake.socket.isOpen(handle) && !client.ended())
            fake.socket.deliver(handle, text);
        return true;
    };

    std::string last = "`GF";
    int question = 0;
    fuzzing::Input in{data, size};
    int steps = 0;
    while (in.more() && ++steps < 200) {
        switch (in.byte() % 7) {
            case 0:
                arrive(in.text());
                break;
            case 1: {
                const char* code = kCodes[in.byte() % std::size(kCodes)];
                last = "`" + std::string(code) + in.text();
                arrive(last);
                break;
            }
            case 2: {
                last = "`" + std::string(kCodes[in.byte() % std::size(kCodes)]);
                const int count = in.byte() % 3 + 1;
                for (int i = 0; i < count; ++i)
                    last += (i > 0 ? "," : "") + number(in.byte());
                arrive(last);
                break;
            }
            case 3: {
                const int count = in.byte() * 4;
                const int total = in.byte() * 25;
                // Fifty questions to an arrival, as a fast server's writes merge.
                std::string text;
                for (int i = 1; i <= count; ++i) {
                    ++question;
                    text += "`QT" + std::to_string(question % 5 == 0) + "," +
                            std::to_string(question) + "," + std::to_string(total);
                    if (question % 100 == 1)
                        text += "`L:" + std::to_string(question / 100 % 6);
                    for (int slot = 1; slot <= 2; ++slot)
                        text += "`G" + std::to_string(slot) + std::to_string(question * slot * 7);
                    if ((i % 50 == 0 || i == count) && !arrive(std::exchange(text, {})))
                        break;
                }
                break;
            }
            case 4: {
                const int times = in.byte() * 40;
                std::string text;
                for (int i = 0; i < times && text.size() <= budget && i < 20'000; ++i)
                    text += last;
                arrive(text);
                break;
            }
            case 5:
                fake.time.advance(static_cast<std::uint32_t>(in.byte()) * 50);
                fake.sounds.finish();
                break;
            case 6:
                if (fake.socket.isOpen(handle))
                    fake.socket.dropPeer(handle);
                break;
        }
    }
    // The fanfare ends and what it held is handled: the chart is as the
    // player opens it.
    while (fake.sounds.finish()) {
    }
    const race::RaceChart chart = client.raceChart();
    checkChart(chart);
    // Drawn as "グラフ" draws it, which the window offers once the results came.
    if (client.chartAvailable())
        NUMORA_FUZZ_CHECK(race::renderRaceChart(chart).size() == race::kChartSize);
    client.windowDestroyed();
    return 0;
}
