/*
 * Turns the command line into a ServerOptions and writes the usage text, both driven by one table,
 * kOptions. parse registers the table's entries with QCommandLineParser, applyAll then hands the
 * values given to each entry's apply function, and parse last refuses combinations that do not go
 * together. When the parser itself fails, refusal words the message from the same table. synopsis
 * and optionLines walk the table for the usage text, so the order of its entries is also the order
 * users read. A failure at any stage yields no options, so half-filled ones do not reach the
 * caller.
 */
#include "serveroptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <array>

namespace numora::server {

// Splits at the first dash: "1-3" gives 1 and 3, while "2" gives 2 for both. "-3" and "1-" fail
// because parseNumber refuses an empty part, and "1-2-3" fails because "2-3" is not one number.
// After a failure lowest may already be written, as with "1-x".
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

std::size_t characterCount(const std::string& utf8) {
    std::size_t count = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx; each other byte begins a character. "é" is
    // C3 A9 and counts as 1. The text is not checked for being valid UTF-8.
    for (unsigned char c : utf8)
        count += (c & 0xC0) != 0x80;
    return count;
}

namespace {

constexpr std::size_t kMaxOperatorName = 10;  // characters, as the window's edit

// Decides which synopsis shows an option and whether it may stand without --headless.
enum class Use {
    Mode,          // --headless itself
    Anywhere,      // with or without a window
    HeadlessOnly,  // refused without --headless
    Help,
};

// Takes one value of the option into the options. False refuses it: with the
// reason in error, or with error left empty for the option's `needs` text.
using Apply = bool (*)(const std::string& value, ServerOptions& options, std::string& error);

// One row of the table. needs serves two cases: the value is missing at the end of the line, or
// apply returned false without a reason of its own. The switches have no value to refuse, so they
// leave it empty.
struct OptionSpec {
    const char* name;                 // without the dashes
    const char* valueName = nullptr;  // nullptr: a switch
    Use use = Use::Anywhere;
    const char* help = "";   // the usage text's lines beside the name
    const char* needs = "";  // why a missing or unusable value is refused
    Apply apply = nullptr;
    bool repeated = false;    // "[--cpu NAME]..." in the synopsis
    // synopsis looks one row ahead for this flag and prints both in one pair of brackets,
    // "[--web-port N | --no-web]", so the row must directly follow its partner.
    bool orPrevious = false;  // offered as the other choice to the option before
};

// out is written before the range is checked, so it can hold an out-of-range number when the
// result is false.
bool intIn(const std::string& value, int lowest, int highest, int& out) {
    return parseNumber(value, out) && out >= lowest && out <= highest;
}

// Text that is no range leaves error empty and gets the `needs` text; numbers in a wrong range get
// their own message. The locals keep the options untouched until both levels have passed.
bool setLevels(const std::string& value, ServerOptions& options, std::string& error) {
    int lowest = 0, highest = 0;
    if (!parseLevels(value, lowest, highest))
        return false;
    // "0-2", "3-1" and "1-6" are refused here. It also catches "1--3", which parseLevels reads as
    // 1 and -3.
    if (lowest < 1 || lowest > highest || highest > 5) {
        error = "--levels " + value + ": levels run from 1 to 5, the lowest first";
        return false;
    }
    options.lowestLevel = lowest;
    options.highestLevel = highest;
    return true;
}

// The limit counts characters, not bytes: ten kana are 30 bytes in UTF-8 and still fit. An empty
// name passes and equals the default.
bool setName(const std::string& value, ServerOptions& options, std::string& error) {
    if (characterCount(value) > kMaxOperatorName) {
        error = "--name: the handle name has at most 10 characters";
        return false;
    }
    options.operatorName = value;
    return true;
}

// A file name option: anything but empty, kept as typed.
template <std::string ServerOptions::*Field>
bool setFile(const std::string& value, ServerOptions& options, std::string&) {
    // An empty name must be refused, since an empty chartFile or rosterFile means "none" and the
    // option would silently do nothing. The field is assigned first, which does no harm because
    // parse drops the options on a refusal.
    options.*Field = value;
    return !value.empty();
}

// Every option of numora_s, in the order the usage text lists them.
const std::array<OptionSpec, 17> kOptions{{
    {.name = "headless",
     .use = Use::Mode,
     .help = "run without a window",
     .apply =
         [](const std::string&, ServerOptions& o, std::string&) {
             o.headless = true;
             return true;
         }},
    {.name = "levels",
     .valueName = "L-H",
     .use = Use::HeadlessOnly,
     .help = "levels asked, 1 to 5 (one number: that level only)",
     .needs = "--levels needs a range such as 1-3",
     .apply = setLevels},
    {.name = "questions",
     .valueName = "N",
     .use = Use::HeadlessOnly,
     .help = "questions per level (options.dat's q_number still wins)",
     .needs = "--questions needs a number of questions per level from 1 to 1000",
     .apply =
         [](const std::string& v, ServerOptions& o, std::string&) {
             // emplace makes the optional hold a number that intIn can write into. It stays set
             // even when the number is refused, but parse then returns no options at all.
             o.questionsPerLevel.emplace();
             return intIn(v, 1, 1000, *o.questionsPerLevel);
         }},
    {.name = "cpu",
     .valueName = "NAME",
     .use = Use::HeadlessOnly,
     .help = "add the CPU player of cpusetting.dat with this name (up to 3)",
     .needs = "--cpu needs the name of a CPU profile",
     .apply =
         [](const std::string& v, ServerOptions& o, std::string&) {
             // applyAll calls this once for each --cpu, so the names gather in the order typed.
             // The limit of three is checked in parse, when the list is complete.
             o.cpuNames.push_back(v);
             return !v.empty();
         },
     .repeated = true},
    {.name = "seed",
     .valueName = "N",
     .help = "fixed seed of the game's random generator",
     .needs = "--seed needs a number from 0 to 4294967295",
     .apply =
         [](const std::string& v, ServerOptions& o, std::string&) {
             // The unsigned 32-bit type sets the range by itself: parseNumber fails for "-1" and
             // for 4294967296.
             o.seed.emplace();
             return parseNumber(v, *o.seed);
         }},
    {.name = "name",
     .valueName = "NAME",
     .help = "the operator's handle name for chat lines (at most 10 characters)",
     .needs = "--name needs the operator's handle name",
     .apply = setName},
    {.name = "linger",
     .valueName = "SECONDS",
     .use = Use::HeadlessOnly,
     .help = "after standard input ends, how long the results of the game\n"
             "played out stay on the players' screens before \"ED\"\n"
             "(default 20)",
     .needs = "--linger needs a number of seconds from 0 to 3600",
     .apply = [](const std::string& v, ServerOptions& o,
                 std::string&) { return intIn(v, 0, 3600, o.lingerSeconds); }},
    {.name = "results",
     .valueName = "FILE",
     .use = Use::HeadlessOnly,
     .help = "the CSV file each finished game is appended to\n"
             "(default results.csv in the working folder; installed\n"
             "programs work in the per-user folder\n"
             "$XDG_DATA_HOME/numora, ~/.local/share/numora by default)",
     .needs = "--results needs the name of a file",
     .apply = setFile<&ServerOptions::resultsFile>},
    {.name = "answers",
     .valueName = "FILE",
     .use = Use::HeadlessOnly,
     .help = "the CSV file every player's answer is appended to, as each\n"
             "question is over (default answers.csv in the working folder)",
     .needs = "--answers needs the name of a file",
     .apply = setFile<&ServerOptions::answersFile>},
    {.name = "review",
     .help = "review races: each game first asks again what its human\n"
             "players missed before (answered wrong, timed out or\n"
             "answered slowly), read from the --answers file; the usual\n"
             "questions fill the rest (the window keeps this as the\n"
             "settings' box \"復習\")",
     .apply =
         [](const std::string&, ServerOptions& o, std::string&) {
             o.review = true;
             return true;
         }},
    {.name = "chart",
     .valueName = "FILE.png",
     .use = Use::HeadlessOnly,
     .help = "the race of each finished game as a chart: every player's\n"
             "score after each question (written again for each game)",
     .needs = "--chart needs the name of a PNG file",
     .apply = setFile<&ServerOptions::chartFile>},
    {.name = "no-discovery",
     .help = "do not answer clients looking for servers on the local\n"
             "network (UDP on the game's port); they can still connect\n"
             "by address",
     .apply =
         [](const std::string&, ServerOptions& o, std::string&) {
             o.discovery = false;
             return true;
         }},
    {.name = "web-port",
     .valueName = "N",
     .help = "the TCP port of the spectators' big screen, a read-only web\n"
             "page of the game for a projector (0 to 65535; 0: any free\n"
             "port; default: the game's port + 1, 12021). The server log\n"
             "shows the address to open: \"観戦画面: http://ADDRESS:PORT/\"",
     .needs = "--web-port needs a port number from 0 to 65535",
     .apply =
         [](const std::string& v, ServerOptions& o, std::string&) {
             // The optional keeps "--web-port 0" (any free port) apart from the option not being
             // given.
             o.webPort.emplace();
             return intIn(v, 0, 65535, *o.webPort);
         }},
    {.name = "no-web",
     .help = "no big screen (the window server keeps this choice in its\n"
             "right-click menu, \"観戦画面を公開する\")",
     .apply =
         [](const std::string&, ServerOptions& o, std::string&) {
             // webPort is left alone, so parse can tell that both options were given, whichever
             // came first.
             o.web = false;
             return true;
         },
     .orPrevious = true},
    {.name = "tables",
     .valueName = "N",
     .help = "host a class: N tables of four (1 to 10) behind the one\n"
             "port, started together by \"start\", asked the same\n"
             "questions and ranked as one class (default 1: one game)",
     .needs = "--tables needs a number of tables from 1 to 10",
     .apply = [](const std::string& v, ServerOptions& o,
                 std::string&) { return intIn(v, 1, 10, o.tables); }},
    {.name = "roster",
     .valueName = "FILE",
     .help = "with --tables: a UTF-8 CSV of name,table rows that seats\n"
             "each listed pupil at its table",
     .needs = "--roster needs the name of a file",
     .apply = setFile<&ServerOptions::rosterFile>},
    {.name = "help",
     .use = Use::Help,
     .help = "this text",
     .apply =
         [](const std::string&, ServerOptions& o, std::string&) {
             // Only a flag: the rest of the line is still checked, so --help beside an unknown
             // option is refused.
             o.help = true;
             return true;
         }},
}};

// Arguments go through QString as Latin-1, one character per byte, so that
// their bytes come back unchanged whatever their encoding.
QString qt(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The way back from qt. Characters above U+00FF would be lost, but text that came through qt has
// none.
std::string bytes(const QString& text) {
    return text.toLatin1().toStdString();
}

std::string dashed(const OptionSpec& spec) {
    return std::string("--") + spec.name;
}

// "--levels, --questions, ... and --chart"
std::string headlessOnlyNames() {
    // Collected from the table, so a new HeadlessOnly row appears in the message without a change
    // here.
    std::vector<std::string> names;
    for (const OptionSpec& spec : kOptions) {
        if (spec.use == Use::HeadlessOnly)
            names.push_back(dashed(spec));
    }
    std::string text;
    // The first name is tested before the last, so a single name would get no " and " before it.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The argument as typed that QCommandLineParser reported as the unknown option
// `name` (it drops the dashes and any "=value").
std::string spelledAs(const std::vector<std::string>& args, const std::string& name) {
    // For "--foo=bar" the '=' is at 5, so 3 characters from position 2 give "foo", and the whole
    // argument is returned. Without '=' the length wraps to a huge number and substr takes
    // everything to the end.
    for (const std::string& arg : args) {
        if (arg.rfind("--", 0) == 0 && arg.substr(2, arg.find('=') - 2) == name)
            return arg;
    }
    // Behind a single dash the parser takes letters as separate short options, so "-xyz" is
    // reported as "x". Looking for the name after the dash finds the argument it came from.
    for (const std::string& arg : args) {
        if (arg.rfind("-", 0) == 0 && arg.rfind("--", 0) != 0 && arg.find(name, 1) != arg.npos)
            return arg;
    }
    return "--" + name;
}

// QCommandLineParser's own messages would name neither the unknown argument as
// typed nor what a value-less option needs; users and scripts know these.
std::string refusal(const QCommandLineParser& parser, const std::vector<std::string>& args) {
    // Called once parser.parse has failed. Unknown options come first, since the checks below look
    // at known names only.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty())
        return "unknown argument: " + spelledAs(args, bytes(unknown.first()));
    // Else a value is missing after the last argument, or a switch was given one.
    for (const OptionSpec& spec : kOptions) {
        // An option that takes a value uses up the next argument whatever it looks like, so the
        // value can only be missing when the option is the last argument. A lone "--seed" gets the
        // text about its number.
        if (spec.valueName && !args.empty() && args.back() == dashed(spec))
            return spec.needs;
    }
    // Finds a switch typed with a value: "--no-web=1" gives "--no-web takes no value".
    for (const OptionSpec& spec : kOptions) {
        for (const std::string& arg : args) {
            if (!spec.valueName && arg.rfind(dashed(spec) + "=", 0) == 0)
                return dashed(spec) + " takes no value";
        }
    }
    return bytes(parser.errorText());
}

// Each value of each option given, in the table's order.
bool applyAll(const QCommandLineParser& parser, ServerOptions& options, bool& headlessOnly,
              std::string& error) {
    // With several unusable values, the message is about the one whose row comes first, not the
    // one typed first. An option given twice is applied twice and, unless it gathers values, the
    // last one stands: "--seed 1 --seed 2" leaves 2, though both must be valid.
    for (const OptionSpec& spec : kOptions) {
        if (!parser.isSet(QString::fromLatin1(spec.name)))
            continue;
        // Noted rather than refused here, because --help, the last row, also excuses these
        // options.
        headlessOnly = headlessOnly || spec.use == Use::HeadlessOnly;
        // A switch has no values, so one empty string stands in for them and makes the loop run
        // its apply once.
        const QStringList values =
            spec.valueName ? parser.values(QString::fromLatin1(spec.name)) : QStringList{QString()};
        for (const QString& value : values) {
            if (!spec.apply(bytes(value), options, error)) {
                if (error.empty())
                    error = spec.needs;
                return false;
            }
        }
    }
    return true;
}

// error must come in empty: applyAll reads an empty error as "use the needs text", and the
// combination checks below treat any text in it as a refusal.
std::optional<ServerOptions> parse(const std::vector<std::string>& args, std::string& error) {
    QCommandLineParser parser;
    for (const OptionSpec& spec : kOptions) {
        QStringList names{QString::fromLatin1(spec.name)};
        // Adds -h as a second name for --help; isSet("help") is true for either.
        if (spec.use == Use::Help)
            names.prepend(QStringLiteral("h"));
        // A null valueName becomes an empty QString, which tells the parser that the option takes
        // no value.
        parser.addOption(QCommandLineOption(names, QString(), QString::fromLatin1(spec.valueName)));
    }
    // The parser skips the first item as the program's name; without it the first real argument
    // would be lost.
    QStringList list{QStringLiteral("numora_s")};
    for (const std::string& arg : args)
        list << qt(arg);
    if (!parser.parse(list)) {
        error = refusal(parser, args);
        return std::nullopt;
    }
    // The program takes no bare words, so "numora_s foo" is refused, as is anything after a lone
    // "--".
    if (!parser.positionalArguments().isEmpty()) {
        error = "unknown argument: " + bytes(parser.positionalArguments().first());
        return std::nullopt;
    }
    ServerOptions options;
    bool headlessOnly = false;
    if (!applyAll(parser, options, headlessOnly, error))
        return std::nullopt;
    // The first conflict found is the one reported. tables is 1 by default, so --roster is refused
    // both without --tables and with "--tables 1". --help excuses just the last of these checks.
    if (!options.web && options.webPort)
        error = "--web-port and --no-web do not go together";
    else if (!options.rosterFile.empty() && options.tables == 1)
        error = "--roster is for a class of --tables 2 or more";
    else if (!options.chartFile.empty() && options.tables > 1)
        error = "--chart draws one game: not with --tables";
    else if (options.cpuNames.size() > 3)
        error = "--cpu: at most three CPU players";
    else if (headlessOnly && !options.headless && !options.help)
        error = headlessOnlyNames() + " are for --headless";
    if (!error.empty())
        return std::nullopt;
    return options;
}

// One way of starting the program: --headless and the options that go with it,
// or the window and the options that go with that.
std::string synopsis(bool headless, std::size_t width) {
    // Both beginnings put the program's name at column 7, the second with blanks in place of
    // "Usage: ".
    std::string text = headless ? "       numora_s --headless" : "Usage: numora_s";
    std::size_t column = text.size();
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const OptionSpec& spec = kOptions[i];
        // --headless and --help are in neither group: the first is already in the line's
        // beginning, and the second is listed by optionLines.
        const bool shown = spec.use == Use::Anywhere || (headless && spec.use == Use::HeadlessOnly);
        if (!shown || spec.orPrevious)
            continue;
        std::string item = "[" + dashed(spec);
        if (spec.valueName)
            item += std::string(" ") + spec.valueName;
        if (i + 1 < kOptions.size() && kOptions[i + 1].orPrevious)
            item += " | " + dashed(kOptions[i + 1]);
        item += spec.repeated ? "]..." : "]";
        // The 1 is the blank before the item. At column 80 and width 88 an item of 7 characters
        // still fits, and one of 8 starts a new line. Items are not broken, so a very long one may
        // run past the width.
        if (column + 1 + item.size() > width) {
            text += "\n" + std::string(15, ' ');
            // 15 is the length of "Usage: numora_s", so with the blank added below, continued
            // items start under the first line's first item.
            column = 15;
        }
        text += " " + item;
        column += 1 + item.size();
    }
    return text + "\n";
}

// Each option with its value's name, its help beside it from column 20.
std::string optionLines() {
    std::string text;
    for (const OptionSpec& spec : kOptions) {
        std::string label = dashed(spec);
        if (spec.valueName)
            label += std::string(" ") + spec.valueName;
        // Pads the label to 18, which with the two blanks in front puts the help at column 20:
        // "--seed N" has 8 characters and gets 10 blanks. A label longer than 16 keeps two blanks
        // and pushes its first help line to the right.
        label.append(label.size() < 16 ? 18 - label.size() : 2, ' ');
        std::string_view help = spec.help;
        // first makes the loop run once even for an empty help text, so that the option's name is
        // still printed.
        for (bool first = true; first || !help.empty(); first = false) {
            const auto end = help.find('\n');
            text += "  " + (first ? label : std::string(18, ' ')) +
                    std::string(help.substr(0, end)) + "\n";
            // Without another line end the rest becomes empty, which ends the loop.
            help = end == help.npos ? std::string_view() : help.substr(end + 1);
        }
    }
    return text;
}

}  // namespace

// error may be null, and is left as it was on success. parse works on a string of its own, so old
// text in the caller's cannot pass for a refusal.
std::optional<ServerOptions> parseServerArguments(const std::vector<std::string>& args,
                                                  std::string* error) {
    std::string why;
    auto options = parse(args, why);
    if (!options && error)
        *error = why;
    return options;
}

// The environment variables have no rows in the option table, so their text is kept by hand and
// must be changed together with their behaviour.
std::string serverUsage() {
    return synopsis(false, 88) + synopsis(true, 88) +
           "\n"
           "Without --headless the server opens its window. With --headless it runs without a\n"
           "display: the server log goes to standard output, messages to standard error, and\n"
           "operator commands are read as lines from standard input.\n"
           "\n" +
           optionLines() +
           "\n"
           "Environment:\n"
           "  NUMORA_PORT       the TCP port, and the UDP port discovery is answered on\n"
           "                    (12020 when not set)\n"
           "  NUMORA_DISCOVERY  off: answer no discovery queries, as --no-discovery;\n"
           "                    loopback: answer only queries sent to 127.0.0.1 on this\n"
           "                    machine (the UDP port is bound on loopback only);\n"
           "                    anything else, or not set: answer the local network\n";
}

}  // namespace numora::server
