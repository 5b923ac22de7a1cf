/*
 * Runs the game server from text streams instead of a window. parseServerArguments() turns the
 * command line into options, startUp() applies them to the core and opens the port, and command()
 * then carries out one typed line at a time. The core's log and message boxes are printed as
 * UTF-8, while names and chat go to the core as CP932. Questions the core asks are answered from
 * one shared flag, which stays No unless a command raises it for its own run. Once input ends,
 * inputEnded() and then repeated calls of finished() decide when the server may end.
 */
#include "headless.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "gameengine.h"
#include "kickrules.h"
#include "numora/text.h"
#include "procedures.h"

namespace numora::server {

// Line ends at the back are cut because the callers write their own. Inside the text a CR before
// an LF is dropped, and a lone CR is spelled out as a backslash and an r, since a terminal would
// go back and write over the line. So "a", CR, LF, "b", CR, "c", LF is shown as "a" on one line
// and "b\rc" on the next.
std::string logLineForDisplay(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            shown += "\\r";
        } else {
            shown += text[i];
        }
    }
    return text::toUtf8(shown);
}

namespace {

// True only if the whole text is one number that fits T. from_chars skips no blanks and takes no
// plus sign, so " 5" and "+5" fail. "12x" fails too but has already stored 12, so a caller must
// look at the result before the value.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text that is empty or all blanks stops here; substr() would throw if npos were passed on as
    // the start.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Characters of a UTF-8 text.
std::size_t characterCount(const std::string& utf8) {
    std::size_t count = 0;
    // Bytes of the form 10xxxxxx continue a character, so counting the others counts code points:
    // "あa" is four bytes and gives 2.
    for (unsigned char c : utf8)
        count += (c & 0xC0) != 0x80;
    return count;
}

// Reads "2-4" as 2 and 4, and "3" as 3 and 3. Only the form is checked, not the range or the
// order: "5-1" passes, and so does "1--3" with -3 as the highest. Callers have to test the numbers
// themselves.
bool parseLevels(const std::string& text, int& lowest, int& highest) {
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        if (!parseNumber(text, lowest))
            return false;
        highest = lowest;
        return true;
    }
    return parseNumber(std::string_view(text).substr(0, dash), lowest) &&
           parseNumber(std::string_view(text).substr(dash + 1), highest);
}

constexpr std::size_t kMaxOperatorName = 10;  // characters, as the window's edit
constexpr std::size_t kMaxChatText = 100;

}  // namespace

// The limits named in this text are repeated by hand from the tests in parseServerArguments(), so
// a change to one has to be made in the other.
std::string serverUsage() {
    return "Usage: numora_s [--seed N] [--name NAME] [--no-discovery] [--web-port N | --no-web]\n"
           "       numora_s --headless [--levels L-H] [--questions N] [--cpu NAME]... [--seed N]\n"
           "                [--name NAME] [--linger SECONDS] [--results FILE]\n"
           "                [--answers FILE] [--chart FILE.png] [--no-discovery]\n"
           "                [--web-port N | --no-web]\n"
           "\n"
           "Without --headless the server opens its window. With --headless it runs without a\n"
           "display: the server log goes to standard output, messages to standard error, and\n"
           "operator commands are read as lines from standard input.\n"
           "\n"
           "  --headless        run without a window\n"
           "  --levels L-H      levels asked, 1 to 5 (one number: that level only)\n"
           "  --questions N     questions per level (options.dat's q_number still wins)\n"
           "  --cpu NAME        add the CPU player of cpusetting.dat with this name (up to 3)\n"
           "  --seed N          fixed seed of the game's random generator\n"
           "  --name NAME       the operator's handle name for chat lines (at most 10 characters)\n"
           "  --linger SECONDS  after standard input ends, how long the results of the game\n"
           "                    played out stay on the players' screens before \"ED\"\n"
           "                    (default 20)\n"
           "  --results FILE    the CSV file each finished game is appended to\n"
           "                    (default results.csv in the working folder; installed\n"
           "                    programs work in the per-user folder\n"
           "                    $XDG_DATA_HOME/numora, ~/.local/share/numora by default)\n"
           "  --answers FILE    the CSV file every player's answer is appended to, as each\n"
           "                    question is over (default answers.csv in the working folder)\n"
           "  --chart FILE.png  the race of each finished game as a chart: every player's\n"
           "                    score after each question (written again for each game)\n"
           "  --no-discovery    do not answer clients looking for servers on the local\n"
           "                    network (UDP on the game's port); they can still connect\n"
           "                    by address\n"
           "  --web-port N      the TCP port of the spectators' big screen, a read-only web\n"
           "                    page of the game for a projector (0 to 65535; 0: any free\n"
           "                    port; default: the game's port + 1, 12021). The server log\n"
           "                    shows the address to open: \"観戦画面: http://ADDRESS:PORT/\"\n"
           "  --no-web          no big screen (the window server keeps this choice in its\n"
           "                    right-click menu, \"観戦画面を公開する\")\n"
           "  --help            this text\n"
           "\n"
           "Environment:\n"
           "  NUMORA_PORT       the TCP port, and the UDP port discovery is answered on\n"
           "                    (12020 when not set)\n"
           "  NUMORA_DISCOVERY  off: answer no discovery queries, as --no-discovery;\n"
           "                    loopback: answer only queries sent to 127.0.0.1 on this\n"
           "                    machine (the UDP port is bound on loopback only);\n"
           "                    anything else, or not set: answer the local network\n";
}

