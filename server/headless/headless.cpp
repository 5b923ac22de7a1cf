/*
 * Runs a server core from typed text in place of a window. Each command first checks whether the
 * matching button is enabled or the core allows the action, then calls the core, which raises its
 * questions through the message boxes. Since nobody can click, the answer to a question is set
 * before the call that may raise it and cleared afterwards. Startup must succeed before commands
 * make sense; once input has ended, repeated calls to finished() decide when the server may stop.
 */
#include "headless.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "gameengine.h"
#include "kickrules.h"
#include "numora/text.h"
#include "operatorline.h"
#include "procedures.h"

namespace numora::server {

void StreamLogView::appendLine(const std::string& line) {
    m_out << logLineForDisplay(line) << '\n' << std::flush;
}

void HeadlessBoxes::keep(const std::string& text) {
    // Only the latest, for the commands that look at them: a flood of boxes
    // must not fill the memory of a server that runs for days.
    if (shown.size() >= kKept)
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kKept / 2));
    // Half the list is dropped at once, so the erase isn't repeated for each new box: with 200
    // kept, the next text removes the oldest 100 and leaves 101.
    shown.push_back(text);
}

void HeadlessBoxes::info(const std::string& text) {
    keep(text);
    m_err << "message: " << logLineForDisplay(text) << '\n' << std::flush;
}

// Never waits for anyone: it returns whatever answer holds at that moment, so a command that needs
// a yes must set it beforehand.
bool HeadlessBoxes::ask(const std::string& text) {
    keep(text);
    m_err << "question: " << logLineForDisplay(text) << (answer ? " -> yes" : " -> no") << '\n'
          << std::flush;
    return answer;
}

HeadlessOperator::HeadlessOperator(ServerCore& core, HeadlessBoxes& boxes, HeadlessView& view,
                                   std::string workingDirectory, std::ostream& err)
    : m_core(core),
      m_boxes(boxes),
      m_view(view),
      m_directory(std::move(workingDirectory)),
      m_err(err) {}

std::optional<std::string> HeadlessOperator::cp932(const std::string& utf8) {
    std::string bad;
    auto converted = text::toCp932(utf8, &bad);
    if (!converted)
        m_err << "the text holds a character that cannot be sent: " << bad << '\n';
    return converted;
}

// Turns names into profiles by replaying them as choices in a CpuSelection: the first name goes to
// list 0, the second to list 1, and so on. Any failure is reported here, so callers only need to
// stop on nullopt.
std::optional<std::array<CpuProfile, 3>> HeadlessOperator::resolveCpus(
    const std::vector<std::string>& namesUtf8) {
    if (namesUtf8.size() > 3) {
        m_err << "at most three CPU players at a time\n";
        return std::nullopt;
    }
    const auto profiles = readCpuSettings(m_directory);
    if (!profiles) {
        m_boxes.info(SJ("CPU設定ファイルが読み込めません。"));
        return std::nullopt;
    }
    // The choices go through the dialog's own lists, so the same rules hold.
    CpuSelection selection(*profiles);
    for (std::size_t list = 0; list < namesUtf8.size(); ++list) {
        const auto name = cp932(namesUtf8[list]);
        if (!name)
            return std::nullopt;
        // Items count from one: the profile at index 0 becomes item 1. The first profile wins
        // where two share a name.
        int item = -1;
        for (std::size_t i = 0; i < profiles->size(); ++i) {
            if ((*profiles)[i].name == *name) {
                item = static_cast<int>(i) + 1;
                break;
            }
        }
        if (item < 0) {
            m_err << "no CPU profile named " << namesUtf8[list] << " in " << kCpuSettingFile
                  << '\n';
            return std::nullopt;
        }
        selection.select(static_cast<int>(list), item);
    }
    // The selection as a whole is judged only here, after every name has been placed; its error
    // text is already in the form the boxes take.
    const CpuSelection::Result result = selection.ok();
    if (!result.accepted) {
        m_boxes.info(result.error);
        return std::nullopt;
    }
    return result.choices;
}

bool HeadlessOperator::applySettings(std::optional<int> lowest, std::optional<int> highest,
                                     std::optional<int> questions) {
    // Values not given keep those of the preset, so "settings 2-4" changes the levels and takes
    // the questions per level from settingsPreset().
    LevelSettings settings = m_core.settingsPreset();
    if (lowest)
        settings.startLevel = *lowest;
    if (highest)
        settings.endLevel = *highest;
    if (questions)
        settings.questionsPerLevel = *questions;
    // Checked before the core is asked to apply anything, so a refused combination is reported
    // with the values that would have resulted, presets included.
    if (!m_core.settingsValid(settings)) {
        m_err << "settings not usable: levels " << settings.startLevel << "-" << settings.endLevel
              << ", " << settings.questionsPerLevel
              << " questions per level (levels 1 to 5, lowest first, at least one question)\n";
        return false;
    }
    return m_core.applySettings(settings);
}

