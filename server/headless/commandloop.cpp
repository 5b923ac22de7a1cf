/*
 * Feeds an operator object from three sources within one Qt event loop: standard input, a 200 ms
 * timer and the two termination signals. All three share one ending flag, so the loop is told to
 * quit only once. Signals reach the loop as bytes through a socket pair, because a signal handler
 * may not safely call into Qt or the operator itself.
 */
#include "commandloop.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <string>

namespace numora::server {

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

// The lines of standard input, each to the operator as it comes.
class InputReader {
  public:
    InputReader(OperatorLoop& op, std::function<void()> finish)
        : m_op(op), m_finish(std::move(finish)) {}

    // False once the input has ended.
    bool read(bool ending) {
        // Reads once per activation, so a line may arrive in parts: after "ping\nsa" the ping runs
        // and "sa" waits in m_pending for the rest.
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        // Errors other than the two above count as the end of input. A last line without a newline
        // is still run, before the operator hears that input has ended.
        if (n <= 0) {
            if (!m_pending.empty() && m_op.command(m_pending))
                m_finish();
            m_pending.clear();
            m_op.inputEnded();
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
        // ending is a copy and can't change during this loop; the return after m_finish() is what
        // keeps later lines from running once a command has ended the server.
        for (auto eol = m_pending.find('\n'); eol != std::string::npos && !ending;
             eol = m_pending.find('\n')) {
            const std::string line = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            if (m_op.command(line)) {
                m_finish();
                return true;
            }
        }
        return true;
    }

  private:
    OperatorLoop& m_op;
    std::function<void()> m_finish;
    std::string m_pending;
};

}  // namespace

int runCommandLoop(OperatorLoop& op) {
    bool ending = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    auto finish = [&] {
        if (ending)
            return;
        ending = true;
        input.setEnabled(false);
        // Quitting is queued rather than called directly, so the handler that asked for it returns
        // first.
        QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    };
    auto endIfFinished = [&] {
        if (!ending && op.finished()) {
            op.endNow();
            finish();
        }
    };
    InputReader reader(op, finish);
    QObject::connect(&input, &QSocketNotifier::activated, QCoreApplication::instance(), [&] {
        if (!reader.read(ending)) {
            // A descriptor at its end stays readable, so the notifier would otherwise fire without
            // pause.
            input.setEnabled(false);
            endIfFinished();
        }
    });
    // Once the input has ended, what is under way is played to its end.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, QCoreApplication::instance(), endIfFinished);
    watch.start(200);

    // SIGINT and SIGTERM end the server the way "end" does.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    // The handlers are installed only once the pair exists, as onSignal writes to it. If it can't
    // be made, the signals keep their previous handling.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated,
                         QCoreApplication::instance(), [&] {
                             char byte;
                             [[maybe_unused]] auto got = ::read(signalPipe[0], &byte, 1);
                             if (!ending) {
                                 op.endNow();
                                 finish();
                             }
                         });
    }
    return QCoreApplication::exec();
}

}  // namespace numora::server