// Reads the arguments once from left to right and gives up at the first fault, with the reason in
// *error unless that is null. A repeated option replaces the earlier value, except --cpu, which
// adds a name. Rules that join several options wait until the loop is over, so the order on the
// command line does not matter to them.
std::optional<ServerOptions> parseServerArguments(const std::vector<std::string>& args,
                                                  std::string* error) {
    ServerOptions options;
    auto fail = [&](const std::string& why) -> std::optional<ServerOptions> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    bool headlessOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        // Splits "--name=Ann" at the first equals sign, so "--name=a=b" gives the value "a=b".
        // "--seed=" has a value that is present but empty, which is why the file options test for
        // empty as well as missing.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Taking the next argument moves i past it, or the loop would read the value as an option
        // of its own. It must therefore be called no more than once for each option. The next
        // argument is taken as it stands, even if it begins with a dash.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue)
                return inlineValue;
            if (i + 1 < args.size())
                return args[++i];
            return std::nullopt;
        };
        if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--seed") {
            const auto v = value();
            std::uint32_t seed = 0;
            if (!v || !parseNumber(*v, seed))
                return fail("--seed needs a number from 0 to 4294967295");
            options.seed = seed;
        } else if (arg == "--levels") {
            const auto v = value();
            int lowest = 0, highest = 0;
            if (!v || !parseLevels(*v, lowest, highest)) {
                return fail("--levels needs a range such as 1-3");
            }
            // The three tests together hold both numbers within 1 to 5: "4-2" fails on the order,
            // "0-3" on the lowest and "2-6" on the highest.
            if (lowest < 1 || lowest > highest || highest > 5) {
                return fail("--levels " + *v + ": levels run from 1 to 5, the lowest first");
            }
            options.lowestLevel = lowest;
            options.highestLevel = highest;
            headlessOnly = true;
        } else if (arg == "--questions") {
            const auto v = value();
            int questions = 0;
            if (!v || !parseNumber(*v, questions) || questions < 1 || questions > 1000) {
                return fail("--questions needs a number of questions per level from 1 to 1000");
            }
            options.questionsPerLevel = questions;
            headlessOnly = true;
        } else if (arg == "--cpu") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--cpu needs the name of a CPU profile");
            options.cpuNames.push_back(*v);
            headlessOnly = true;
        } else if (arg == "--linger") {
            const auto v = value();
            int seconds = 0;
            if (!v || !parseNumber(*v, seconds) || seconds < 0 || seconds > 3600) {
                return fail("--linger needs a number of seconds from 0 to 3600");
            }
            options.lingerSeconds = seconds;
            headlessOnly = true;
        } else if (arg == "--results") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--results needs the name of a file");
            options.resultsFile = *v;
            headlessOnly = true;
        } else if (arg == "--answers") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--answers needs the name of a file");
            options.answersFile = *v;
            headlessOnly = true;
        } else if (arg == "--chart") {
            const auto v = value();
            if (!v || v->empty())
                return fail("--chart needs the name of a PNG file");
            options.chartFile = *v;
            headlessOnly = true;
        } else if (arg == "--no-discovery") {
            options.discovery = false;
        } else if (arg == "--no-web") {
            options.web = false;
        } else if (arg == "--web-port") {
            const auto v = value();
            int port = 0;
            if (!v || !parseNumber(*v, port) || port < 0 || port > 65535)
                return fail("--web-port needs a port number from 0 to 65535");
            options.webPort = port;
        } else if (arg == "--name") {
            const auto v = value();
            // Only a missing name is refused; an empty one, as in "--name=", is accepted.
            if (!v)
                return fail("--name needs the operator's handle name");
            // The limit is in characters, not bytes: ten kana take 30 bytes in UTF-8 and still
            // pass.
            if (characterCount(*v) > kMaxOperatorName) {
                return fail("--name: the handle name has at most 10 characters");
            }
            options.operatorName = *v;
        } else {
            // The message uses args[i] because arg has lost its value by now: "--foo=1" is
            // reported whole.
            return fail("unknown argument: " + args[i]);
        }
    }
    if (!options.web && options.webPort)
        return fail("--web-port and --no-web do not go together");
    // Names are counted once all are read, as each --cpu adds only one.
    if (options.cpuNames.size() > 3)
        return fail("--cpu: at most three CPU players");
    // --help lets these options through without --headless, so that asking for help together with
    // them is no error.
    if (headlessOnly && !options.headless && !options.help) {
        return fail(
            "--levels, --questions, --cpu, --linger, --results, --answers and --chart are for "
            "--headless");
    }
    return options;
}