// The order matters: names are resolved before the core is touched, settings are applied before
// listening begins, and CPU players are added only once listening has succeeded. Each failure
// returns at once, leaving the later steps undone.
bool HeadlessOperator::startUp(const ServerOptions& options) {
    // A name that can't be converted is reported but doesn't stop the startup; the operator then
    // chats under an empty name.
    m_operatorName = cp932(options.operatorName).value_or(std::string());
    m_lingerMs = static_cast<std::uint32_t>(options.lingerSeconds) * 1000;
    // Check the CPU players before anything is announced.
    std::optional<std::array<CpuProfile, 3>> cpus;
    if (!options.cpuNames.empty()) {
        cpus = resolveCpus(options.cpuNames);
        if (!cpus)
            return false;
    }
    m_core.windowCreated();
    m_core.beginListen();
    if (!applySettings(options.lowestLevel, options.highestLevel, options.questionsPerLevel)) {
        return false;
    }
    if (!m_core.startListening()) {
        // Standard output has the log line too, but a service's manager shows standard error.
        m_err << "numora_s: " << text::toUtf8(m_core.listenFailure()) << std::endl;
        return false;
    }
    // The callback stands where a dialog would supply the choices; here it hands back the ones
    // already resolved.
    if (cpus)
        runCpuCommand(m_core, [&] { return cpus; });
    return true;
}

// The enabled state of the button decides whether a typed command may run, so the rules stay with
// whatever sets that state. The command's name is passed only for the message.
bool HeadlessOperator::available(int buttonId, const char* command) {
    if (m_view.enabled(buttonId))
        return true;
    m_err << command << ": not available now\n";
    return false;
}

void HeadlessOperator::say(const std::string& textUtf8) {
    if (const auto text = operatorline::chatText(textUtf8, m_err))
        m_core.operatorChat(m_operatorName, *text);
}

std::string HeadlessOperator::commandHelp() {
    return "commands:\n"
           "  start              start the game (four players registered)\n"
           "  force              force the game on (drops players who owe an answer)\n"
           "  pause on|off       tick or clear the pause box\n"
           "  ping               ping every game window\n"
           "  say TEXT           chat line to every chat window\n"
           "  cpu NAME...        add up to three CPU players from cpusetting.dat\n"
           "  release NAME       release a player\n"
           "  settings L-H [N]   change the levels and questions per level (no game running)\n"
           "  players            list the four places\n"
           "  end                send \"ED\" to everybody and end the server\n"
           "When standard input ends, the server plays the game in progress (or waiting to\n"
           "start) to its end, keeps its results on the screens for the --linger time, then\n"
           "ends as with end; with no game it ends at once. SIGINT and SIGTERM end it as end\n"
           "does.\n";
}

// Returns true only through "end", and then only if endCommand() says so; every other command
// returns false, even when it was refused or unknown.
bool HeadlessOperator::command(const std::string& rawLine) {
    const std::string line = operatorline::trim(rawLine);
    if (line.empty())
        return false;
    const auto [word, rest] = operatorline::firstWord(line);
    const std::vector<std::string> args = operatorline::words(rest);
    // Each command answers its own question; anything else is answered No.
    struct Answer {
        HeadlessBoxes& boxes;
        // A destructor does the reset so that every way out is covered, including the early return
        // of "end". Otherwise a yes left over from one command would answer a question raised
        // later.
        ~Answer() { boxes.answer = false; }
    } resetAnswer{m_boxes};

    if (word == "start") {
        if (available(ids::kStart, "start"))
            m_core.startGame();
    } else if (word == "force") {
        force();
    } else if (word == "pause") {
        pause(args);
    } else if (word == "ping") {
        if (available(ids::kPing, "ping"))
            m_core.ping();
    } else if (word == "say") {
        say(rest);
    } else if (word == "cpu") {
        cpu(args);
    } else if (word == "release") {
        release(rest);
    } else if (word == "settings") {
        settings(args);
    } else if (word == "players") {
        players();
    } else if (word == "end") {
        m_boxes.answer = true;
        return m_core.endCommand();
    } else if (word == "help") {
        m_err << commandHelp();
    } else {
        m_err << "unknown command: " << word << " (help lists the commands)\n";
    }
    // The messages above end in '\n' without a flush, so they are pushed out here in one place.
    m_err << std::flush;
    return false;
}

void HeadlessOperator::force() {
    if (!available(ids::kForce, "force"))
        return;
    // An enabled button isn't enough: the engine must also have something to force. Both checks
    // come before the answer is set to yes, so a refused force raises no question.
    if (!m_core.engine().mayForceNow()) {
        m_err << "force: no question, roulette or start under way\n";
        return;
    }
    m_boxes.answer = true;
    m_core.forceProgress();
}

void HeadlessOperator::pause(const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
        m_err << "pause: say pause on or pause off\n";
    } else if (available(ids::kPause, "pause")) {
        // The new state is set outright, not toggled, so repeating "pause on" leaves the box
        // ticked.
        m_view.setChecked(ids::kPause, args[0] == "on");
    }
}

