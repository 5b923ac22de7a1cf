#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "numora/platform.h"

// The rules of the player release dialog.
namespace numora::server {

// The names the release list shows: every registered player's name in place
// order ("*none*" stands for an empty place and is left out).
std::vector<std::string> releaseCandidates(const std::array<std::string, 4>& slotNames);

// OK in the release dialog: asks for confirmation and gives the chosen name,
// or nothing when the dialog ends cancelled (No, or nothing to choose; an empty
// list asks nothing).
std::optional<std::string> confirmRelease(const std::vector<std::string>& names, int selected,
                                          MessageBoxes& boxes);

}  // namespace numora::server