// Flushed after each line, so that a program reading the log through a pipe sees a line when it is
// written and not when a buffer fills.
void StreamLogView::appendLine(const std::string& line) {
    m_out << logLineForDisplay(line) << '\n' << std::flush;
}

// The older half goes in one step, so the move of the remaining texts is not paid on each call
// once the list is full. A position in shown remembered from before a call may mean another text
// after it.
void HeadlessBoxes::keep(const std::string& text) {
    // Only the latest, for the commands that look at them: a flood of boxes
    // must not fill the memory of a server that runs for days.
    if (shown.size() >= kKept)
        shown.erase(shown.begin(), shown.begin() + static_cast<std::ptrdiff_t>(kKept / 2));
    shown.push_back(text);
}

void HeadlessBoxes::info(const std::string& text) {
    keep(text);
    m_err << "message: " << logLineForDisplay(text) << '\n' << std::flush;
}

// Nobody is there to click, so the reply is whatever answer holds at this moment. A command that
// wants Yes has to set it before it calls the core, and it must be cleared again afterwards or
// later questions would get Yes too.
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

// Gives nothing if even one character has no CP932 form, after naming that character on the error
// stream. Callers then drop the whole text and need not report the failure again, apart from
// startUp(), which goes on with an empty name.
std::optional<std::string> HeadlessOperator::cp932(const std::string& utf8) {
    std::string bad;
    auto converted = text::toCp932(utf8, &bad);
    if (!converted)
        m_err << "the text holds a character that cannot be sent: " << bad << '\n';
    return converted;
}

// All or nothing: one name that is unknown or cannot be converted refuses the whole list, so no
// call adds only some of the players asked for. Each way of failing prints its own message or
// shows a box, and the caller only has to stop.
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
    // The place of a name on the command line is the number of the list it is chosen in. The size
    // test above keeps that number from 0 to 2.
    for (std::size_t list = 0; list < namesUtf8.size(); ++list) {
        const auto name = cp932(namesUtf8[list]);
        if (!name)
            return std::nullopt;
        int item = -1;
        // The dialog's lists number the profiles from 1, so the profile at index 1 is item 2, and
        // -1 is left to mean not found. Names must match byte for byte in CP932, and if two
        // profiles share a name the first is taken.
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
    // The single picks are only judged together here, and a refusal is shown in the selection's
    // own words.
    const CpuSelection::Result result = selection.ok();
    if (!result.accepted) {
        m_boxes.info(result.error);
        return std::nullopt;
    }
    return result.choices;
}