void HeadlessOperator::cpu(const std::vector<std::string>& args) {
    if (args.empty()) {
        m_err << "cpu: name up to three CPU profiles\n";
    } else if (available(ids::kCpu, "cpu")) {
        // resolveCpus() has already reported the reason when it returns nothing, so no message is
        // needed here.
        if (const auto cpus = resolveCpus(args)) {
            runCpuCommand(m_core, [&] { return cpus; });
        }
    }
}

void HeadlessOperator::release(const std::string& rest) {
    if (rest.empty()) {
        m_err << "release: name the player\n";
        return;
    }
    if (!available(ids::kRelease, "release"))
        return;
    const auto name = cp932(rest);
    if (!name)
        return;
    const auto names = releaseCandidates(m_core.slotNames());
    int row = 0;
    // Ends with row equal to names.size() when nobody matches; that value serves as "not found"
    // below and must not be used as an index.
    while (row < static_cast<int>(names.size()) && names[row] != *name)
        ++row;
    // Must come before confirmRelease(), which is given the boxes to ask through. For an unknown
    // name the confirmation is skipped, since there is no row to confirm.
    m_boxes.answer = true;
    // A name that is nobody's is refused by the release itself.
    if (row == static_cast<int>(names.size()) || confirmRelease(names, row, m_boxes)) {
        m_core.releaseCommand(*name);
    }
}

void HeadlessOperator::settings(const std::vector<std::string>& args) {
    int lowest = 0, highest = 0, questions = 0;
    // The questions are parsed only when a second argument exists; without one, questions stays 0
    // and is not passed on, so that 0 never reaches the settings.
    if (args.empty() || args.size() > 2 || !parseLevels(args[0], lowest, highest) ||
        (args.size() == 2 && !parseNumber(args[1], questions))) {
        m_err << "settings: say settings L-H [questions per level]\n";
    } else if (!m_core.settingsCommandAllowed()) {
        m_err << "settings: not available now (not while a game runs)\n";
    } else if (applySettings(lowest, highest,
                             args.size() == 2 ? std::optional<int>(questions) : std::nullopt)) {
        // Announced only after the settings were accepted and applied.
        m_core.settingsChanged();
    }
}

void HeadlessOperator::players() {
    const auto names = m_core.slotNames();
    for (int slot = 0; slot < 4; ++slot) {
        m_err << "place " << slot << ": " << text::toUtf8(names[slot]) << '\n';
    }
}

bool HeadlessOperator::gameInProgress() const {
    return m_core.engine().gameUnderWay();
}

// Only the first call counts: a second one, made after the game had ended, would otherwise clear
// m_playingOut and cut the linger time short.
void HeadlessOperator::inputEnded() {
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    m_playingOut = gameInProgress();
}

// Has to be polled, because the linger time starts at the first call that finds the game over, not
// at the game's real end. With a linger of 20000 ms and that call at 50000, it returns true from
// 70000 on. Without a game at the end of input there are no results to show, so it is true at
// once.
bool HeadlessOperator::finished() {
    if (!m_inputEnded || gameInProgress())
        return false;
    if (!m_playingOut)
        return true;
    const std::uint32_t now = m_core.clock().now();
    if (!m_playedOutAt)
        m_playedOutAt = now;
    // Unsigned subtraction keeps the elapsed time right even when the 32-bit clock wraps to 0 in
    // between.
    return now - *m_playedOutAt >= m_lingerMs;
}

// Ends the server outside command(), so it sets and clears the answer itself; the return value of
// endCommand() isn't used, as the caller ends the loop regardless.
void HeadlessOperator::endNow() {
    m_boxes.answer = true;
    m_core.endCommand();
    m_boxes.answer = false;
}

bool outputFilesWritable(const ServerOptions& options, std::ostream& err) {
    auto check = [&](const char* option, const std::string& name) {
        // An option that wasn't given has no file to check.
        if (name.empty())
            return true;
        const std::filesystem::path file(name);
        // A bare name such as "results.csv" has no parent path, so the current folder is checked
        // in its place. The folder needs write permission to take a new entry and search
        // permission to reach it.
        const std::filesystem::path folder =
            file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
        // Passing an error code makes the filesystem queries return false on failure instead of
        // throwing.
        std::error_code ec;
        std::string why;
        if (!std::filesystem::is_directory(folder, ec))
            why = "the folder " + folder.string() + " does not exist";
        else if (::access(folder.c_str(), W_OK | X_OK) != 0)
            why = "the folder " + folder.string() + " cannot be written: " + std::strerror(errno);
        else if (std::filesystem::is_directory(file, ec))
            why = "it is a folder";
        else if (std::filesystem::exists(file, ec) && ::access(file.c_str(), W_OK) != 0)
            why = std::string("the file cannot be written: ") + std::strerror(errno);
        if (why.empty())
            return true;
        err << "numora_s: " << option << " " << name << ": " << why << "\n";
        return false;
    };
    // Each check runs into its own variable before the results are combined; chained directly with
    // &&, the first bad file would hide the messages for the others.
    const bool results = check("--results", options.resultsFile);
    const bool answers = check("--answers", options.answersFile);
    const bool chart = check("--chart", options.chartFile);
    return results && answers && chart;
}

}  // namespace numora::server
