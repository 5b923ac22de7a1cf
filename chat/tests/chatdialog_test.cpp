/*
 * Drives the chat dialog through the calls its core makes on it, then reads the result back from
 * the real Qt widgets. Each test builds a QApplication first, because Qt allows no widget without
 * one, and then a fresh dialog that is never shown. Child widgets are looked up by control id, so
 * the tests need no access to private members. Only the typing test attaches a ChatCore; the
 * others exercise the dialog alone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>

#include <QScreen>
#include <QTest>

#include "chatdialog.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/typingmark.h"
#include "numora/widgets.h"

namespace numora::chat {
namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both sit at
// namespace scope.
int argc = 1;
char arg0[] = "chat_window_tests";
char* argv[] = {arg0, nullptr};

TEST(ChatWindow, ShowsServerTextAsPlainTextAndTrimsFromTheTop) {
    QApplication app(argc, argv);
    CTavrenDlg dialog;
    auto* box = qobject_cast<QPlainTextEdit*>(widgets::findControl(&dialog, ids::kLogBox));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(qobject_cast<QLineEdit*>(widgets::findControl(&dialog, ids::kInput)), nullptr);
    auto* send = qobject_cast<QPushButton*>(widgets::findControl(&dialog, ids::kSend));
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isDefault());

    // An empty first line still counts: the dialog starts a new block by its line counter, not by
    // whether the box has text, hence the leading newline expected below.
    dialog.appendLine("");
    dialog.appendLine("<b>bold?</b>");
    dialog.appendLine(SJ("こんにちは"));
    dialog.appendLine("last");
    EXPECT_EQ(box->toPlainText(), QStringLiteral("\n<b>bold?</b>\nこんにちは\nlast"));
    dialog.removeFirstLines(2);
    EXPECT_EQ(box->toPlainText(), QStringLiteral("こんにちは\nlast"));
    dialog.appendLine("more");
    EXPECT_EQ(box->toPlainText(), QStringLiteral("こんにちは\nlast\nmore"));
    // Every line at once, as when one text brings more than the box holds.
    dialog.removeFirstLines(3);
    // Removing as many lines as there are clears the box and resets the counter to 0, so "new"
    // lands in the first block without a blank line above it.
    dialog.appendLine("new");
    dialog.appendLine("lines");
    EXPECT_EQ(box->toPlainText(), QStringLiteral("new\nlines"));
    // What only the server writes is nothing to undo, and no history is kept.
    EXPECT_FALSE(box->isUndoRedoEnabled());
    EXPECT_EQ(box->document()->availableUndoSteps(), 0);
}

TEST(ChatWindow, InputOutsideCp932IsNotConverted) {
    QApplication app(argc, argv);
    CTavrenDlg dialog;
    auto* input = qobject_cast<QLineEdit*>(widgets::findControl(&dialog, ids::kInput));
    EXPECT_EQ(input->maxLength(), 150);
    input->setText(QStringLiteral("ok～"));
    std::string bad;
    EXPECT_EQ(dialog.inputText(&bad), std::optional<std::string>("ok" + SJ("～")));
    // No CP932 form exists for this character, so the conversion yields nothing and hands the
    // character back through bad.
    input->setText(QStringLiteral("😀"));
    EXPECT_FALSE(dialog.inputText(&bad).has_value());
    EXPECT_EQ(bad, "😀");
}

TEST(ChatWindow, KeepsTheSizeOfItsTemplate) {
    QApplication app(argc, argv);
    CTavrenDlg dialog;
    const QSize size = widgets::DialogUnits(dialog.font()).size(485, 119);
    EXPECT_EQ(dialog.minimumSize(), size);
    EXPECT_EQ(dialog.maximumSize(), size);
    // A saved rectangle of another size moves the window and leaves its size.
    dialog.moveWindow(WindowRect{40, 10, 2000, 900});
    EXPECT_EQ(dialog.pos(), QPoint(40, 10));
    EXPECT_EQ(dialog.size(), size);
}

// Keys typed in the input line, an input method's included, tell the game
// window that a line is being typed.
TEST(ChatWindow, KeysInTheInputLineNoteThatALineIsBeingTyped) {
    QApplication app(argc, argv);
    testsupport::ScratchFolder dir{"chat_window"};
    fakes::FakeSocketControl control;
    fakes::ScriptedMessageBoxes boxes;
    CTavrenDlg dialog;
    // The dialog's event filter ignores keys until setCore has given it a core.
    ChatCore core(control, boxes, dialog, dir.string(), 12020);
    dialog.setCore(&core);
    auto* input = qobject_cast<QLineEdit*>(widgets::findControl(&dialog, ids::kInput));
    ASSERT_NE(input, nullptr);
    EXPECT_FALSE(typingmark::typing(dir.path(), typingmark::systemMs()));
    QTest::keyClick(input, Qt::Key_A);
    EXPECT_TRUE(typingmark::typing(dir.path(), typingmark::systemMs()));

    // Wiped so that the next check can pass only through the input method event, which arrives
    // without a key press.
    typingmark::clear(dir.path());
    QInputMethodEvent composing(QStringLiteral("か"), {});
    QApplication::sendEvent(input, &composing);
    EXPECT_TRUE(typingmark::typing(dir.path(), typingmark::systemMs()));
}

TEST(ChatWindow, ASavedPlaceOffTheScreenComesOntoIt) {
    QApplication app(argc, argv);
    CTavrenDlg dialog;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Only left and top count here, 500 pixels past the screen's right and bottom edges; the
    // dialog supplies its own size.
    dialog.moveWindow(WindowRect{screen.right() + 500, screen.bottom() + 500,
                                 screen.right() + 1500, screen.bottom() + 800});
    EXPECT_TRUE(screen.contains(dialog.pos())) << dialog.pos().x() << "," << dialog.pos().y();
}

}  // namespace
}  // namespace numora::chat
