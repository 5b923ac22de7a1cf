#pragma once

#include <array>
#include <string>

#include "coreconfig.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;

// Writes each finished game to the results file named in the configuration.
// It keeps nothing between games: the rows come from the engine's places.
class ResultsWriter {
  public:
    ResultsWriter(const ServerCoreConfig& config, const GameEngine& engine, ServerLog& log,
                  Files& files)
        : m_config(config), m_engine(engine), m_log(log), m_files(files) {}

    // Appends the finished game, stamped with its start (the game column that
    // answers.csv shares); a file that cannot be written is reported in the log only.
    void write(const std::array<int, 4>& slotOfRank, const std::string& game);

  private:
    const ServerCoreConfig& m_config;
    const GameEngine& m_engine;
    ServerLog& m_log;
    Files& m_files;
};

}  // namespace numora::server
