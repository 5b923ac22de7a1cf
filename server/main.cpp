// numora_s: the game server. With a window by default; with --headless it runs
// on a terminal or as a service, reading operator commands from standard input.

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

#include "classfront.h"
#include "classoperator.h"
#include "classsetup.h"
#include "classwindow.h"
#include "commandloop.h"
#include "discovery.h"
#include "headless.h"
#include "numora/installation.h"
#include "numora/qtplatform.h"
#include "numora/racechartimage.h"
#include "numora/socketcontrol.h"
#include "numora/text.h"
#include "numora/widgets.h"
#include "numora/wire.h"
#include "servercore.h"
#include "spectatorfeed.h"
#include "tablethreads.h"
#include "tavrendlg.h"

using namespace numora;
using namespace numora::server;

namespace {

// Ends the connections; what was sent last (the "ED" to every connection) still
// leaves: the control gives unsent text a bounded time as it goes.
void closeConnections(std::unique_ptr<SocketControl>& control) {
    // Resetting the caller's own pointer ends the control here rather than at the end of the
    // caller's scope. The callers first close the block that holds the core, front or window,
    // since those were built on this control.
    control.reset();
}

// Gives null after printing the reason on standard error, and the headless callers then leave with
// exit code 1. The windowed paths call loadSocketControl themselves because they also need the
// reason for a box.
std::unique_ptr<SocketControl> loadControl() {
    std::string error;
    auto control = loadSocketControl(&error);
    if (!control)
        std::cerr << "numora_s: " << error << '\n';
    return control;
}

// Each finished game's race drawn into the --chart file.
std::function<void(const race::RaceChart&)> chartWriter(const std::string& fileName) {
    // Converted once and captured by value, so the returned function does not depend on fileName
    // after this call.
    const QString file = QString::fromStdString(fileName);
    return [file](const race::RaceChart& chart) {
        QString why;
        if (race::saveRaceChart(chart, file, &why))
            std::cerr << "numora_s: chart written to " << file.toStdString() << std::endl;
        else
            std::cerr << "numora_s: cannot write the chart " << file.toStdString() << ": "
                      << why.toStdString() << std::endl;
    };
}

// Shared by the single headless game and by the classes, where it becomes the config of the
// tables. Fields that are not set here keep the defaults of ServerCoreConfig.
ServerCoreConfig coreConfig(const ServerOptions& options) {
    ServerCoreConfig config;
    config.randomSeed = options.seed;
    config.resultsFile = options.resultsFile;
    config.keepLogLines = false;  // standard output has them
    config.answersFile = options.answersFile;
    config.answersOnOwnThread = true;
    config.review = options.review;
    if (!options.chartFile.empty())
        config.gameChart = chartWriter(options.chartFile);
    return config;
}

// The big screen reads the results files and, with --web, hears what every
// window hears; it outlives the core.
void readRecords(web::SpectatorFeed& spectators, const ServerCoreConfig& config) {
    // The paths are worked out from the config, so its file names have to be set before this call.
    spectators.setRecords(resultsPath(config), answersPath(config));
}

// Has to run before the core is built, because the callback reaches the core through the config.
void prepareSpectators(web::SpectatorFeed& spectators, const ServerOptions& options,
                       ServerCoreConfig& config) {
    readRecords(spectators, config);
    if (options.web) {
        config.everyWindowHears = [&spectators](const std::string& code, const std::string& payload,
                                                bool toGame, bool toChat) {
            spectators.hear(code, payload, toGame, toChat);
        };
    }
}

// A class's big screen shows every table at a glance and each on a page of
// its own; each table is heard apart.
void prepareClassSpectators(web::SpectatorFeed& spectators, const ServerOptions& options,
                            ClassConfig& config) {
    spectators.setTableCount(options.tables);
    readRecords(spectators, config.table);
    if (options.web) {
        config.tableHears = [&spectators](int table, const std::string& code,
                                          const std::string& payload, bool toGame, bool toChat) {
            // The table's index is passed on one higher, so index 0 is heard as 1, in step with
            // the "[1] " that the headless log puts before the first table's lines.
            spectators.hear(table + 1, code, payload, toGame, toChat);
        };
    }
}

// The callers come here only after their core or front has started, so a failed start never gets
// as far as the web port.
void startSpectators(web::SpectatorFeed& spectators, const ServerOptions& options, ServerLog& log) {
    if (!options.web)
        return;
    // A port given in the options wins. Otherwise the default is derived from the game port, and
    // -1 is passed on when there is no such default.
    const int port = options.webPort
                         ? *options.webPort
                         : web::SpectatorFeed::defaultPort(wire::gamePort()).value_or(-1);
    spectators.start(port, wire::gamePort(), log);
}

// Found on the network under --name, or the host name without one.
std::string discoveryName(const ServerOptions& options) {
    // A name that toCp932 cannot convert becomes empty here, so it falls back to the host name
    // just as a missing name does.
    std::string name = text::toCp932(options.operatorName).value_or(std::string());
    return name.empty() ? discoveryHostName() : name;
}

// Null means either that discovery is off or that the port could not be bound. The callers hold
// the result without testing it, so the server runs on in both cases, only without being found.
std::unique_ptr<discovery::DiscoveryResponder> answerDiscovery(
    Clock& clock, std::function<discovery::ServerInfo()> info, discovery::Reach reach) {
    // Tested first, so that switching discovery off neither tries the port nor prints the message
    // below.
    if (reach == discovery::Reach::Off)
        return nullptr;
    auto responder = startDiscovery(clock, std::move(info), wire::gamePort(), reach);
    if (!responder)
        std::cerr << "numora_s: discovery is off: UDP port " << wire::gamePort()
                  << " cannot be bound" << std::endl;
    return responder;
}

// A class is found as one server whose places are the class's.
std::unique_ptr<discovery::DiscoveryResponder> answerClassDiscovery(Clock& clock, ClassFront& front,
                                                                    const ServerOptions& options,
                                                                    discovery::Reach reach) {
    // The function holds front by reference, so the responder must go before front does. Both
    // callers declare the responder later than front, and locals are destroyed in reverse order.
    return answerDiscovery(
        clock,
        [&front, name = discoveryName(options)] {
            // The name is settled once, when the function is made, while the places taken are
            // asked for at each call. The last field, which a single game fills from
            // gameRunning(), is fixed to false for a class.
            return discovery::ServerInfo{name, std::string(wire::kVersion),
                                         front.placesTakenForDiscovery(), false};
        },
        reach);
}

// Runs one game without a window and returns the process's exit code: 1 when a file, the socket
// control or the start-up fails, otherwise what the command loop returns.
int runHeadless(const ServerOptions& options, discovery::Reach reach) {
    // Tested before the sockets are loaded, so an output file that cannot be written stops the
    // server at once and not after a game has been played.
    if (!outputFilesWritable(options, std::cerr))
        return 1;
    auto control = loadControl();
    if (!control)
        return 1;
    SteadyClock clock;
    QtTimers timers;
    HeadlessBoxes boxes(std::cerr);
    HeadlessView view;
    StreamLogView logView(std::cout);
    ServerCoreConfig config = coreConfig(options);
    // Declared outside the block below because the config's callback may hold a reference to it,
    // and the core must be gone before it is.
    web::SpectatorFeed spectators;
    prepareSpectators(spectators, options, config);
    int exitCode = 0;
    {
        // The inner block makes the responder, the operator and the core go, in that order, before
        // the connections are closed after it.
        ServerCore core(*control, clock, timers, boxes, view, config);
        core.log().setView(&logView);
        HeadlessOperator op(core, boxes, view, ".", std::cerr);
        if (!op.startUp(options)) {
            core.log().setView(nullptr);
            return 1;
        }
        std::cerr << "numora_s: listening on port " << wire::gamePort()
                  << "; type help for the commands" << std::endl;
        startSpectators(spectators, options, core.log());
        const auto responder = answerDiscovery(
            core.clock(),
            [&core, name = discoveryName(options)] {
                return discovery::ServerInfo{name, std::string(wire::kVersion), core.playerCount(),
                                             core.gameRunning()};
            },
            reach);
        // The operator, the core and the responder all have to stay alive while this loop runs;
        // its result becomes the exit code.
        exitCode = runCommandLoop(op);
        // Taken off before the core is destroyed, here as on the failed start above, so a line
        // logged during the teardown goes to no view.
        core.log().setView(nullptr);
    }
    closeConnections(control);
    return exitCode;
}

// The log of a class on standard output: the front's lines as they are, each
// table's after its number.
struct ClassLogViews {
    // Every view gets the same mutex, since the tables log from different threads to the one
    // standard output.
    ClassLogViews(int count, std::mutex& lock) : front(std::cout, lock, "") {
        for (int i = 0; i < count; ++i)
            owned.push_back(std::make_unique<SharedStreamLogView>(
                std::cout, lock, "[" + std::to_string(i + 1) + "] "));
        // The table threads are given plain pointers in table order, while owned keeps the views
        // alive behind them. This object must therefore outlive the threads.
        for (auto& view : owned)
            tables.push_back(view.get());
    }
    SharedStreamLogView front;
    std::vector<std::unique_ptr<SharedStreamLogView>> owned;
    std::vector<LogView*> tables;
};

// The roster and the CPU choices are taken by value and moved in. The mutex is only referred to,
// so it must live as long as the say function may be called.
ClassConfig classConfig(const ServerOptions& options, std::map<std::string, int> roster,
                        std::vector<CpuChoice> cpus, std::mutex& output) {
    ClassConfig config;
    config.tables = options.tables;
    config.roster = std::move(roster);
    config.cpus = std::move(cpus);
    config.table = coreConfig(options);
    // The same seed option also goes to each table's config through coreConfig above.
    config.raceSeed = options.seed;
    config.say = [&output](const std::string& line) {
        // Without a window this is the mutex the log views were built with, so messages on
        // standard error and log lines on standard output can take turns on one terminal.
        std::lock_guard<std::mutex> hold(output);
        std::cerr << "message: " << logLineForDisplay(line) << std::endl;
    };
    return config;
}

// Runs a class of tables without a window. The front and the tables work on threads of their own
// choosing from TableThreads, while this thread runs the command loop and returns its result.
int runClassHeadless(const ServerOptions& options, discovery::Reach reach) {
    // Both are read before either is tested, so one run can report trouble with the roster and
    // with the CPU names together.
    auto roster = readRoster(options, std::cerr);
    auto cpus = classCpus(options.cpuNames, ".", std::cerr);
    if (!outputFilesWritable(options, std::cerr) || !roster || !cpus)
        return 1;
    auto control = loadControl();
    if (!control)
        return 1;
    std::mutex output;
    ClassLogViews views(options.tables, output);
    ClassConfig config = classConfig(options, *roster, *cpus, output);
    web::SpectatorFeed spectators;
    prepareClassSpectators(spectators, options, config);
    // Stays 1 when the front does not start; a finished command loop replaces it.
    int exitCode = 1;
    {
        // Built before the front, which is handed its executors. Locals go in reverse order, so
        // the front is destroyed while the threads still exist.
        TableThreads threads(options.tables, views.tables);
        SteadyClock clock;
        QtTimers timers;
        ClassFront front(*control, clock, timers, threads.front(), config, threads.places());
        front.log().setView(&views.front);
        // The big screen, discovery and the operator are set up only once this has succeeded, so
        // nobody finds a class that is not listening.
        if (front.start({options.lowestLevel, options.highestLevel, options.questionsPerLevel})) {
            std::cerr << "numora_s: a class of " << options.tables << " tables listening on port "
                      << wire::gamePort() << "; type help for the commands" << std::endl;
            startSpectators(spectators, options, front.log());
            const auto responder = answerClassDiscovery(clock, front, options, reach);
            // The waiting time is turned from seconds into thousandths, so 30 is passed on as
            // 30000. An operator name that cannot be converted is passed on as empty.
            ClassOperator op(front, clock, text::toCp932(options.operatorName).value_or(""),
                             static_cast<std::uint32_t>(options.lingerSeconds) * 1000, std::cerr);
            exitCode = runCommandLoop(op);
            // The command loop has ended, so nothing else would deliver events still posted to
            // this thread. They are handed out here while the front and the operator still exist.
            QCoreApplication::sendPostedEvents();
        } else {
            // An empty listenFailure means that listening was not what went wrong, and the
            // settings are named instead. Otherwise the CP932 reason is converted for the
            // terminal.
            std::cerr << "numora_s: "
                      << (front.listenFailure().empty() ? std::string("the settings are not usable")
                                                        : text::toUtf8(front.listenFailure()))
                      << std::endl;
        }
        front.log().setView(nullptr);
    }
    closeConnections(control);
    return exitCode;
}

// A failure before the window opens, in a box and on standard error.
int failInBox(const std::string& textUtf8, const std::string& logged) {
    std::cerr << "numora_s: " << logged << '\n';
    // A box needs a QApplication, so this may be called only after main has built one.
    numora::widgets::showBox(QMessageBox::Critical, CTavrenDlg::caption(),
                             QString::fromStdString(textUtf8));
    // The exit code is returned so that a caller can report a failure and leave in one statement.
    return 1;
}

// Runs one game with a window. The exit code is 0 once the window has been opened, whatever exec
// returns, and 1 for a failure before that.
int runWindow(const ServerOptions& options, discovery::Reach reach) {
    QApplication::setWindowIcon(serverIcon());
    std::string error;
    auto control = loadSocketControl(&error);
    if (!control) {
        return failInBox(
            text::toUtf8(SJ("Windows ソケットの初期化に失敗しました。")) + "\n\n" + error, error);
    }
    // Another server on the port: said at once, before any dialog, and no
    // window of ours is left behind it.
    if (const auto held = portHeldElsewhere(wire::gamePort())) {
        // The box shows the text that the check returned, while standard error gets a sentence of
        // its own with the port number.
        return failInBox(held->toStdString(), "port " + std::to_string(wire::gamePort()) +
                                                  " is already in use (another server holds it)");
    }
    SteadyClock clock;
    QtTimers timers;
    {
        CTavrenDlg::Config config;
        config.seed = options.seed;
        config.operatorName = QString::fromStdString(options.operatorName);
        config.discovery = reach;
        config.web = options.web;
        config.webPort = options.webPort;
        config.review = options.review;
        // Lives in its own block because it works on the control, which may be closed only after
        // the window is gone.
        CTavrenDlg window(*control, clock, timers, config);
        window.exec();
    }
    closeConnections(control);
    return 0;
}

// A class with a window: the same front and tables as without one.
int runClassWindow(const ServerOptions& options, discovery::Reach reach) {
    QApplication::setWindowIcon(serverIcon());
    // Collects what the headless server would print on standard error, so that a failure can be
    // shown in a box. The operator writes its replies here later, and the window is given the same
    // stream.
    std::ostringstream said;
    auto roster = readRoster(options, said);
    auto cpus = classCpus(options.cpuNames, ".", said);
    std::string error;
    auto control = loadSocketControl(&error);
    // A missing control takes precedence: its error is shown, and what the roster or the CPU names
    // reported appears only when the control was loaded.
    if (!roster || !cpus || !control)
        return failInBox(control ? said.str() : error, control ? said.str() : error);
    if (const auto held = portHeldElsewhere(wire::gamePort()))
        return failInBox(held->toStdString(), "port " + std::to_string(wire::gamePort()) +
                                                  " is already in use (another server holds it)");
    std::mutex output;
    // Declared before the threads and the front, since both are given views that belong to it and
    // must be gone before it is.
    ClassWindow window(options.tables);
    ClassConfig config = classConfig(options, *roster, *cpus, output);
    // Replaces the function from classConfig, which prints to standard error, so that messages
    // appear in the window.
    config.say = [&window](const std::string& line) { window.say(line); };
    web::SpectatorFeed spectators;
    prepareClassSpectators(spectators, options, config);
    {
        TableThreads threads(options.tables, window.tableViews());
        SteadyClock clock;
        QtTimers timers;
        ClassFront front(*control, clock, timers, threads.front(), config, threads.places());
        front.log().setView(&window.frontView());
        // The box is shown while the front still exists, as the reason is read from it. Leaving
        // the block then destroys the front before the threads.
        if (!front.start({options.lowestLevel, options.highestLevel, options.questionsPerLevel}))
            return failInBox(text::toUtf8(SJ("接続に失敗しました。")),
                             text::toUtf8(front.listenFailure()));
        startSpectators(spectators, options, front.log());
        const auto responder = answerClassDiscovery(clock, front, options, reach);
        // The waiting time is 0 here, where the headless class passes the one from the options.
        ClassOperator op(front, clock, text::toCp932(options.operatorName).value_or(""), 0, said);
        // The window outlives the operator, so commands may reach it only while exec below is
        // running.
        window.setOperator(op, said);
        window.exec();
        // What the tables sent last ("ED") leaves before the connections close.
        QCoreApplication::sendPostedEvents();
        front.log().setView(nullptr);
    }
    closeConnections(control);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    // Parsed before any Qt application exists, so help and mistakes in the options are answered
    // without a display.
    const auto options = parseServerArguments(args, &error);
    if (!options) {
        std::cerr << "numora_s: " << error << "\n(numora_s --help lists the options)\n";
        // Wrong options give 2, which a script can tell from the 1 of a server that failed to
        // start.
        return 2;
    }
    if (options->help) {
        std::cout << serverUsage() << '\n'
                  << HeadlessOperator::commandHelp() << ClassOperator::commandHelp();
        return 0;
    }
    // --no-discovery, or NUMORA_DISCOVERY=off, answers nobody; loopback answers
    // this machine only.
    const discovery::Reach reach =
        options->discovery ? discovery::configuredReach() : discovery::Reach::Off;
    // An installed server reads and writes its files in the per-user folder.
    const bool folderReady = installation::prepareWorkingFolder(&error);
    if (options->headless) {
        // The chart is drawn into an image; its fonts need a QGuiApplication,
        // which the offscreen platform gives without any display.
        std::unique_ptr<QCoreApplication> app;
        if (options->chartFile.empty()) {
            app = std::make_unique<QCoreApplication>(argc, argv);
        } else {
            // Must come before the QGuiApplication below, which picks its platform while it is
            // being constructed.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app = std::make_unique<QGuiApplication>(argc, argv);
        }
        if (!folderReady) {
            std::cerr << "numora_s: " << error << '\n';
            return 1;
        }
        // Two or more tables make a class with threads; a single table takes the simpler path with
        // one core.
        return options->tables > 1 ? runClassHeadless(*options, reach)
                                   : runHeadless(*options, reach);
    }
    QApplication app(argc, argv);
    numora::widgets::installQtTranslation();
    // Reported only now, although the folder was prepared earlier, because the box needs the
    // application object.
    if (!folderReady)
        return failInBox(error, error);
    return options->tables > 1 ? runClassWindow(*options, reach) : runWindow(*options, reach);
}
