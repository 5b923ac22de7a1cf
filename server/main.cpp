// numora_s: the game server. With a window by default; with --headless it runs
// on a terminal or as a service, reading operator commands from standard input.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <iostream>
#include <memory>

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
#include <filesystem>
#include "tavrendlg.h"

using namespace numora;
using namespace numora::server;

namespace {

// Ends the connections; what was sent last (the "ED" to every connection) still
// leaves: the control gives unsent text a bounded time as it goes.
void closeConnections(std::unique_ptr<SocketControl>& control) { control.reset(); }

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

int runHeadless(const ServerOptions& options, discovery::Reach reach) {
    if (!outputFilesWritable(options, std::cerr))
        return 1;
    std::string error;
    auto control = loadSocketControl(&error);
    if (!control) {
        std::cerr << "numora_s: " << error << '\n';
        return 1;
    }
    SteadyClock clock;
    QtTimers timers;
    HeadlessBoxes boxes(std::cerr);
    HeadlessView view;
    StreamLogView logView(std::cout);
    ServerCoreConfig config;
    config.randomSeed = options.seed;
    config.resultsFile = options.resultsFile;
    config.keepLogLines = false;  // standard output has them
    config.answersFile = options.answersFile;
    if (!options.chartFile.empty()) {
        const QString file = QString::fromStdString(options.chartFile);
        config.gameChart = [file](const race::RaceChart& chart) {
            QString why;
            if (race::saveRaceChart(chart, file, &why))
                std::cerr << "numora_s: chart written to " << file.toStdString() << std::endl;
            else
                std::cerr << "numora_s: cannot write the chart " << file.toStdString() << ": "
                          << why.toStdString() << std::endl;
        };
    }
    // The big screen hears what every window hears; it outlives the core.
    web::SpectatorFeed spectators;
    {
        const auto inFolder = [&config](const std::string& name) {
            const std::filesystem::path file = name;
            return file.is_relative() ? std::filesystem::path(config.workingDirectory) / file : file;
        };
        spectators.setRecords(inFolder(config.resultsFile), inFolder(config.answersFile));
    }
    if (options.web) {
        config.everyWindowHears = [&spectators](const std::string& code, const std::string& payload,
                                                bool toGame, bool toChat) {
            spectators.hear(code, payload, toGame, toChat);
        };
    }
    int exitCode = 0;
    {
        ServerCore core(*control, clock, timers, boxes, view, config);
        core.log().setView(&logView);
        HeadlessOperator op(core, boxes, view, ".", std::cerr);
        if (!op.startUp(options)) {
            core.log().setView(nullptr);
            return 1;
        }
        std::cerr << "numora_s: listening on port " << wire::gamePort()
                  << "; type help for the commands" << std::endl;
        if (options.web) {
            const int port = options.webPort ? *options.webPort
                                             : web::SpectatorFeed::defaultPort(wire::gamePort())
                                                   .value_or(-1);
            spectators.start(port, wire::gamePort(), core.log());
        }
        // Found on the network under --name, or the host name without one.
        std::unique_ptr<discovery::DiscoveryResponder> responder;
        if (reach != discovery::Reach::Off) {
            std::string name = text::toCp932(options.operatorName).value_or(std::string());
            if (name.empty())
                name = discoveryHostName();
            responder = startDiscovery(core, name, wire::gamePort(), reach);
            if (!responder)
                std::cerr << "numora_s: discovery is off: UDP port " << wire::gamePort()
                          << " cannot be bound" << std::endl;
        }

        bool ending = false;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        auto finish = [&] {
            if (ending)
                return;
            ending = true;
            input.setEnabled(false);
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        };
        std::string pending;
        QObject::connect(&input, &QSocketNotifier::activated, QCoreApplication::instance(), [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n <= 0) {
                input.setEnabled(false);
                if (!pending.empty() && op.command(pending))
                    finish();
                pending.clear();
                op.inputEnded();
                if (!ending && op.finished()) {
                    op.endNow();
                    finish();
                }
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            for (auto eol = pending.find('\n'); eol != std::string::npos && !ending;
                 eol = pending.find('\n')) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (op.command(line))
                    finish();
            }
        });

        // Once the input has ended, the game in progress is played to its end.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, QCoreApplication::instance(), [&] {
            if (!ending && op.finished()) {
                op.endNow();
                finish();
            }
        });
        watch.start(200);

        // SIGINT and SIGTERM end the server the way "end" does.
        std::unique_ptr<QSocketNotifier> signalNotifier;
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGINT, &action, nullptr);
            ::sigaction(SIGTERM, &action, nullptr);
            signalNotifier =
                std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, QCoreApplication::instance(), [&] {
                char byte;
                [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
                if (!ending) {
                    op.endNow();
                    finish();
                }
            });
        }
        exitCode = QCoreApplication::exec();
        core.log().setView(nullptr);
    }
    closeConnections(control);
    return exitCode;
}

// A failure before the window opens, in a box and on standard error.
int failInBox(const std::string& textUtf8, const std::string& logged) {
    std::cerr << "numora_s: " << logged << '\n';
    numora::widgets::showBox(QMessageBox::Critical, CTavrenDlg::caption(),
                             QString::fromStdString(textUtf8));
    return 1;
}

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
        CTavrenDlg window(*control, clock, timers, config);
        window.exec();
    }
    closeConnections(control);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto options = parseServerArguments(args, &error);
    if (!options) {
        std::cerr << "numora_s: " << error << "\n(numora_s --help lists the options)\n";
        return 2;
    }
    if (options->help) {
        std::cout << serverUsage() << '\n' << HeadlessOperator::commandHelp();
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
            qputenv("QT_QPA_PLATFORM", "offscreen");
            app = std::make_unique<QGuiApplication>(argc, argv);
        }
        if (!folderReady) {
            std::cerr << "numora_s: " << error << '\n';
            return 1;
        }
        return runHeadless(*options, reach);
    }
    QApplication app(argc, argv);
    numora::widgets::installQtTranslation();
    if (!folderReady)
        return failInBox(error, error);
    return runWindow(*options, reach);
}
