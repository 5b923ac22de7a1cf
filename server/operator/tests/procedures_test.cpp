/*
 * Drives the operator procedures against a real core, with scripted functions in place of the
 * dialogs. The effects are read back from the core, the sockets, the view and the message boxes of
 * the fixture. The scripted settings dialog records the presets of each run, which shows how often
 * it was opened and with what values.
 */
#include <gtest/gtest.h>

#include "gameengine.h"
#include "operatorfixture.h"
#include "procedures.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;

namespace {

class Procedures : public OperatorFixture {
  protected:
    // A settings dialog that answers from a script and then keeps its presets.
    ShowSettingsDialog dialog(std::vector<GameSettings> answers) {
        // The number of presets recorded so far picks the answer: the first run gives answers[0].
        // Clear presets before using a second script in one test, or it starts in the middle. A
        // script must end on values the core accepts, because its last answer would otherwise come
        // back as the preset without end.
        return [this, answers](const GameSettings& preset) {
            presets.push_back(preset);
            return presets.size() <= answers.size() ? answers[presets.size() - 1] : preset;
        };
    }
    std::vector<GameSettings> presets;
};

}  // namespace

TEST_F(Procedures, ListenCommandRunsSettingsUntilValidThenListens) {
    makeCore();
    core->windowCreated();
    EXPECT_TRUE(runListenCommand(*core, dialog({{4, 2, 10}, {2, 2, 0}, {2, 4, 15}})));
    // The first preset comes from the core, the next two are the refused answers: a lowest level
    // above the highest, then zero questions. The third answer is accepted and so never becomes a
    // preset.
    EXPECT_EQ(presets, (std::vector<GameSettings>{{1, 3, 10}, {4, 2, 10}, {2, 2, 0}}));
    EXPECT_EQ(core->engine().startLevel(), 2);
    EXPECT_EQ(core->engine().endLevel(), 4);
    EXPECT_EQ(core->engine().questionsPerLevel(), 15);
    EXPECT_EQ(sockets.lastListenPort(), 12020);
    EXPECT_TRUE(view.enabled(ids::kCpu));
    EXPECT_FALSE(view.enabled(ids::kListen));
}

TEST_F(Procedures, ZeroQuestionsAreAcceptedOnlyWhenTheOptionsFixTheCount) {
    // A preset the question list cannot show (3) opens without a selection; OK
    // then reads 0, which would make a level without end.
    writeFile("options.dat", "q_number 7\n");
    makeCore();
    core->startListening();
    const int chat = chatWindow("bob");
    runSettingsProcedure(*core, dialog({{1, 3, 0}}));
    // One run is enough: the 0 is accepted because the options supply the 7.
    EXPECT_EQ(presets.size(), 1u);
    EXPECT_EQ(core->engine().questionsPerLevel(), 7);
    EXPECT_EQ(sockets.takeMessages(chat),
              std::vector<std::string>{
                  "M:" + SJ("***ゲーム設定の変更が行われました。Lv.1～Lv.3, 各レベル7問")});

    // The same core now refuses 0, which shows that the options are read again for each procedure,
    // not just at the start.
    std::filesystem::remove(dir / "options.dat");
    presets.clear();
    runSettingsProcedure(*core, dialog({{1, 3, 0}, {1, 3, 5}}));
    EXPECT_EQ(presets.size(), 2u);
    EXPECT_EQ(core->engine().questionsPerLevel(), 5);
}

TEST_F(Procedures, TheReviewBoxIsPresetFromTheServerAndTakenWithTheValues) {
    makeCore();
    core->windowCreated();
    core->setReview(true);
    // An unusable run keeps the box it had; the usable one's box is taken.
    EXPECT_TRUE(runListenCommand(*core, dialog({{4, 2, 10, true}, {2, 3, 5, false}})));
    // The second preset has the review box still set, carried over from the refused answer.
    EXPECT_EQ(presets, (std::vector<GameSettings>{{1, 3, 10, true}, {4, 2, 10, true}}));
    EXPECT_FALSE(core->review());
    presets.clear();
    runSettingsProcedure(*core, dialog({{2, 3, 5, true}}));
    // The preset is now what the previous procedure applied, not the core's initial values.
    EXPECT_EQ(presets, (std::vector<GameSettings>{{2, 3, 5, false}}));
    EXPECT_TRUE(core->review());
}

