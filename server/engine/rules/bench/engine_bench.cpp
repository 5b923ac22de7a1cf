// Speed of the rules that run once per question: making a question (with its
// CPU answers) and judging it. Reports questions per second.
#include <benchmark/benchmark.h>

#include "rules.h"

namespace {

using namespace numora::server;

// Slot 0 is the human; slots 1 to 3 are CPUs averaging 2500, 3000 and 3500 ms. All are marked
// answering, because simulateCpuAnswer returns at once for a slot that is not.
Players benchPlayers() {
    Players players;
    const char* names[] = {"ken", "CPU1", "CPU2", "CPU3"};
    for (int s = 0; s < kSlotCount; ++s) {
        players[s].occupied = true;
        players[s].name = names[s];
        players[s].answering = true;
        players[s].isCpu = s > 0;
        players[s].averageTime = 2000 + 500 * s;
        players[s].timeSpread = 600;
        players[s].calcSpread = 0.05;
    }
    return players;
}

// level = range(0) (0: levels 1..5 in turn), justmode = range(1).
void generateQuestions(benchmark::State& state) {
    // The fixed seed makes each call of this function start on the same sequence of draws, so runs
    // stay comparable.
    GameRandom random(5489u);
    GameOptions options;
    options.justMode = static_cast<int>(state.range(1));
    Players players = benchPlayers();
    Question question;
    int n = 0;
    for (auto _ : state) {
        // n is read here before the increment two lines down. With range(0) at 0 the fifth pass
        // has n = 4, so level 5, and then ++n gives 5, which makes it a roulette question.
        const int level = state.range(0) > 0 ? static_cast<int>(state.range(0)) : 1 + n % 5;
        // Must come before generateQuestion, which reads spreadIndex for the width of the choices
        // but does not draw it.
        question.spreadIndex = drawSpreadIndex(random);
        generateQuestion(question, level, ++n % 5 == 0, options, random, players);
        QuestionTexts texts = formatQuestionTexts(question);
        benchmark::DoNotOptimize(texts);
    }
    state.counters["questions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(generateQuestions)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({5, 0})
    ->ArgNames({"level", "justmode"});

// Ranking, judge lines, scoring, the reveal texts and the score messages of one question.
void judgeQuestion(benchmark::State& state) {
    class NullOutbox : public Outbox {
      public:
        void sendToGames(const std::string& message) override {
            benchmark::DoNotOptimize(message.data());
        }
    } outbox;
    GameRandom random(20240601u);
    GameOptions options;
    Players base = benchPlayers();
    Question question;
    question.spreadIndex = 4;
    // Made once outside the timed loop, so only the judging is measured. This call also fills in
    // the CPU answers; the human's has to be set by hand below.
    generateQuestion(question, 3, false, options, random, base);
    base[0].choice = question.correctIndex;
    base[0].rawTime = 1800;
    base[0].totalTime = 1800;
    for (auto _ : state) {
        // rankPlayers writes its verdicts into the slots, so each pass starts from a fresh copy of
        // base. The copying is part of the measured time.
        Players players = base;
        Ranking ranking;
        rankPlayers(players, question, random, ranking);
        for (int k = 0; k < kSlotCount; ++k) {
            std::string line = judgeLine(players, ranking, k);
            benchmark::DoNotOptimize(line);
        }
        ScoreOutcome outcome = scoreQuestion(players, ranking, 3, question.spreadIndex, false);
        benchmark::DoNotOptimize(outcome);
        AnswerTexts texts = formatAnswerTexts(question);
        benchmark::DoNotOptimize(texts);
        sendScoreMessages(players, outbox);
        sendRestBonusMessages(players, outbox);
    }
    state.counters["questions/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(judgeQuestion);

}  // namespace

BENCHMARK_MAIN();
