#pragma once

// A whole game played against the game window's core in virtual time, written
// down as every call the core makes on its view and ports, one per line. The
// recorded transcript is kept beside the tests, so that any change in what the
// window does to the world shows as a changed line.

#include <string>

namespace numora::client::testing {

// The transcript of the recorded games: UTF-8 text, one call per line.
std::string wholeGameTranscript();

}  // namespace numora::client::testing
