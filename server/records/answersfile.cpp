#include "answersfile.h"

#include <utility>

#include "numora/text.h"
#include "resultsfile.h"

namespace numora::server::answers {

const std::vector<std::string>& header() {
    static const std::vector<std::string> columns = {
        "game",          "level",           "question",        "text",        "result", "choice_1",
        "choice_2",      "choice_3",        "choice_4",        "name",        "player", "choice",
        "outcome",       "time_ms",         "ranked_time_ms",  "points",      "score",  "roulette",
        "roulette_stop", "roulette_target", "roulette_change", "right_choice"};
    return columns;
}

const std::vector<std::string>& classHeader() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> all = header();
        all.push_back("table");
        return all;
    }();
    return columns;
}

const std::vector<std::string>& reviewHeader() {
    static const std::vector<std::string> columns = [] {
        std::vector<std::string> all = classHeader();
        all.push_back("review");
        return all;
    }();
    return columns;
}

std::vector<std::vector<std::string>> rows(const QuestionOver& question, const std::string& game,
                                           int table, bool review) {
    std::vector<std::vector<std::string>> out;
    const bool judged = question.rightChoice >= 0 && question.rightChoice < 4;
    const std::string rightChoice = judged ? std::to_string(question.rightChoice + 1) : "";
    for (const PlayerAnswer& p : question.players) {
        const bool answered = p.choice >= 0 && p.choice < 4;
        const char* outcome = !answered ? "time-out" : p.correct ? "right" : "wrong";
        const char* roulette = p.rouletteKind > 0 ? "plus" : p.rouletteKind < 0 ? "minus" : "";
        const bool stopped = p.rouletteKind != 0 && p.rouletteStop >= 0 && p.rouletteStop <= 29;
        out.push_back(
            {game, std::to_string(question.level), std::to_string(question.number),
             text::toUtf8(question.question), question.result, question.choices[0],
             question.choices[1], question.choices[2], question.choices[3], text::toUtf8(p.name),
             p.isCpu ? "cpu" : "human", answered ? std::to_string(p.choice + 1) : "", outcome,
             // A time-out took no time that means anything: its
             // 100 s would spoil any sum or mean taken over the column.
             answered ? std::to_string(p.rawTime) : "", answered ? std::to_string(p.totalTime) : "",
             std::to_string(p.scoreAfter - p.scoreBefore), std::to_string(p.scoreAfter), roulette,
             stopped ? std::to_string(p.rouletteStop) : "", text::toUtf8(p.rouletteTarget),
             text::toUtf8(p.rouletteChange), rightChoice});
        results::addClassCells(out.back(), {table, std::nullopt}, false);
        if (review) {
            if (table <= 0)
                out.back().emplace_back();
            out.back().push_back(question.review ? "1" : "");
        }
    }
    return out;
}

AnswersFile::AnswersFile(std::filesystem::path file, Files& files, Log log, WallClock wallClock)
    : m_file(std::move(file)),
      m_files(files),
      m_log(std::move(log)),
      m_wallClock(std::move(wallClock)),
      m_game(m_wallClock()) {}

AnswersFile::~AnswersFile() {
    // The rows still on their way are written, and a failure is still said.
    settle();
    m_queue.reset();
}

void AnswersFile::appendOnOwnThread() {
    // A question's rows wait a moment: the last messages of its judging (the
    // scores, a millisecond apart) go out meanwhile, and the disk is written in
    // the pause after the question, not beside them. A class's tables judge
    // the same question at about the same time, and the kernel's work for an
    // append would take the processor from the other tables' messages.
    if (!m_queue)
        m_queue = std::make_unique<records::AppendQueue>(std::chrono::milliseconds(200));
}

void AnswersFile::gameStarted() {
    gameStarted(m_wallClock());
}

void AnswersFile::gameStarted(const std::string& stamp) {
    // The last game's failures are said under the last game's rule.
    settle();
    m_game = stamp;
    m_said = false;
}

void AnswersFile::write(const QuestionOver& question) {
    if (question.players.empty())
        return;
    std::vector<std::vector<std::string>> made = rows(question, m_game, m_table, m_review);
    if (!m_queue) {
        report(append(made));
        return;
    }
    reportDone();
    m_queue->post([this, made = std::move(made)] {
        Outcome outcome = append(made);
        std::lock_guard<std::mutex> hold(m_doneLock);
        m_done.push_back(std::move(outcome));
    });
}

void AnswersFile::settle() {
    if (!m_queue)
        return;
    m_queue->finish();
    reportDone();
}

AnswersFile::Outcome AnswersFile::append(const std::vector<std::vector<std::string>>& rows) const {
    Outcome outcome;
    outcome.written = results::appendRows(m_file, {reviewHeader(), header().size()}, rows,
                                          &outcome.why, m_files, &outcome.narrowed);
    return outcome;
}

void AnswersFile::reportDone() {
    std::vector<Outcome> done;
    {
        std::lock_guard<std::mutex> hold(m_doneLock);
        done.swap(m_done);
    }
    for (const Outcome& outcome : done)
        report(outcome);
}

void AnswersFile::report(const Outcome& outcome) {
    if ((outcome.written && !outcome.narrowed) || m_said)
        return;
    m_said = true;
    const std::string name = text::toCp932(m_file.string()).value_or("?");
    if (!outcome.written) {
        m_log(text::format(SJ("***解答ファイル(%s)に書き込めませんでした: %s").c_str(),
                           name.c_str(), text::toCp932(outcome.why).value_or("?").c_str()));
    } else {
        m_log(text::format(
            SJ("***解答ファイル(%s)の見出しは前の版のものなので、その列だけを書きました。").c_str(),
            name.c_str()));
    }
}

}  // namespace numora::server::answers
