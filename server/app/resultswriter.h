#pragma once

#include <array>
#include <optional>
#include <string>

#include "coreconfig.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;

// A table's place in a class race: its number (from 1) and, by slot, each
// human player's rank in the class. The default is a game outside one.
struct ClassTable {
    int table = 0;
    std::array<std::optional<int>, 4> classRankOfSlot;
};

// Writes each finished game to the results file named in the configuration.
// It keeps nothing between games: the rows come from the engine's places.
class ResultsWriter {
  public:
    ResultsWriter(const ServerCoreConfig& config, const GameEngine& engine, ServerLog& log,
                  Files& files)
        : m_config(config), m_engine(engine), m_log(log), m_files(files) {}

    // Appends the finished game, stamped with its start (the game column that
    // answers.csv shares; a class race's tables share theirs); a file that
    // cannot be written is reported in the log only. Outside a class race the
    // rows are a game's as they always were; in one they carry the table and
    // the class ranks.
    void write(const std::array<int, 4>& slotOfRank, const std::string& game,
               const ClassTable& classTable = {});

  private:
    const ServerCoreConfig& m_config;
    const GameEngine& m_engine;
    ServerLog& m_log;
    Files& m_files;
};

}  // namespace numora::server
