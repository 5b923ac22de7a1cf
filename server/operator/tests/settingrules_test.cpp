/*
 * Checks how preset numbers and list items turn into each other, and how chooseSettings repeats
 * its dialog until the check accepts the values. No window is needed: rangeHolds is the check and
 * a scripted dialog plays the operator. Its record of presets shows how often the dialog ran and
 * what each run opened with.
 */
#include <gtest/gtest.h>

#include <vector>

#include "settingrules.h"

using numora::server::chooseSettings;
using numora::server::GameSettings;
using numora::server::levelItemFor;
using numora::server::questionItemFor;
using numora::server::settingsFromItems;

namespace {
bool rangeHolds(const GameSettings& s) {
    return 1 <= s.lowestLevel && s.lowestLevel <= s.highestLevel && s.highestLevel <= 5;
}
}  // namespace

TEST(SettingItems, PresetsOpenWithTheirItemOrNone) {
    // One item stands for five questions, rounded down: 19 gives item 2, 20 gives item 3. Below 5,
    // or at 25, no item is selected.
    struct Case {
        int questions;
        int item;
    } cases[] = {{5, 0}, {10, 1}, {12, 1}, {19, 2}, {20, 3}, {25, -1}, {3, -1}, {0, -1}, {-5, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(questionItemFor(c.questions), c.item) << c.questions;
    EXPECT_EQ(levelItemFor(1), 0);
    EXPECT_EQ(levelItemFor(5), 4);
    EXPECT_EQ(levelItemFor(0), -1);
    EXPECT_EQ(levelItemFor(6), -1);
}

TEST(SettingItems, ListWithoutSelectionReadsAsItemMinusOne) {
    // Items count from 0, so level items 4 and 2 mean levels 5 and 3, and question item 3 means (3
    // + 1) * 5 = 20.
    EXPECT_EQ(settingsFromItems(4, 2, 3), (GameSettings{5, 3, 20}));
    EXPECT_EQ(settingsFromItems(0, 0, -1), (GameSettings{1, 1, 0}));
    EXPECT_EQ(settingsFromItems(-1, -1, 0).lowestLevel, 0);
}

// A scripted dialog: each run records its presets and returns the next answer,
// or its presets unchanged (the close box) when the script has run out.
struct ScriptedSettingDialog {
    std::vector<GameSettings> answers;
    std::vector<GameSettings> presets;
    GameSettings operator()(const GameSettings& preset) {
        presets.push_back(preset);
        // The current run is already counted, so run 1 takes answers[0].
        if (presets.size() > answers.size())
            return preset;
        return answers[presets.size() - 1];
    }
};

TEST(SettingsProcedure, InvertedRangeShowsTheDialogAgainWithTheLastValues) {
    ScriptedSettingDialog dialog{{{5, 3, 10}, {2, 4, 15}}, {}};
    const GameSettings chosen =
        chooseSettings({1, 3, 10}, rangeHolds, [&](const GameSettings& p) { return dialog(p); });
    EXPECT_EQ(chosen, (GameSettings{2, 4, 15}));
    ASSERT_EQ(dialog.presets.size(), 2u);
    // The second run opens with the rejected values, not with the first presets 1, 3, 10.
    EXPECT_EQ(dialog.presets[1], (GameSettings{5, 3, 10}));
}

TEST(SettingsProcedure, CloseBoxKeepsThePresets) {
    ScriptedSettingDialog dialog;
    const GameSettings chosen =
        chooseSettings({2, 5, 15}, rangeHolds, [&](const GameSettings& p) { return dialog(p); });
    EXPECT_EQ(chosen, (GameSettings{2, 5, 15}));
    EXPECT_EQ(dialog.presets.size(), 1u);
}
