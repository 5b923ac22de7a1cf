#include <gtest/gtest.h>

#include <sys/resource.h>
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "numora/racechart.h"
#include "numora/racechartimage.h"
#include "numora/scratch.h"

using namespace numora::race;

namespace {

using Points = std::vector<std::pair<int, int>>;

// Feeds "CODEpayload" lines the way a game window receives them.
void feed(RaceRecorder& recorder, const std::vector<std::string>& transcript) {
    for (const std::string& line : transcript)
        recorder.onMessage(line.substr(0, 2), line.substr(2));
}

// The question header and level of question n of total.
std::vector<std::string> question(int n, int total, int level, bool roulette = false) {
    return {"QT" + std::to_string(roulette ? 1 : 0) + "," + std::to_string(n) + "," +
                std::to_string(total),
            "L:" + std::to_string(level)};
}

const Series* seriesOf(const RaceChart& chart, const std::string& name) {
    for (const Series& s : chart.series) {
        if (s.name == name)
            return &s;
    }
    return nullptr;
}

TEST(RaceChart, LevelsAndRouletteQuestionsAreMarked) {
    struct Case {
        const char* name;
        std::vector<QuestionMark> questions;
        std::vector<LevelSpan> levels;
        std::vector<int> roulette;
    };
    const std::vector<Case> cases = {
        {"one level", {{1, 2, false}, {2, 2, false}, {3, 2, true}}, {{2, 1, 3}}, {3}},
        {"three levels",
         {{1, 1, false}, {2, 1, true}, {3, 2, false}, {4, 2, true}, {5, 3, false}},
         {{1, 1, 2}, {2, 3, 4}, {3, 5, 5}},
         {2, 4}},
        {"a late window starts mid-level",
         {{7, 4, false}, {8, 5, true}},
         {{4, 7, 7}, {5, 8, 8}},
         {8}},
        {"no question yet", {}, {}, {}},
    };
    for (const Case& c : cases) {
        RaceChart chart;
        chart.questions = c.questions;
        EXPECT_EQ(chart.levels(), c.levels) << c.name;
        EXPECT_EQ(chart.rouletteQuestions(), c.roulette) << c.name;
    }
}

// Two players from the start; "late extra words" takes slot 2 before question 3; "gone"
// in slot 1 is released during question 4; question 4 is a roulette question
// whose roulette changes the score; level 2 begins at question 3.
TEST(RaceRecorder, KeepsEveryPlayersScoreAfterEachQuestion) {
    RaceRecorder recorder;
    std::vector<std::string> t = {"PI0 alice", "YI0", "PI1 gone", "PN2", "G10 pts.", "G20 pts."};
    auto add = [&](const std::vector<std::string>& more) {
        t.insert(t.end(), more.begin(), more.end());
    };
    add(question(1, 6, 1));
    add({"G1120 pts.", "G20 pts."});
    add(question(2, 6, 1));
    add({"G1120 pts.", "G2-30 pts."});
    add({"PI2 late extra words"});
    add(question(3, 6, 2));
    add({"G1330 pts.", "G2-30 pts.", "G3240 pts."});
    add(question(4, 6, 2, true));
    add({"G1645 pts.", "G2-30 pts.", "G3240 pts."});
    add({"PI1 *none*", "G2-30 pts."});  // a line for the empty place draws nothing
    add({"G1700 pts.", "G3240 pts."});  // after the roulette
    add({"G1700 pts.", "G3240 pts."});  // before the next question
    add(question(5, 6, 2));
    add({"G1700 pts.", "G3500 pts.", "GF"});
    feed(recorder, t);

    EXPECT_TRUE(recorder.finished());
    const RaceChart chart = recorder.chart();
    EXPECT_EQ(chart.ownSlot, 0);
    EXPECT_EQ(chart.totalQuestions, 6);
    EXPECT_EQ(chart.lastQuestion(), 6);
    ASSERT_EQ(chart.series.size(), 3u);
    const Series* alice = seriesOf(chart, "alice");
    const Series* gone = seriesOf(chart, "gone");
    const Series* late = seriesOf(chart, "late extra words");
    ASSERT_TRUE(alice && gone && late);
    EXPECT_EQ(alice->points, (Points{{0, 0}, {1, 120}, {2, 120}, {3, 330}, {4, 700}, {5, 700}}));
    EXPECT_FALSE(alice->released);
    EXPECT_EQ(gone->points, (Points{{0, 0}, {1, 0}, {2, -30}, {3, -30}, {4, -30}}));
    EXPECT_TRUE(gone->released);
    EXPECT_EQ(late->slot, 2);
    EXPECT_EQ(late->points, (Points{{3, 240}, {4, 240}, {5, 500}}));
    EXPECT_EQ(chart.rouletteQuestions(), std::vector<int>{4});
    EXPECT_EQ(chart.levels(), (std::vector<LevelSpan>{{1, 1, 2}, {2, 3, 5}}));
    EXPECT_EQ(chart.scoreRange(), std::make_pair(-30, 700));
}

TEST(RaceRecorder, ANewGameBeginsANewRaceWithTheSameNames) {
    RaceRecorder recorder;
    feed(recorder, {"PI0 alice", "PI1 bob", "YI1", "PN2", "G10 pts.", "G20 pts."});
    feed(recorder, question(1, 1, 3, true));
    feed(recorder, {"G1300 pts.", "G20 pts.", "GF"});
    feed(recorder, {"PN2", "G10 pts.", "G20 pts."});
    feed(recorder, question(1, 2, 1));
    feed(recorder, {"G1100 pts.", "G2150 pts."});

    EXPECT_FALSE(recorder.finished());
    const RaceChart chart = recorder.chart();
    EXPECT_EQ(chart.ownSlot, 1);
    EXPECT_TRUE(chart.rouletteQuestions().empty());
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[0].name, "alice");
    EXPECT_EQ(chart.series[0].points, (Points{{0, 0}, {1, 100}}));
    EXPECT_EQ(chart.series[1].points, (Points{{0, 0}, {1, 150}}));
}

