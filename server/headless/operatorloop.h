#pragma once

#include <string>

namespace numora::server {

// What the loop over standard input drives: a game's operator or a class's.
class OperatorLoop {
  public:
    virtual ~OperatorLoop() = default;
    // One line typed (UTF-8). True when the server ends.
    virtual bool command(const std::string& line) = 0;
    // Standard input is at its end: no more commands.
    virtual void inputEnded() = 0;
    // True when the input has ended and what was under way has been played
    // out (and its results lingered).
    virtual bool finished() = 0;
    // Ends the way "end" does.
    virtual void endNow() = 0;
};

}  // namespace numora::server
