/*
 * Maps game settings to list items and back, and repeats the dialog until its values are accepted.
 */
#include "settingrules.h"

namespace numora::server {

int levelItemFor(int level) {
    const int item = level - 1;
    return item >= 0 && item < kLevelItems ? item : -1;
}

int questionItemFor(int questionsPerLevel) {
    // Integer division: 12 opens with "１０問"; 3 or 0 open with no selection.
    const int item = questionsPerLevel / 5 - 1;
    return item >= 0 && item < kQuestionItems ? item : -1;
}

GameSettings settingsFromItems(int lowestItem, int highestItem, int questionItem, bool review) {
    // Item 1 gives 1 * 5 + 5 = 10 questions; -1 gives 0 questions or level 0.
    return {lowestItem + 1, highestItem + 1, questionItem * 5 + 5, review};
}

GameSettings chooseSettings(GameSettings preset,
                            const std::function<bool(const GameSettings&)>& acceptable,
                            const std::function<GameSettings(const GameSettings&)>& show) {
    GameSettings values = preset;
    do {
        // The refused values become the next presets, so the user corrects them instead of
        // starting over.
        values = show(values);
    } while (!acceptable(values));
    return values;
}

}  // namespace numora::server
