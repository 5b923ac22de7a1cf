#pragma once

#include <array>
#include <string>

namespace numora::roulette {

// The outcome texts of the two roulettes (CP932), indexed as "RE" names them on
// the wire. The game window and the spectators' view show the same texts.
const std::array<std::string, 30>& plusOutcomes();
const std::array<std::string, 30>& minusOutcomes();

}  // namespace numora::roulette
