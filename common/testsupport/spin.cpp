/*
 * Alternates between testing a condition and running Qt's event loop for up to 5 ms, until the
 * condition holds or the time is up.
 */
#include "numora/spin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace numora::testsupport {

bool spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace numora::testsupport
