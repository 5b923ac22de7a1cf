#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commandevent.h"
#include "numora/files.h"
#include "numora/racechart.h"

namespace numora::server {

// A table of a class (see ClassFront): its game starts only on the class's
// start, not at the fourth registration, and its results wait for the class
// ranking (ServerCore::writeClassResults). The hooks are called on the
// table's thread.
struct ClassTableHooks {
    int table = 0;  // from 0
    // A place was emptied: a released player, human or CPU.
    std::function<void(const std::string& name, bool wasCpu)> placeFreed = nullptr;
    // The game ended with its results (the slot of each final rank, winner first).
    std::function<void(const std::array<int, 4>& slotOfRank)> gameFinished = nullptr;
    // The game reported a change of the commands' states.
    std::function<void(CommandEvent event)> stateChanged = nullptr;
};

// What the server core is started with; each part reads what it needs.
struct ServerCoreConfig {
    // Where options.dat and the server log file live.
    std::string workingDirectory = ".";
    // The port to listen on; wire::gamePort() when not given.
    std::optional<int> port;
    // Seed of the game's random generator; the millisecond clock when not given.
    std::optional<std::uint32_t> randomSeed;
    // Where finished games are kept, relative to the working directory unless absolute.
    std::string resultsFile = "results.csv";
    // Where every answer of every question is kept, relative as resultsFile.
    std::string answersFile = "answers.csv";
    // Given the race of every game that ends with results (the headless
    // server's --chart draws it); nothing when not set.
    std::function<void(const race::RaceChart&)> gameChart = nullptr;
    // Hears every message sent to all game windows or to all chat windows,
    // right after it went out (the spectators' view is built from these alone).
    std::function<void(const std::string& code, const std::string& payload, bool toGameWindows,
                       bool toChatWindows)>
        everyWindowHears = nullptr;
    // Where options.dat, the log file and the results are read and written; the
    // disk when not given.
    Files* files = nullptr;
    // Whether answers.csv is appended on a thread of its own (the programs),
    // so that the judging's messages never wait on the disk; the tests write
    // it at once, in the files they give.
    bool answersOnOwnThread = false;
    // The date and time the results files give a game, ISO 8601 with the
    // offset; the system's local time when not given (the fuzz targets fix it,
    // so that an input does the same on every run).
    std::function<std::string()> wallClock = nullptr;
    // Whether the log keeps a copy of its lines for ServerLog::lines(), which
    // the tests read; the programs show the lines in their view instead.
    bool keepLogLines = true;
    // Set for a table of a class; nothing for a game of its own.
    std::optional<ClassTableHooks> classTable = std::nullopt;
    // The review setting as the server starts (--review): each game asks
    // again first what its human players missed before.
    bool review = false;
};

// The results file and the answers file the configuration names, in its
// working folder when relative.
std::filesystem::path resultsPath(const ServerCoreConfig& config);
std::filesystem::path answersPath(const ServerCoreConfig& config);

}  // namespace numora::server