// The chart names every player in full: a name may hold blanks, or be only
// blanks, and still has its line.
TEST(RaceRecorder, NamesAreKeptWhole) {
    struct Case {
        const char* pi;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"PI1 a b c", "a b c"},   {"PI1    ", "   "},     {"PI1  lead", " lead"},
        {"PI1 trail ", "trail "}, {"PI1 plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pi);
        RaceRecorder recorder;
        feed(recorder, {"PI0 ken", c.pi, "PN2", "G10", "G20"});
        const RaceChart chart = recorder.chart();
        ASSERT_EQ(chart.series.size(), 2u);
        EXPECT_EQ(chart.series[1].name, c.name);
    }
}

TEST(RaceRecorder, APlayerWhoComesBackKeepsTheLine) {
    RaceRecorder recorder;
    feed(recorder, {"PI0 alice", "PN1", "G10 pts."});
    feed(recorder, question(1, 3, 1));
    feed(recorder, {"G1100 pts.", "PI0 alice"});
    feed(recorder, question(2, 3, 1));
    feed(recorder, {"G1200 pts."});
    const RaceChart chart = recorder.chart();
    ASSERT_EQ(chart.series.size(), 1u);
    EXPECT_EQ(chart.series[0].points, (Points{{0, 0}, {1, 100}, {2, 200}}));
}

