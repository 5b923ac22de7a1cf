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

GameSettings settingsFromItems(int lowestItem, int highestItem, int questionItem) {
    return {lowestItem + 1, highestItem + 1, questionItem * 5 + 5};
}

bool settingsAcceptable(const GameSettings& settings, int fixedQuestions) {
    if (settings.lowestLevel < 1 || settings.lowestLevel > settings.highestLevel ||
        settings.highestLevel > 5) {
        return false;
    }
    // A level of no questions would never end (and divides by zero when the
    // game counts its questions), so the dialog comes back unless the options
    // fix the number anyway.
    return fixedQuestions > 0 || settings.questionsPerLevel > 0;
}

GameSettings chooseSettings(GameSettings preset, int fixedQuestions,
                            const std::function<GameSettings(const GameSettings&)>& show) {
    GameSettings values = preset;
    do {
        values = show(values);
    } while (!settingsAcceptable(values, fixedQuestions));
    return values;
}

}  // namespace numora::server