// Starts from the core's preset and replaces only the values given, so "settings 2-4" keeps the
// number of questions. The merged result is checked before it is applied: a refused change leaves
// the core's settings as they were. False can also come from the core's own applySettings().
bool HeadlessOperator::applySettings(std::optional<int> lowest, std::optional<int> highest,
                                     std::optional<int> questions) {
    LevelSettings settings = m_core.settingsPreset();
    if (lowest)
        settings.startLevel = *lowest;
    if (highest)
        settings.endLevel = *highest;
    if (questions)
        settings.questionsPerLevel = *questions;
    if (!m_core.settingsValid(settings)) {
        m_err << "settings not usable: levels " << settings.startLevel << "-" << settings.endLevel
              << ", " << settings.questionsPerLevel
              << " questions per level (levels 1 to 5, lowest first, at least one question)\n";
        return false;
    }
    return m_core.applySettings(settings);
}

// Brings the core up in a fixed order: levels are settled before the port opens, and CPU players
// join only after listening has succeeded. A false result means that the server is not listening
// and the reason has been reported.
bool HeadlessOperator::startUp(const ServerOptions& options) {
    // A name that cannot be converted does not stop the start: cp932() reports it, and chat lines
    // go out with an empty name.
    m_operatorName = cp932(options.operatorName).value_or(std::string());
    // The parser allows at most 3600 seconds, and 3,600,000 milliseconds fit easily in 32 bits.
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
    // runCpuCommand() asks a function for the choice of players; here that function just hands
    // back what resolveCpus() has already accepted.
    if (cpus)
        runCpuCommand(m_core, [&] { return cpus; });
    return true;
}

// Asks the view whether the matching button is enabled, so a typed command is open exactly when
// its button would be. The refusal is printed here, and callers have nothing to add.
bool HeadlessOperator::available(int buttonId, const char* command) {
    if (m_view.enabled(buttonId))
        return true;
    m_err << command << ": not available now\n";
    return false;
}

// The length is measured on the UTF-8 text before conversion, so 100 kana pass and 101 are refused
// whole, not cut short.
void HeadlessOperator::say(const std::string& textUtf8) {
    if (characterCount(textUtf8) > kMaxChatText) {
        m_err << "say: a chat line has at most 100 characters\n";
        return;
    }
    if (const auto text = cp932(textUtf8))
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

// Returns true only when the core accepts "end". Blank lines, mistakes and all other commands
// return false, which tells the caller to go on reading.
bool HeadlessOperator::command(const std::string& rawLine) {
    const std::string line = trim(rawLine);
    if (line.empty())
        return false;
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    // rest keeps the blanks inside it and args is cut at them. "release Big Bob" therefore names
    // one player, while "cpu Big Bob" names two profiles.
    const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
    std::vector<std::string> args;
    {
        std::istringstream in(rest);
        for (std::string arg; in >> arg;)
            args.push_back(arg);
    }
    // Each command answers its own question; anything else is answered No.
    struct Answer {
        HeadlessBoxes& boxes;
        // Done in a destructor because several branches below return early; a Yes left behind by
        // one of them would answer the next command's question.
        ~Answer() { boxes.answer = false; }
    } resetAnswer{m_boxes};

    if (word == "start") {
        if (available(ids::kStart, "start"))
            m_core.startGame();
    } else if (word == "force") {
        if (!available(ids::kForce, "force"))
            return false;
        // An enabled button is not enough: the engine must also have something to force on. The
        // test comes before Yes is set, so a refusal leaves no question to answer.
        if (!m_core.engine().mayForceNow()) {
            m_err << "force: no question, roulette or start under way\n";
            return false;
        }
        // Typing the command counts as the confirmation, so a question asked on the way gets Yes.
        m_boxes.answer = true;
        m_core.forceProgress();
    } else if (word == "pause") {
        if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
            m_err << "pause: say pause on or pause off\n";
        } else if (available(ids::kPause, "pause")) {
            // Sets the box to the state named and does not toggle it, so a second "pause on"
            // changes nothing.
            m_view.setChecked(ids::kPause, args[0] == "on");
        }
    } else if (word == "ping") {
        if (available(ids::kPing, "ping"))
            m_core.ping();
    } else if (word == "say") {
        say(rest);
    } else if (word == "cpu") {
        if (args.empty()) {
            m_err << "cpu: name up to three CPU profiles\n";
        } else if (available(ids::kCpu, "cpu")) {
            if (const auto cpus = resolveCpus(args)) {
                // The lambda is called within this statement's scope, where cpus is still alive;
                // holding on to it for later would leave a dangling reference.
                runCpuCommand(m_core, [&] { return cpus; });
            }
        }
    } else if (word == "release") {
        if (rest.empty()) {
            m_err << "release: name the player\n";
        } else if (available(ids::kRelease, "release")) {
            const auto name = cp932(rest);
            if (!name)
                return false;
            const auto names = releaseCandidates(m_core.slotNames());
            int row = 0;
            // The bound is tested before names[row] is read. If nothing matches, row ends at
            // names.size(): with two candidates and a third name it is 2, and confirmRelease(),
            // which needs a real row, is skipped.
            while (row < static_cast<int>(names.size()) && names[row] != *name)
                ++row;
            m_boxes.answer = true;
            // A name that is nobody's is refused by the release itself.
            if (row == static_cast<int>(names.size()) || confirmRelease(names, row, m_boxes)) {
                m_core.releaseCommand(*name);
            }
        }
    } else if (word == "settings") {
        int lowest = 0, highest = 0, questions = 0;
        // The form is checked before asking whether settings may change now, so a mistyped line
        // gets the usage message even during a game. The range is left to applySettings().
        if (args.empty() || args.size() > 2 || !parseLevels(args[0], lowest, highest) ||
            (args.size() == 2 && !parseNumber(args[1], questions))) {
            m_err << "settings: say settings L-H [questions per level]\n";
        } else if (!m_core.settingsCommandAllowed()) {
            m_err << "settings: not available now (not while a game runs)\n";
        } else if (applySettings(lowest, highest,
                                 args.size() == 2 ? std::optional<int>(questions) : std::nullopt)) {
            // Called only after the new settings have been applied, never for a refused change.
            m_core.settingsChanged();
        }
    } else if (word == "players") {
        const auto names = m_core.slotNames();
        for (int slot = 0; slot < 4; ++slot) {
            m_err << "place " << slot << ": " << text::toUtf8(names[slot]) << '\n';
        }
    } else if (word == "end") {
        m_boxes.answer = true;
        // The core's own result is passed on, so if it declines to end, the caller keeps the
        // server running.
        return m_core.endCommand();
    } else if (word == "help") {
        m_err << commandHelp();
    } else {
        m_err << "unknown command: " << word << " (help lists the commands)\n";
    }
    m_err << std::flush;
    return false;
}

