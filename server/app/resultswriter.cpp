/*
 * Builds one row for each occupied place of a finished game, in the order of the final ranks, and
 * appends them to the results file in one call. Names, scores and counts are read from the engine
 * at that moment, so it must still hold the finished game. A failed write ends as a log line and
 * is not passed to the caller.
 */
#include "resultswriter.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gameengine.h"
#include "numora/text.h"
#include "resultsfile.h"

namespace numora::server {

using text::format;

namespace {

// Seconds with three decimals, written by hand: the locale may use a comma.
std::string meanTime(const PlayerSlot& p) {
    // Without a correct answer there is no mean, so the cell stays empty instead of showing 0.000.
    if (p.correctCount <= 0)
        return "";
    // Rounded to whole milliseconds first, then split: 2345.6 becomes 2346 and gives 2.346. The
    // padding to three digits keeps 1005 as 1.005.
    const long ms = std::lround(p.averageCorrectTime());
    return format("%ld.%03ld", ms / 1000, ms % 1000);
}

}  // namespace

void ResultsWriter::write(const std::array<int, 4>& slotOfRank, const std::string& game,
                          const ClassTable& classTable) {
    // Called without a check because ServerCore fills in wallClock when none is given. Asked once,
    // so that the game's rows share one time.
    const std::string finished = m_config.wallClock();
    const std::string seed = m_config.randomSeed ? std::to_string(*m_config.randomSeed) : "";
    const std::string levels = results::levelsField(m_engine.startLevel(), m_engine.endLevel());
    std::vector<std::vector<std::string>> rows;
    for (int rank = 0; rank < kSlotCount; ++rank) {
        const PlayerSlot& p = m_engine.players()[slotOfRank[rank]];
        // An empty place gets no row, and the others keep their rank, which comes from the loop.
        if (!p.occupied)
            continue;
        const std::string name = text::toUtf8(p.name);
        rows.push_back({finished, seed, levels, std::to_string(m_engine.questionsPerLevel()),
                        std::to_string(rank + 1), name, p.isCpu ? "cpu" : "human",
                        p.isCpu ? name : "", std::to_string(p.score),
                        std::to_string(p.correctCount), std::to_string(p.wrongCount),
                        std::to_string(p.timeOverCount), meanTime(p),
                        std::to_string(p.plusRoulettes), std::to_string(p.minusRoulettes), game});
        const int slot = slotOfRank[rank];
        // Class ranks are indexed by slot, not by final rank. A CPU player's is left empty
        // whatever the array holds.
        results::addClassCells(
            rows.back(),
            {classTable.table,
             p.isCpu ? std::nullopt : classTable.classRankOfSlot[static_cast<std::size_t>(slot)]},
            true);
    }
    const std::filesystem::path file = resultsPath(m_config);
    std::string why;
    bool narrowed = false;
    if (!results::append(file, rows, &why, m_files, &narrowed)) {
        m_log.appendLog(format(SJ("***結果ファイル(%s)に書き込めませんでした: %s").c_str(),
                               text::toCp932(file.string()).value_or("?").c_str(),
                               text::toCp932(why).value_or("?").c_str()));
    } else if (narrowed) {
        m_log.appendLog(format(
            SJ("***結果ファイル(%s)の見出しは前の版のものなので、その列だけを書きました。").c_str(),
            text::toCp932(file.string()).value_or("?").c_str()));
    }
}

}  // namespace numora::server
