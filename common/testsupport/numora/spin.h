#pragma once

#include <functional>

namespace numora::testsupport {

// Runs the event loop until done() holds, for at most limitMs of real time;
// false when it never did. Tests over real sockets wait this way, for the
// condition they need and never for a fixed time.
bool spinUntil(const std::function<bool()>& done, int limitMs = 10000);

}  // namespace numora::testsupport
