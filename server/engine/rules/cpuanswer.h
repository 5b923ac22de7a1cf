#pragma once

#include <array>

#include "gamerandom.h"
#include "playerslot.h"

namespace numora::server {

// Decides a CPU player's answer to a question from its profile: sets choice,
// rawTime (1..10000 ms, 1..5000 on a roulette question) and totalTime. Does
// nothing when the slot does not answer this question (answering false).
// Draws u1, u2 (both again while either is 0), u3, then one per choice.
void simulateCpuAnswer(PlayerSlot& slot, const std::array<double, 4>& choices, double answer,
                       bool specialFlag, GameRandom& random);

}  // namespace numora::server
