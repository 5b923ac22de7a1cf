#pragma once

#include <functional>

// The rules behind the game settings dialog and the procedure that shows it.
namespace numora::server {

// What the settings dialog carries: set by the caller before it is shown,
// read back after it ends.
struct GameSettings {
    int lowestLevel = 1;
    int highestLevel = 3;
    int questionsPerLevel = 10;
    // "復習": a review race, the questions the players missed before first.
    bool review = false;

    bool operator==(const GameSettings&) const = default;
};

inline constexpr int kLevelItems = 5;     // "１" to "５"
inline constexpr int kQuestionItems = 4;  // "５問", "１０問", "１５問", "２０問"

// The list item a value opens with, or -1 when no item stands for it.
int levelItemFor(int level);
int questionItemFor(int questionsPerLevel);

// The values OK reads from the three lists (-1 counts as an item, giving 0)
// and the review box.
GameSettings settingsFromItems(int lowestItem, int highestItem, int questionItem,
                               bool review = false);

// Shows the dialog (show gets the values to preset and returns the values of
// its run; a dialog closed without OK returns its presets unchanged) until the
// values can be applied, each run preset with the values of the last one.
GameSettings chooseSettings(GameSettings preset,
                            const std::function<bool(const GameSettings&)>& acceptable,
                            const std::function<GameSettings(const GameSettings&)>& show);

}  // namespace numora::server
