#pragma once

#include "operatorloop.h"

namespace numora::server {

// Runs the program's event loop with the operator's commands read as lines
// from standard input. When the input ends, the loop ends once op says it has
// finished; SIGINT and SIGTERM end it the way "end" does. Returns the event
// loop's exit code.
int runCommandLoop(OperatorLoop& op);

}  // namespace numora::server