bool HeadlessOperator::gameInProgress() const {
    return m_core.engine().gameUnderWay();
}

// Only the first call counts. It fixes whether a game was there to play out, because by the time
// finished() is asked that game may be over and the question could no longer be answered.
void HeadlessOperator::inputEnded() {
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    m_playingOut = gameInProgress();
}

// Meant to be called again and again: the linger time starts at the first call that finds the game
// over, not at the end of the game itself. If there was no game when input ended, it is true at
// once. With 20 seconds of linger and the end first seen at 5000, it turns true at 25000.
bool HeadlessOperator::finished() {
    if (!m_inputEnded || gameInProgress())
        return false;
    if (!m_playingOut)
        return true;
    const std::uint32_t now = m_core.clock().now();
    if (!m_playedOutAt)
        m_playedOutAt = now;
    // Unsigned subtraction gives the right span even if the 32-bit clock wraps in between: from
    // 4294967000 to 704 is 1000 milliseconds.
    return now - *m_playedOutAt >= m_lingerMs;
}

// Ends the server as the typed command does, but without a line to read. The guard in command() is
// not at work here, so Yes is taken back by hand.
void HeadlessOperator::endNow() {
    m_boxes.answer = true;
    m_core.endCommand();
    m_boxes.answer = false;
}

// Only looks and creates nothing: a file that does not exist yet passes if its folder can be
// written. An empty name means there is no file to check.
bool outputFilesWritable(const ServerOptions& options, std::ostream& err) {
    auto check = [&](const char* option, const std::string& name) {
        if (name.empty())
            return true;
        const std::filesystem::path file(name);
        // A bare name such as results.csv has no parent path, so the working folder is tested
        // instead.
        const std::filesystem::path folder =
            file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
        // With an error code these lookups do not throw; a path that cannot be examined counts as
        // not there. The folder is tested first, for both write and search permission, since
        // making a new file in it needs the two together.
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
    // Each check runs on its own line because joining the calls with && would stop at the first
    // failure, and the user would learn of the bad files one run at a time.
    const bool results = check("--results", options.resultsFile);
    const bool answers = check("--answers", options.answersFile);
    const bool chart = check("--chart", options.chartFile);
    return results && answers && chart;
}

}  // namespace numora::server
