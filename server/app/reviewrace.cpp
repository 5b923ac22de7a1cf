/*
 * Turns the answers file into the questions a review game asks again. readPools collects the
 * players' pools within a time limit, itemsFor picks and mixes the questions level by level, and
 * logLine words the outcome. ServerCore::prepareReview calls them in that order. A reading that
 * fails is no error for the caller: Reading then carries no pools but the reason, and the game
 * goes on without review questions.
 */
#include "reviewrace.h"

#include <algorithm>

#include "csvreader.h"
#include "numora/text.h"
#include "reviewread.h"

namespace numora::server::reviewrace {

using text::format;

namespace {

// Why the notes of a reading give no pools; empty when they do.
std::string problemOf(const records::FileNotes& notes, const std::string& name) {
    // A missing file is reported ahead of any other problem; after that the first problem that
    // rules out the pools decides the text.
    if (notes.answersMissing)
        return format(SJ("解答ファイル(%s)がありません").c_str(), name.c_str());
    for (const records::FileProblem& p : notes.problems) {
        switch (p.kind) {
            case records::FileProblem::Kind::TooLarge:
                return format(
                    SJ("解答ファイル(%s)が大きすぎます(%llu バイト、上限 %llu バイト)").c_str(),
                    name.c_str(), static_cast<unsigned long long>(p.size),
                    static_cast<unsigned long long>(p.limit));
            case records::FileProblem::Kind::Unreadable:
                return format(SJ("解答ファイル(%s)を開けません").c_str(), name.c_str());
            case records::FileProblem::Kind::ForeignHeader:
                return format(
                    SJ("解答ファイル(%s)の見出しがこのサーバーのものではありません").c_str(),
                    name.c_str());
            // Damaged rows do not spoil the reading: they are counted by damagedRowsOf and
            // mentioned in the log line.
            case records::FileProblem::Kind::DamagedRows:
                break;
        }
    }
    return {};
}

int damagedRowsOf(const records::FileNotes& notes) {
    int rows = 0;
    for (const records::FileProblem& p : notes.problems) {
        if (p.kind == records::FileProblem::Kind::DamagedRows)
            rows += p.rows;
    }
    return rows;
}

std::string nameOf(const std::filesystem::path& file) {
    // A path that has no CP932 form shows as a question mark, so the log line can still be
    // written.
    return text::toCp932(file.string()).value_or("?");
}

}  // namespace

Reading readPools(const std::filesystem::path& answers, const std::set<std::string>& namesUtf8,
                  const std::function<std::uint32_t()>& now, std::uint32_t withinMs,
                  records::Limits limits) {
    Reading reading;
    const std::string name = nameOf(answers);
    const std::uint32_t began = now();
    // The unsigned difference stays right when the clock wraps: from 4294967290 to 10 is 16 ms.
    // This replaces any stop the caller put in limits, and it refers to locals, so it must not be
    // used after this function returns.
    limits.stop = [&] { return now() - began >= withinMs; };
    records::FileNotes notes;
    try {
        auto pools = std::make_shared<review::Pools>(
            records::readPools({{}, answers}, limits, notes, &namesUtf8));
        // Full pools may lack part of the file, so they are dropped as a whole: pools stays null
        // and the problem is set.
        if (pools->full()) {
            reading.problem = format(
                SJ("解答ファイル(%s)の記録が多すぎて読み終えられません").c_str(), name.c_str());
            return reading;
        }
        reading.problem = problemOf(notes, name);
        reading.damagedRows = damagedRowsOf(notes);
        // The pools are handed over only when no problem was found, so a null pointer always comes
        // with a reason for logLine.
        if (reading.problem.empty())
            reading.pools = std::move(pools);
    } catch (const records::Unfinished&) {
        // The seconds are rounded up: 3000 ms gives 3, 2500 ms also 3, and 1 ms gives 1 instead of
        // 0.
        reading.problem =
            format(SJ("解答ファイル(%s)を%u秒のうちに読み終えられませんでした").c_str(),
                   name.c_str(), static_cast<unsigned>((withinMs + 999) / 1000));
    }
    return reading;
}

std::vector<ReviewItem> itemsFor(const review::Pools& pools,
                                 const std::vector<std::string>& namesUtf8, int startLevel,
                                 int endLevel, int perLevel) {
    // One list for each name, in the order of the names, so that mix sees the players in the same
    // order at every level.
    std::vector<std::vector<review::PoolEntry>> all;
    for (const std::string& name : namesUtf8)
        all.push_back(pools.of(name));
    std::vector<ReviewItem> items;
    for (int level = startLevel; level <= endLevel; ++level) {
        std::vector<std::vector<review::PoolEntry>> atLevel;
        for (const auto& pool : all) {
            // A player without misses at this level still gets an empty list, which keeps the
            // positions the same from level to level.
            atLevel.emplace_back();
            std::copy_if(pool.begin(), pool.end(), std::back_inserter(atLevel.back()),
                         [level](const review::PoolEntry& e) { return e.item.level == level; });
        }
        // A negative perLevel is raised to 0 first; cast directly to size_t it would become a huge
        // limit.
        for (const review::Item& item :
             review::mix(atLevel, static_cast<std::size_t>(std::max(perLevel, 0))))
            items.push_back({item.operandA, item.operation, item.operandB, level});
    }
    return items;
}

std::string logLine(const Reading& reading, const std::filesystem::path& file,
                    std::size_t questions) {
    // Without pools the number of questions is not used; the line is built from the problem, which
    // readPools has filled in.
    if (!reading.pools)
        return SJ("***復習：") + reading.problem + SJ("。ふつうのゲームにします。");
    std::string line =
        format(SJ("***復習：解答ファイル(%s)から、前に間違えた問題を%d問出します").c_str(),
               nameOf(file).c_str(), static_cast<int>(questions));
    if (reading.damagedRows > 0)
        line += format(SJ("(壊れた行%d行は除きました)").c_str(), reading.damagedRows);
    return line + SJ("。");
}

}  // namespace numora::server::reviewrace
