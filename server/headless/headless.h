#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cpuprofiles.h"
#include "numora/platform.h"
#include "operatorloop.h"
#include "servercore.h"
#include "serverlog.h"
#include "serveroptions.h"

// The server without a window: the log goes to standard output, message boxes
// become lines on standard error, and the operator types commands on standard
// input. Everything here is plain C++ over the core; the program's main feeds
// it from the event loop.
namespace numora::server {

// True when the --results, --answers and --chart files can be written: their folders exist
// and take new files, and a file already there can be written. Otherwise says
// which and why on err, so that the server stops at once rather than after a
// game whose results would be lost.
bool outputFilesWritable(const ServerOptions& options, std::ostream& err);

// The log on a stream, one line each, flushed at once.
class StreamLogView : public LogView {
  public:
    explicit StreamLogView(std::ostream& out) : m_out(out) {}
    void appendLine(const std::string& line) override;
    void removeFirstLines(int) override {}

  private:
    std::ostream& m_out;
};

// Message boxes as lines on a stream. A question is answered the way the
// command that raised it implies (set before the command runs; No otherwise).
class HeadlessBoxes : public MessageBoxes {
  public:
    explicit HeadlessBoxes(std::ostream& err) : m_err(err) {}
    void info(const std::string& text) override;
    bool ask(const std::string& text) override;

    static constexpr std::size_t kKept = 200;

    bool answer = false;
    std::vector<std::string> shown;  // CP932, as the core gave them; the latest kKept at most

  private:
    void keep(const std::string& text);
    std::ostream& m_err;
};

// The buttons' states and the pause box, kept for the commands.
using HeadlessView = MemoryControlView;

// Runs the operator's side of the server from options and typed commands.
class HeadlessOperator : public OperatorLoop {
  public:
    HeadlessOperator(ServerCore& core, HeadlessBoxes& boxes, HeadlessView& view,
                     std::string workingDirectory, std::ostream& err);

    // The start-up of the window without it: settings from the options (the
    // presets where none is given), listening, then the CPU players named.
    // False, with the reason on the error stream, when the server cannot run.
    bool startUp(const ServerOptions& options);

    // One line typed on standard input (UTF-8). True when the server ends.
    bool command(const std::string& line) override;

    // Standard input is at its end: no more commands. The server ends once no
    // game runs or waits to start (see finished()).
    void inputEnded() override;
    bool inputHasEnded() const { return m_inputEnded; }
    // True when the input has ended and no game is in progress. A game that was
    // in progress when the input ended is played out, and its results stay on
    // the players' screens for the linger time before the server ends.
    bool finished() override;
    // Ends the way "end" does: "ED" to every connection.
    void endNow() override;

    static std::string commandHelp();

  private:
    // The CPU profiles of cpusetting.dat with these names, checked the way the
    // CPU dialog checks its choices.
    std::optional<std::array<CpuProfile, 3>> resolveCpus(const std::vector<std::string>& namesUtf8);
    bool applySettings(std::optional<int> lowest, std::optional<int> highest,
                       std::optional<int> questions);
    bool available(int buttonId, const char* command);
    // The commands that take more than a line of their own.
    void force();
    void pause(const std::vector<std::string>& args);
    void cpu(const std::vector<std::string>& args);
    void release(const std::string& name);
    void settings(const std::vector<std::string>& args);
    void players();
    std::optional<std::string> cp932(const std::string& utf8);
    void say(const std::string& textUtf8);

    ServerCore& m_core;
    HeadlessBoxes& m_boxes;
    HeadlessView& m_view;
    std::string m_directory;
    std::ostream& m_err;
    bool gameInProgress() const;

    std::string m_operatorName;  // CP932
    bool m_inputEnded = false;
    bool m_playingOut = false;  // a game was in progress when the input ended
    std::uint32_t m_lingerMs = 20000;
    std::optional<std::uint32_t> m_playedOutAt;
};

}  // namespace numora::server
