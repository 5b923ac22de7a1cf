#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line of numora_s: its options, their checks and the usage text,
// all made from one table of options.
namespace numora::server {

struct ServerOptions {
    bool headless = false;
    bool help = false;
    std::optional<std::uint32_t> seed;
    std::optional<int> lowestLevel;
    std::optional<int> highestLevel;
    std::optional<int> questionsPerLevel;
    std::vector<std::string> cpuNames;        // UTF-8, as typed
    std::string operatorName;                 // UTF-8
    int lingerSeconds = 20;                   // results kept on screen after a played-out game
    std::string resultsFile = "results.csv";  // where finished games are appended
    std::string answersFile = "answers.csv";  // where every answer is appended
    std::string chartFile;  // the race of each finished game as a PNG; empty: none
    bool discovery = true;  // answer LAN discovery queries while listening
    // The spectators' big screen: on unless --no-web; on the game's port + 1
    // unless --web-port says otherwise (0: any free port).
    bool web = true;
    std::optional<int> webPort;
    // A class: this many tables of four behind the one port (1: a game of its own).
    int tables = 1;
    // name,table rows (UTF-8 CSV) that seat the class's pupils; empty: none.
    std::string rosterFile;
    // Review races: each game asks again first what its players missed
    // before (the window's settings keep this as their "復習" box).
    bool review = false;
};

// Nothing, with a message in *error, when the arguments cannot be used. The
// arguments are taken as the bytes they are: a file name need not be UTF-8.
std::optional<ServerOptions> parseServerArguments(const std::vector<std::string>& args,
                                                  std::string* error);
std::string serverUsage();

// A whole decimal number that fits T, nothing before or after it.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// "L-H", or "L" for one level; the bounds are the caller's to check.
bool parseLevels(const std::string& text, int& lowest, int& highest);

// Characters of a UTF-8 text.
std::size_t characterCount(const std::string& utf8);

}  // namespace numora::server
