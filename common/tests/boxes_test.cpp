#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "numora/scratch.h"
#include "numora/spin.h"
#include "numora/widgets.h"

namespace numora::widgets {
namespace {

int argc = 1;
char arg0[] = "widgets_tests";
char* argv[] = {arg0, nullptr};

// Runs show (which opens a modal box) while a timer looks at the box and
// presses key in it. Gives the texts of the box's buttons, each with "+icon"
// when it carries one.
std::vector<std::string> pressInNextBox(Qt::Key key, const std::function<void()>& show) {
    std::vector<std::string> buttons;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer.stop();
        for (QAbstractButton* button : box->buttons())
            buttons.push_back(button->text().toStdString() +
                              (button->icon().isNull() ? "" : "+icon"));
        QTest::keyClick(box, key);
    });
    timer.start();
    QTimer bound;  // a box the timer misses cannot hang the suite
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    bound.start(30000);
    show();
    return buttons;
}

// The desktop theme's rule on the X display: standard dialog buttons carry
// icons. The offscreen platform has no such rule.
class ButtonIconsStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

QApplication& application() {
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

TEST(Boxes, PlainButtonsAndTheKeysAPlayerPresses) {
    application();
    QApplication::setStyle(new ButtonIconsStyle);
    // The programs are Japanese whatever the user's locale, Qt's own texts too.
    ASSERT_TRUE(installQtTranslation());
    QtMessageBoxes boxes(nullptr, QStringLiteral("Numora"));
    using Texts = std::vector<std::string>;

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(pressInNextBox(key, [&] { boxes.info("text"); }), Texts{"OK"});
        EXPECT_EQ(pressInNextBox(key, [&] { showBox(QMessageBox::Warning, "Numora", "text"); }),
                  Texts{"OK"});
    }

    struct Case {
        Qt::Key key;
        bool yes;
    };
    for (const Case c : {Case{Qt::Key_Return, true}, Case{Qt::Key_Escape, false},
                         Case{Qt::Key_Y, true}, Case{Qt::Key_N, false}}) {
        SCOPED_TRACE(c.key);
        bool answer = !c.yes;
        EXPECT_EQ(pressInNextBox(c.key, [&] { answer = boxes.ask("text"); }),
                  (Texts{"はい(&Y)", "いいえ(&N)"}));
        EXPECT_EQ(answer, c.yes);
    }
}

// The launcher starts server and client, and the client starts the chat
// window, through startDetached: what they start must keep the environment,
// NUMORA_DISCOVERY above all, that the tests keep discovery on loopback with.
TEST(QtProcesses, AStartedProgramInheritsTheEnvironment) {
    const testsupport::ScratchFolder dir("processes");
    const std::string seen = (dir / "seen").string();
    qputenv("NUMORA_DISCOVERY", "loopback");
    QtProcesses processes;
    // Written aside and then renamed, so the file is never read half written.
    ASSERT_TRUE(processes.startDetached(
        "/bin/sh",
        {"-c", "printf %s \"$NUMORA_DISCOVERY\" > \"$0.part\" && mv \"$0.part\" \"$0\"", seen}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return std::filesystem::exists(seen); }, 30000));
    EXPECT_EQ(dir.read("seen"), "loopback");
}

// Records which windows were raised.
class RaiseSpy : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ZOrderChange && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            raised.push_back(watched);
        return false;
    }
    std::vector<QObject*> raised;
};

// Another window (another program's, as far as the box knows) is in front when
// a box opens: the box comes over it with the keyboard, and belongs to its own
// window.
TEST(Boxes, ABoxOpensInFrontOfEveryWindowWithTheKeyboard) {
    application();
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    owner.show();
    QWidget front;
    front.setWindowTitle(QStringLiteral("front"));
    front.show();
    front.raise();
    front.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&front));

    RaiseSpy spy;
    QApplication::instance()->installEventFilter(&spy);
    QtMessageBoxes boxes(&owner, QStringLiteral("Numora"));
    struct Seen {
        QWidget* parent = nullptr;
        bool active = false;
        bool raised = false;
    };
    auto look = [&](const std::function<void()>& show) {
        Seen seen;
        spy.raised.clear();
        pressInNextBox(Qt::Key_Escape, [&] {
            QTimer::singleShot(0, [&] {
                QWidget* box = QApplication::activeModalWidget();
                if (!box)
                    return;
                seen.parent = box->parentWidget();
                seen.active =
                    QTest::qWaitFor([&] { return QApplication::activeWindow() == box; }, 10000);
                seen.raised = std::count(spy.raised.begin(), spy.raised.end(), box) > 0;
            });
            show();
        });
        return seen;
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"OK box", [&] { boxes.info("text"); }},
        {"Yes/No box", [&] { boxes.ask("text"); }},
        {"showBox", [&] { showBox(QMessageBox::Warning, "Numora", "text", &owner); }},
    };
    for (const auto& [name, show] : cases) {
        const Seen seen = look(show);
        EXPECT_EQ(seen.parent, &owner) << name;
        EXPECT_TRUE(seen.raised) << name;
        EXPECT_TRUE(seen.active) << name;
    }
    QApplication::instance()->removeEventFilter(&spy);
}

// The desktop cuts a title to the box's width: a short text must not make the
// box narrower than its title.
TEST(Boxes, ABoxIsAsWideAsItsTitle) {
    application();
    const QString title = QStringLiteral("Numora（Server)");
    QtMessageBoxes boxes(nullptr, title);
    auto widthOf = [&](const std::function<void()>& show) {
        int width = 0;
        QTimer::singleShot(0, [&] {
            if (QWidget* box = QApplication::activeModalWidget())
                width = box->width();
        });
        pressInNextBox(Qt::Key_Escape, show);
        return width;
    };
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int titleWidth = QFontMetrics(bold).horizontalAdvance(title);
    EXPECT_GT(widthOf([&] { boxes.info("x"); }), titleWidth + 100);
    EXPECT_GT(widthOf([&] { boxes.ask("x"); }), titleWidth + 100);
    EXPECT_GT(widthOf([&] { showBox(QMessageBox::NoIcon, title, "x"); }), titleWidth + 100);
}

}  // namespace
}  // namespace numora::widgets