// However long a hostile stream runs, the race keeps no more than a game can
// produce, and each message only looks at the end of what is kept.
TEST(RaceRecorder, KeepsABoundedRaceWhateverTheStream) {
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(int)> round;  // the messages of round i
        std::size_t questions;
        std::size_t points;  // the most of any line
    };
    const int rounds = 100000;
    const std::vector<Case> cases = {
        {"questions back and forth",
         [](int i) {
             return std::vector<std::string>{"QT0," + std::to_string(1 + i % 2) + ",10", "L:1",
                                             "G1" + std::to_string(i)};
         },
         2, 3},
        {"ever new questions",
         [](int i) {
             return std::vector<std::string>{"QT0," + std::to_string(i + 1) + ",10",
                                             "G1" + std::to_string(i)};
         },
         kMaxQuestions, kMaxQuestions + 1},
        {"ever new players",
         [](int i) {
             return std::vector<std::string>{"PI1 p" + std::to_string(i), "G2" + std::to_string(i)};
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaceRecorder recorder;
        feed(recorder, {"PI0 ken", "PN2", "G10"});
        for (int i = 0; i < rounds; ++i)
            feed(recorder, c.round(i));
        const RaceChart chart = recorder.chart();
        EXPECT_EQ(chart.questions.size(), c.questions);
        EXPECT_LE(chart.series.size(), static_cast<std::size_t>(kMaxSeries));
        std::size_t most = 0;
        for (const Series& s : chart.series)
            most = std::max(most, s.points.size());
        EXPECT_EQ(most, c.points);
        for (std::size_t i = 1; i < chart.questions.size(); ++i)
            EXPECT_LT(chart.questions[i - 1].number, chart.questions[i].number);
    }
}

// The picture needs a QGuiApplication for its fonts; the offscreen platform does.
QGuiApplication& guiApp() {
    static int argc = 1;
    static char name[] = "race_tests";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

int pixelsOf(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            count += (line[x] & 0xFFFFFF) == (colour & 0xFFFFFF);
    }
    return count;
}

RaceChart sampleChart() {
    RaceRecorder recorder;
    feed(recorder, {"PI0 alice", "PI1 bob", "PI2 carol", "PI3 dave", "PN4"});
    for (int n = 1; n <= 10; ++n) {
        feed(recorder, question(n, 10, n <= 5 ? 1 : 2, n % 5 == 0));
        for (int slot = 0; slot < 4; ++slot)
            recorder.onMessage("G" + std::to_string(slot + 1),
                               std::to_string(n * (slot + 1) * 40 - 200));
    }
    return recorder.chart();
}

TEST(RaceChartImage, DrawsEveryPlayerInTheGameWindowsColours) {
    guiApp();
    const QImage image = renderRaceChart(sampleChart());
    EXPECT_EQ(image.size(), kChartSize);
    for (const Rgb& c : slotColours())
        EXPECT_GT(pixelsOf(image, qRgb(c.r, c.g, c.b)), 200) << c.r << "," << c.g << "," << c.b;
    EXPECT_GT(pixelsOf(image, qRgb(255, 236, 160)), 1000) << "roulette bands";
}

// Numbers no game produces, as a broken or hostile server may send them: the
// chart holds them at what a game can reach, so that the picture, whose axes
// step through the question and score ranges, is drawn at once. Each of these
// hung or overflowed the drawing once.
TEST(RaceChartImage, NumbersNoGameProducesAreHeldAndDrawnAtOnce) {
    guiApp();
    struct Case {
        const char* name;
        std::vector<std::string> transcript;
        int lastQuestion;
        std::pair<int, int> scores;
    };
    const std::vector<Case> cases = {
        {"question number at the int's end", {"QT0,1,2147483647", "GF"}, kMaxQuestions, {0, 0}},
        {"question past the total",
         {"PI0 ken", "PN1", "QT1,2147483647,3", "L:2147483647", "G1100", "GF"},
         kMaxQuestions,
         {0, 100}},
        {"lowest score", {"PI0 ken", "PN1", "G1-2147483648", "GF"}, 1, {-kMaxScore, 0}},
        {"both ends of the int",
         {"PI0 ken", "PI1 bob", "PN2", "QT0,1,2", "G12147483647", "G2-2147483648", "GF"},
         2,
         {-kMaxScore, kMaxScore}},
        {"numbers beyond the int",
         {"PI0 ken", "PN1", "QT0,99999999999,-99999999999", "G1-99999999999999", "GF"},
         kMaxQuestions,
         {-kMaxScore, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RaceRecorder recorder;
        feed(recorder, c.transcript);
        const RaceChart chart = recorder.chart();
        EXPECT_TRUE(recorder.finished());
        // Checked before drawing: a drawing over unbounded ranges never returns.
        ASSERT_EQ(chart.lastQuestion(), c.lastQuestion);
        ASSERT_EQ(chart.scoreRange(), c.scores);
        for (const QuestionMark& q : chart.questions)
            EXPECT_TRUE(q.level >= 0 && q.level <= kMaxLevel) << q.level;
        EXPECT_EQ(renderRaceChart(chart).size(), kChartSize);
    }
}

// A chart handed over whole, not built by the recorder, is drawn too.
TEST(RaceChartImage, AnyChartIsDrawnAtOnce) {
    guiApp();
    RaceChart chart;
    chart.totalQuestions = 2147483647;
    chart.questions = {{2147483647, -2147483647 - 1, true}, {-5, 2147483647, true}};
    chart.series = {{0, "ken", {{0, 2147483647}, {2147483647, -2147483647 - 1}}, false},
                    {7, std::string(300, 'x'), {{-2147483647 - 1, 0}}, true}};
    chart.ownSlot = 9;
    ASSERT_EQ(chart.lastQuestion(), kMaxQuestions);
    ASSERT_EQ(chart.scoreRange(), std::make_pair(-kMaxScore, kMaxScore));
    const QImage image = renderRaceChart(chart);
    EXPECT_EQ(image.size(), kChartSize);
    EXPECT_GT(pixelsOf(image, qRgb(0, 0, 255)), 100) << "the line is drawn, along the edges";
}

// Widths of the runs of columns that the roulette bands fill, left to right.
std::vector<int> bandWidths(const QImage& image) {
    std::vector<int> widths;
    int run = 0;
    for (int x = 0; x < image.width(); ++x) {
        int band = 0;
        for (int y = 0; y < image.height(); ++y)
            band += (image.pixel(x, y) & 0xFFFFFF) == (qRgb(255, 236, 160) & 0xFFFFFF);
        if (band > image.height() / 4) {
            ++run;
        } else if (run > 0) {
            widths.push_back(run);
            run = 0;
        }
    }
    if (run > 0)
        widths.push_back(run);
    return widths;
}

// The sample's roulette questions are 5 and 10, the last.
TEST(RaceChartImage, TheLastRouletteBandIsDrawnWhole) {
    guiApp();
    const std::vector<int> widths = bandWidths(renderRaceChart(sampleChart()));
    ASSERT_EQ(widths.size(), 2u);
    EXPECT_GT(widths[0], 10);
    EXPECT_NEAR(widths[1], widths[0], 2);
}

TEST(QuestionAxis, EveryBandIsWholeInsideTheAxis) {
    for (int last : {1, 2, 5, 30}) {
        const QuestionAxis axis{70, 600, last};
        EXPECT_DOUBLE_EQ(axis.x(0), 70) << last;
        for (int q = 1; q <= last; ++q) {
            const auto [from, to] = axis.band(q);
            EXPECT_NEAR(to - from, axis.questionWidth(), 1e-9) << last << " " << q;
            EXPECT_GE(from, 70) << last << " " << q;
            EXPECT_LE(to, 670 + 1e-9) << last << " " << q;
            if (q > 1) {
                EXPECT_NEAR(from, axis.band(q - 1).second, 1e-9) << last << " " << q;
            }
        }
        EXPECT_NEAR(axis.band(last).second, 670, 1e-9) << last;
    }
}

// Equal scores put the lines on each other: the viewer's own is the one seen,
// whichever player scored first.
TEST(RaceChartImage, TheOwnLineIsDrawnOverAnEqualLine) {
    guiApp();
    const Series own{1, "ken", {{0, 0}, {1, 100}, {2, 50}, {3, 200}}, false};
    Series other = own;
    other.slot = 0;
    other.name = "amy";
    RaceChart chart;
    chart.totalQuestions = 3;
    chart.questions = {{1, 1, false}, {2, 1, false}, {3, 1, false}};
    chart.ownSlot = 1;
    EXPECT_EQ(drawingOrder(chart).size(), 0u);
    for (const auto& series : {std::vector<Series>{own, other}, std::vector<Series>{other, own}}) {
        chart.series = series;
        const std::vector<const Series*> order = drawingOrder(chart);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order.back()->slot, 1);
        // The plot lies in the left half; the legend, in the series' order, on the right.
        const QImage plot =
            renderRaceChart(chart).copy(0, 0, kChartSize.width() / 2, kChartSize.height());
        const int red = pixelsOf(plot, qRgb(255, 0, 0));
        const int blue = pixelsOf(plot, qRgb(0, 0, 255));
        EXPECT_GT(red, 200);
        EXPECT_LT(blue, red / 4) << "the other line lies over the own one";
    }
}

TEST(RaceChartImage, SavesAPngOrSaysWhyNot) {
    guiApp();
    numora::testsupport::ScratchFolder folder("race");
    const QString file = QString::fromStdString((folder.path() / "race.png").string());
    ASSERT_TRUE(saveRaceChart(sampleChart(), file));
    QImageReader reader(file);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), kChartSize);

    QString error;
    EXPECT_FALSE(saveRaceChart(
        sampleChart(), QString::fromStdString((folder.path() / "missing" / "race.png").string()),
        &error));
    EXPECT_FALSE(error.isEmpty());
}

// A disk that fills while the chart is written leaves the last chart as it was
// and no half-written file beside it. The file size limit fails the writes as
// a full disk does.
TEST(RaceChartImage, AFullDiskLeavesTheLastChartAsItWas) {
    guiApp();
    numora::testsupport::ScratchFolder folder("race");
    const QString file = QString::fromStdString((folder.path() / "race.png").string());
    folder.write("race.png", "the last chart");
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    for (const rlim_t room : {rlim_t{0}, rlim_t{100}, rlim_t{4000}}) {
        SCOPED_TRACE(room);
        rlimit limit = saved;
        limit.rlim_cur = room;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QString error;
        const bool written = saveRaceChart(sampleChart(), file, &error);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(written);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(folder.read("race.png"), "the last chart");
        int files = 0;
        for ([[maybe_unused]] const auto& entry :
             std::filesystem::directory_iterator(folder.path()))
            ++files;
        EXPECT_EQ(files, 1) << "nothing left beside it";
    }
    std::signal(SIGXFSZ, handler);
    // With room, the new chart takes its place whole.
    ASSERT_TRUE(saveRaceChart(sampleChart(), file));
    EXPECT_EQ(QImageReader(file).size(), kChartSize);
}

}  // namespace
