/*
 * Drives the settings, CPU and kick dialogs as a user would and checks what they hand back.
 * Controls are found by number and mostly worked with real mouse events, while a step queued
 * beforehand plays the user inside the dialog's modal loop. Scripted message boxes supply the
 * answers and record the texts shown, so no test waits for a person. Each test builds its own
 * dialog, and the CPU tests also write a settings file into a scratch folder for the dialog to
 * read.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cpusettingdlg.h"
#include "kickplayer.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/widgets.h"
#include "settingdlg.h"

using namespace numora::server;
using numora::fakes::ScriptedMessageBoxes;
using numora::widgets::findControl;

namespace {

// Fails the test and returns null when the number is unknown or belongs to another kind of widget.
// EXPECT is needed here because ASSERT works only in functions that return void.
template <typename T>
T* control(QWidget* root, int id) {
    auto* widget = qobject_cast<T*>(findControl(root, id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

// Sends a mouse press and release rather than calling the slot, so a disabled button would not
// react.
void click(QWidget* root, int id) {
    QTest::mouseClick(control<QPushButton>(root, id), Qt::LeftButton);
}

// Runs the dialog modally while the step plays the user inside its loop.
int runModal(QDialog& dialog, const std::function<void()>& step) {
    // The zero timer cannot fire until exec() starts its event loop, so the step finds the dialog
    // open. The step has to end by closing the dialog, or exec() does not return.
    QTimer::singleShot(0, &dialog, step);
    return dialog.exec();
}

// Both levels lie in 1 to 5 and may be equal: 5 to 5 holds, 5 to 3 does not.
bool rangeHolds(const GameSettings& s) {
    return 1 <= s.lowestLevel && s.lowestLevel <= s.highestLevel && s.highestLevel <= 5;
}

// List items are not widgets; their rectangles are in viewport coordinates, so the click goes to
// the viewport. The row must exist.
void pickItem(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
}

}  // namespace

// A question count between two items shows the lower one, so 12 shows 10. A count of 3 lies below
// them all and leaves nothing selected, index -1.
TEST(SettingDialog, OpensWithThePresetItems) {
    CSettingDlg dialog;
    dialog.setValues({2, 4, 12});
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("ゲーム設定"));
    EXPECT_EQ(control<QComboBox>(&dialog, 1013)->currentText(), QStringLiteral("２"));
    EXPECT_EQ(control<QComboBox>(&dialog, 1014)->currentText(), QStringLiteral("４"));
    EXPECT_EQ(control<QComboBox>(&dialog, 1021)->currentText(), QStringLiteral("１０問"));
    EXPECT_EQ(control<QComboBox>(&dialog, 1021)->count(), 4);
    dialog.setValues({1, 3, 3});
    EXPECT_EQ(control<QComboBox>(&dialog, 1021)->currentIndex(), -1);
}

// Tries the box in both directions, so neither a fixed value nor an ignored preset could pass. OK
// takes the changed tick over into values().
TEST(SettingDialog, TheReviewBoxShowsItsPresetAndOkReadsIt) {
    CSettingDlg dialog;
    auto* box = control<QCheckBox>(&dialog, CSettingDlg::kReviewBox);
    EXPECT_EQ(box->text(), QStringLiteral("復習"));
    for (const bool preset : {true, false}) {
        dialog.setValues({2, 4, 10, preset});
        EXPECT_EQ(box->isChecked(), preset);
        box->setChecked(!preset);
        click(&dialog, 1);
        EXPECT_EQ(dialog.values(), (GameSettings{2, 4, 10, !preset}));
    }
    // Closed without OK: the presets, box and all.
    dialog.setValues({1, 1, 5, true});
    // The tick is changed but the dialog is rejected, so values() must still give the preset, not
    // what the box shows.
    box->setChecked(false);
    dialog.reject();
    EXPECT_TRUE(dialog.values().review);
}

TEST(SettingDialog, ProcedureRepeatsUntilTheRangeHoldsAndCloseKeepsPresets) {
    CSettingDlg dialog;
    auto item = [&](int id) { return control<QComboBox>(&dialog, id)->currentIndex(); };
    // One entry per opening of the dialog. Only the third leaves a valid range, so the procedure
    // has to open it three times.
    std::vector<std::function<void()>> runs = {
        [&] {  // ５ ～ ３
            // Item indexes are one less than the level: index 4 is level 5 and index 2 is level 3.
            control<QComboBox>(&dialog, 1013)->setCurrentIndex(4);
            control<QComboBox>(&dialog, 1014)->setCurrentIndex(2);
            click(&dialog, 1);
        },
        [&] { dialog.reject(); },  // the close box keeps ５ ～ ３
        [&] {                      // ５ ～ ５
            control<QComboBox>(&dialog, 1014)->setCurrentIndex(4);
            click(&dialog, 1);
        },
    };
    // The indexes found at each opening, before the step touches them, which shows the presets the
    // procedure passed in.
    std::vector<std::array<int, 3>> opened;
    std::size_t run = 0;
    // Stands in for the real dialog call. The dialog is reused, so setValues must run first each
    // time; at() throws if the procedure opens it more often than scripted.
    auto show = [&](const GameSettings& preset) {
        dialog.setValues(preset);
        runModal(dialog, [&] {
            opened.push_back({item(1013), item(1014), item(1021)});
            runs.at(run++)();
        });
        return dialog.values();
    };
    // Presets 1 to 3 with 10 questions open as 0, 2, 1. After 5 to 3 the next two openings show 4,
    // 2, 1, since a rejected range becomes the new preset and closing does not restore the first
    // one.
    EXPECT_EQ(chooseSettings({1, 3, 10}, rangeHolds, show), (GameSettings{5, 5, 10}));
    EXPECT_EQ(opened, (std::vector<std::array<int, 3>>{{0, 2, 1}, {4, 2, 1}, {4, 2, 1}}));

    // Closed at once: the presets are applied as they are.
    runs = {[&] { dialog.reject(); }};
    run = 0;
    opened.clear();
    // Closing does not end the procedure by itself; one opening is enough here because 2 to 3 is
    // already a valid range.
    EXPECT_EQ(chooseSettings({2, 3, 15}, rangeHolds, show), (GameSettings{2, 3, 15}));
    EXPECT_EQ(opened.size(), 1u);
}

// The folder is rewritten before each test, so one test may delete the file without disturbing the
// other.
class CpuDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Of these four lines "toolong" gets no item. With the human item first, the rows are 0
        // human, 1 やさし, 2 strong and 3 pro.
        m_dir.write(kCpuSettingFile, SJ("やさし") + ",4000,1500,0.2\n" + "toolong,1,1,0\n" +
                                         "strong,1200,300,0.01\n" + "pro,800,100,0\n");
    }
    numora::testsupport::ScratchFolder m_dir{"cpu_dialog"};
    ScriptedMessageBoxes m_boxes;
};

// A list is enabled only while the one before it names a CPU, and going back to the human item
// resets and closes the lists after it.
TEST_F(CpuDialogTest, ListsOpenOneAfterAnotherAndSameCpuIsRefused) {
    CCPUSettingDlg dialog(m_dir.string(), m_boxes);
    const int result = runModal(dialog, [&] {
        auto* first = control<QListWidget>(&dialog, 1026);
        auto* second = control<QListWidget>(&dialog, 1027);
        auto* third = control<QListWidget>(&dialog, 1028);
        ASSERT_EQ(first->count(), 4);
        EXPECT_EQ(first->item(0)->text(), QStringLiteral("なし(人間)"));
        EXPECT_EQ(first->item(1)->text(), QStringLiteral("やさし"));
        EXPECT_EQ(first->currentRow(), 0);
        EXPECT_FALSE(second->isEnabled());
        EXPECT_FALSE(third->isEnabled());

        pickItem(first, 2);
        EXPECT_TRUE(second->isEnabled());
        EXPECT_FALSE(third->isEnabled());
        // Row 2 is "strong" in both lists, so OK is refused with a message and the dialog stays
        // open for the rest of the step.
        pickItem(second, 2);
        EXPECT_TRUE(third->isEnabled());
        click(&dialog, 1);
        EXPECT_EQ(m_boxes.shown, std::vector<std::string>{SJ("同じCPUは選択できません。")});
        EXPECT_TRUE(dialog.isVisible());

        pickItem(second, 0);
        EXPECT_FALSE(third->isEnabled());
        pickItem(second, 3);
        pickItem(third, 1);
        // Setting the first list to human must clear both later ones, or their old picks would
        // remain behind disabled lists.
        pickItem(first, 0);
        EXPECT_EQ(second->currentRow(), 0);
        EXPECT_EQ(third->currentRow(), 0);
        EXPECT_FALSE(second->isEnabled());
        pickItem(first, 1);
        pickItem(second, 3);
        click(&dialog, 1);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // The choices come back in list order with the file's numbers; a list left on the human item
    // gives an empty name.
    EXPECT_EQ(dialog.choices()[0], (CpuProfile{SJ("やさし"), 4000, 1500, 0.2}));
    EXPECT_EQ(dialog.choices()[1], (CpuProfile{"pro", 800, 100, 0}));
    EXPECT_TRUE(dialog.choices()[2].name.empty());
}

// Without the file the dialog still works: it reports the failure once, and OK yields a human in
// the first place.
TEST_F(CpuDialogTest, MissingFileIsReportedAndLeavesOnlyTheHumanItem) {
    std::filesystem::remove(m_dir / kCpuSettingFile);
    CCPUSettingDlg dialog(m_dir.string(), m_boxes);
    runModal(dialog, [&] {
        EXPECT_EQ(control<QListWidget>(&dialog, 1026)->count(), 1);
        click(&dialog, 1);
    });
    EXPECT_EQ(m_boxes.shown, std::vector<std::string>{SJ("CPU設定ファイルが読み込めません。")});
    EXPECT_TRUE(dialog.choices()[0].name.empty());
}

// The list leaves out "*none*" slots, so a row is not a slot number: row 1 is "cpu1", which sits
// in slot index 2. Answering no rejects the dialog and leaves the chosen name empty.
TEST(KickDialog, ReleasesOnlyAfterYes) {
    const std::array<std::string, 4> slotNames = {"ken", "*none*", "cpu1", "*none*"};
    struct Case {
        const char* name;
        bool answer;
        int row;
        int expectedResult;
        std::string expectedName;
    } cases[] = {
        {"yes on second", true, 1, QDialog::Accepted, "cpu1"},
        {"no", false, 0, QDialog::Rejected, ""},
    };
    for (const Case& c : cases) {
        ScriptedMessageBoxes boxes;
        boxes.answers = {c.answer};
        CKickPlayer dialog(slotNames, boxes);
        const int result = runModal(dialog, [&] {
            auto* list = control<QListWidget>(&dialog, CKickPlayer::kList);
            ASSERT_EQ(list->count(), 2);
            EXPECT_EQ(list->currentRow(), 0);
            pickItem(list, c.row);
            click(&dialog, 1);
        });
        EXPECT_EQ(result, c.expectedResult) << c.name;
        EXPECT_EQ(dialog.chosenName(), c.expectedName) << c.name;
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{SJ("このプレイヤーの参加登録を削除しますか？")})
            << c.name;
    }
}

// Returns the first label whose whole text matches; otherwise it records a failure and returns
// null, which callers check with ASSERT.
QLabel* labelWithText(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    ADD_FAILURE() << "no label " << text.toStdString();
    return nullptr;
}

TEST(DialogTemplates, TitlesAndLabelsAsDrawn) {
    // Positions are given in dialog units, which depend on the font, so the expected rectangle is
    // converted with the 8 point dialog font.
    const numora::widgets::DialogUnits units(numora::widgets::dialogFont(8));
    CSettingDlg settings;
    QLabel* title = labelWithText(&settings, QStringLiteral("【　Numora　ゲーム設定　】"));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->font().bold());

    ScriptedMessageBoxes boxes;
    CKickPlayer kick({"ken", "*none*", "*none*", "*none*"}, boxes);
    QLabel* label = labelWithText(&kick, QStringLiteral("次のプレイヤーの参加状態を解除する。"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), units.rect(7, 7, 136, 8));
    // The list shows its scroll bar when it needs one.
    EXPECT_EQ(control<QListWidget>(&kick, CKickPlayer::kList)->verticalScrollBarPolicy(),
              Qt::ScrollBarAsNeeded);
}

// Started from the launcher, the server's first dialog opens while the
// launcher's window is in front: it comes over it with the keyboard.
TEST(SettingDialog, ComesInFrontOfAnotherWindowWhenShown) {
    QWidget server;
    server.show();
    QWidget launcher;
    launcher.show();
    launcher.activateWindow();
    // The launcher must really be active first, or the dialog could gain the focus without having
    // to take it from another window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&launcher));
    CSettingDlg dialog(&server);
    // Notes whether the dialog's stacking order changed. Returning false lets every event go on to
    // the dialog.
    struct RaiseSpy : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            raised = raised || event->type() == QEvent::ZOrderChange;
            return false;
        }
        bool raised = false;
    } spy;
    // Installed before show(), since the raise may happen while the dialog is being shown.
    dialog.installEventFilter(&spy);
    dialog.show();
    // The window system activates windows asynchronously, so this polls for up to ten seconds
    // instead of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }, 10000));
    EXPECT_TRUE(spy.raised);
    dialog.close();
}

// With four empty slots nothing can be selected, so OK rejects the dialog without asking for
// confirmation.
TEST(KickDialog, EmptyListAsksNothing) {
    ScriptedMessageBoxes boxes;
    CKickPlayer dialog({"*none*", "*none*", "*none*", "*none*"}, boxes);
    EXPECT_EQ(runModal(dialog, [&] { click(&dialog, 1); }), QDialog::Rejected);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(dialog.chosenName().empty());
}

// The application object comes first because the dialogs, their fonts and their event loops depend
// on it.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
