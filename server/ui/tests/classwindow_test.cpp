// The class's window: its command line runs what is typed and nothing else,
// and its end button and close box ask before they end every table.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <sstream>

#include "classfixture.h"
#include "classoperator.h"
#include "classwindow.h"
#include "numora/fakes.h"

namespace numora::server {
namespace {

// The window is declared last, so it is destroyed before the message boxes, operator and stream it
// was handed.
class ClassWindowTest : public testing::ClassTest {
  protected:
    std::ostringstream said;
    std::unique_ptr<ClassOperator> op;
    fakes::ScriptedMessageBoxes boxes;
    std::unique_ptr<ClassWindow> window;

    // The window gets its operator and message boxes before it is shown. Operator and window are
    // given the same stream, so what the operator writes there is within the window's reach.
    void SetUp() override {
        startClass(2);
        op = std::make_unique<ClassOperator>(*front, time, "sensei", 0, said);
        window = std::make_unique<ClassWindow>(2);
        window->setOperator(*op, said);
        window->setBoxes(boxes);
        window->show();
    }
    QString log() const { return window->findChild<QPlainTextEdit*>()->toPlainText(); }
    QPushButton* button(const char* name) const {
        return window->findChild<QPushButton*>(QString::fromLatin1(name));
    }
};

// Commands appear in the log after "> ", whether typed or run by a button. The missing "> start",
// with table 0 not under way, therefore shows that Return did not also press the start button.
TEST_F(ClassWindowTest, ReturnInTheCommandLineRunsItsCommandAndPressesNoButton) {
    player("a");
    QLineEdit* line = window->findChild<QLineEdit*>();
    line->setFocus();
    QTest::keyClicks(line, "players");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_TRUE(log().contains("> players")) << log().toStdString();
    EXPECT_FALSE(log().contains("> start")) << log().toStdString();
    EXPECT_FALSE(front->underWay(0));
}

// Two refusals are scripted, one for the button and one for Escape; two boxes shown proves that
// each way out asked. Only the later yes logs "> end" and closes the window.
TEST_F(ClassWindowTest, TheEndButtonAndTheCloseBoxAskFirst) {
    boxes.answers = {false, false};
    button("end")->click();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(boxes.shown.size(), 2u);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(log().contains("> end"));

    boxes.answers = {true};
    button("end")->click();
    EXPECT_TRUE(log().contains("> end")) << log().toStdString();
    EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace numora::server

// Qt needs its application object before any widget exists, so it is built before the tests run
// and outlives them.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
