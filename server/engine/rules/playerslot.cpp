/*
 * Clears a place's game values between games while leaving its occupant, name and CPU profile
 * alone, and works out the mean time of its correct answers.
 */
#include "playerslot.h"

namespace numora::server {

void PlayerSlot::resetForGame() {
    active = true;
    answering = false;
    choice = kChoiceNone;
    rawTime = 0;
    totalTime = 0;
    restCount = 0;
    score = 0;
    timeCorrection = 0;
    pointCorrection = 0;
    pendingPointCorrection = 0;
    pendingRest = 0;
    correct = false;
    farthest = false;
    correctCount = 0;
    correctTimeSum = 0;
    wrongCount = 0;
    timeOverCount = 0;
    plusRoulettes = 0;
    minusRoulettes = 0;
    rouletteKind = 0;
    rouletteStopPosition = -1;
    rouletteTargetName.clear();
    rouletteChange = {};
}

double PlayerSlot::averageCorrectTime() const {
    if (correctCount == 0)
        return 10000.0;
    // The cast keeps the fraction: 3001 ms over 2 answers gives 1500.5, not 1500.
    return static_cast<double>(correctTimeSum) / correctCount;
}

}  // namespace numora::server