TEST_F(Procedures, CpuCommandAddsTheChoicesAndMinimizesWithThreeCpus) {
    makeCore();
    core->windowCreated();
    // With an empty script the dialog returns its presets at once, as if closed without a change.
    runListenCommand(*core, dialog({}));
    const int ken = player("ken");
    auto choices = [](std::vector<CpuProfile> list) {
        return [list]() -> std::optional<std::array<CpuProfile, 3>> {
            // Entries beyond the list keep empty names and so count as not chosen. The list may
            // hold at most three profiles.
            std::array<CpuProfile, 3> a;
            for (std::size_t i = 0; i < list.size(); ++i)
                a[i] = list[i];
            return a;
        };
    };
    EXPECT_FALSE(runCpuCommand(*core, choices({{"a", 100, 0, 0}, {"b", 100, 0, 0}})));
    EXPECT_EQ(core->cpuCount(), 2);
    // Places count from 0 and ken has the first, so the CPU players are announced at 1 and 2.
    EXPECT_EQ(sockets.takeMessages(ken), (std::vector<std::string>{"PI1 a", "PI2 b"}));
    // Cancelled: nothing happens.
    EXPECT_FALSE(runCpuCommand(*core, [] { return std::nullopt; }));
    EXPECT_EQ(core->cpuCount(), 2);
    // The third CPU fills the game: start on, CPU off.
    EXPECT_TRUE(runCpuCommand(*core, choices({{"c", 100, 0, 0}})));
    EXPECT_TRUE(view.enabled(ids::kStart));
    EXPECT_FALSE(view.enabled(ids::kCpu));
}

TEST_F(Procedures, FourthPlayerJoiningWhileTheCpuDialogIsOpenIsReported) {
    makeCore();
    core->windowCreated();
    runListenCommand(*core, dialog({}));
    player("ken");
    // The players join inside the dialog function, after the command began but before its choice
    // reaches the core. With ken they fill all four places.
    const bool minimize = runCpuCommand(*core, [&] {
        player("amy");
        player("bob");
        player("joe");
        std::array<CpuProfile, 3> chosen;
        chosen[0] = CpuProfile{"cpu", 100, 0, 0};
        return std::optional(chosen);
    });
    EXPECT_FALSE(minimize);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{SJ("すでに４名のプレイヤーが参加しています。")});
    // The chosen CPU was not added, and the four players stay.
    EXPECT_EQ(core->cpuCount(), 0);
    EXPECT_EQ(core->playerCount(), 4);
}

TEST_F(Procedures, ReleaseCommandReleasesTheChosenCpu) {
    makeCore();
    core->windowCreated();
    runListenCommand(*core, dialog({}));
    const int ken = player("ken");
    core->addCpuPlayers({{"cpu", 100, 0, 0}});
    // Discards the messages so far, so that the later check sees only those of the release.
    sockets.takeMessages(ken);
    std::array<std::string, 4> shown;
    runReleaseCommand(*core, [&](const std::array<std::string, 4>& names) {
        shown = names;
        return std::optional<std::string>("cpu");
    });
    // The dialog function gets all four places, empty ones included; leaving out "*none*" is up to
    // the dialog.
    EXPECT_EQ(shown, (std::array<std::string, 4>{"ken", "cpu", "*none*", "*none*"}));
    EXPECT_EQ(sockets.takeMessages(ken), std::vector<std::string>{"PI1 *none*"});
    EXPECT_EQ(core->playerCount(), 1);

    // Cancelled: nobody is released.
    runReleaseCommand(*core, [](const auto&) { return std::nullopt; });
    EXPECT_EQ(core->playerCount(), 1);
}
