#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gameengine.h"
#include "records.h"
#include "reviewpool.h"

// The review race: before a game whose review setting is on, the pools of the
// players at the table are read from answers.csv and mixed, level by level,
// into the questions the engine asks again. Reading a file the players may
// have filled for years is bounded in time as well as in memory: past its
// deadline the game is an ordinary one.
namespace numora::server::reviewrace {

// How long a game's start may spend reading the pools.
inline constexpr std::uint32_t kReadWithinMs = 3000;

// The pools read for a game, or why there are none (the game is then an
// ordinary one); either way one line for the server log.
struct Reading {
    std::shared_ptr<const review::Pools> pools;  // null: an ordinary game
    int damagedRows = 0;                         // left out of the pools
    std::string problem;                         // CP932; empty when pools were read
};

// The pools of the named players (UTF-8) in the answers file; now is asked
// between pieces of the file, and reading stops withinMs after it began.
Reading readPools(const std::filesystem::path& answers, const std::set<std::string>& namesUtf8,
                  const std::function<std::uint32_t()>& now, std::uint32_t withinMs = kReadWithinMs,
                  records::Limits limits = {});

// The questions of a game from startLevel to endLevel with perLevel questions
// a level: for each level, the named players' misses at that level mixed (each
// player's share in turn, no two of an operation in a row when the pools
// allow), at most perLevel of them.
std::vector<ReviewItem> itemsFor(const review::Pools& pools,
                                 const std::vector<std::string>& namesUtf8, int startLevel,
                                 int endLevel, int perLevel);

// The server log's line (CP932) for a game: the questions asked again, or why
// the game is an ordinary one. file is the answers file as the log names it.
std::string logLine(const Reading& reading, const std::filesystem::path& file,
                    std::size_t questions);

}  // namespace numora::server::reviewrace
