#include "chatdialog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "numora/text.h"
#include "numora/typingmark.h"
#include "numora/widgets.h"

namespace numora::chat {

using widgets::DialogUnits;
using widgets::setControlId;

namespace {
// Template size in dialog units.
constexpr int kTemplateWidth = 485;
constexpr int kTemplateHeight = 119;
}  // namespace

CTavrenDlg::CTavrenDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("チャットウィンドウ"));
    setFont(widgets::dialogFont(10));
    setSizeGripEnabled(false);

    m_logBox = new QPlainTextEdit(this);
    setControlId(m_logBox, ids::kLogBox);
    m_logBox->setReadOnly(true);
    // A box that only ever receives keeps nothing to undo.
    m_logBox->setUndoRedoEnabled(false);
    m_logBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_logBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_logBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_logBox, &QWidget::customContextMenuRequested, this, &CTavrenDlg::showContextMenu);

    m_input = new QLineEdit(this);
    setControlId(m_input, ids::kInput);
    m_input->setMaxLength(150);
    // Every key, an input method's too, tells that a line is being typed.
    m_input->installEventFilter(this);

    m_send = new QPushButton(QStringLiteral("送信"), this);
    setControlId(m_send, ids::kSend);
    m_send->setDefault(true);
    m_send->setAutoDefault(true);
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (m_core)
            m_core->sendLine();
    });

    // The about item that the system menu carries elsewhere: on the window's
    // own context menu here.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CTavrenDlg::showContextMenu);

    // The window keeps the size of its template, as a dialog without a sizing border.
    const DialogUnits units(font());
    setFixedSize(units.size(kTemplateWidth, kTemplateHeight));
    m_logBox->setGeometry(units.rect(7, 7, 471, 84));
    m_input->setGeometry(units.rect(7, 98, 417, 14));
    m_send->setGeometry(units.rect(428, 96, 50, 16));
    m_input->setFocus();
    // The game window keeps the keyboard when the chat opens beside it: a key
    // meant as an answer must not land in the chat.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

bool CTavrenDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && m_core &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod))
        m_core->inputKeyPressed(typingmark::systemMs());
    return QDialog::eventFilter(watched, event);
}

void CTavrenDlg::showContextMenu(const QPoint& position) {
    auto* source = qobject_cast<QWidget*>(sender());
    QMenu* menu = source == m_logBox ? m_logBox->createStandardContextMenu() : new QMenu(this);
    menu->addSeparator();
    menu->addAction(QStringLiteral("バージョン情報 Numora・Chat(&A)..."), this,
                    [this] { showChatAbout(this); });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup((source ? source : this)->mapToGlobal(position));
}

void CTavrenDlg::appendLine(const std::string& line) {
    // Server texts are shown as they are: plain text, never markup.
    QTextCursor cursor(m_logBox->document());
    cursor.movePosition(QTextCursor::End);
    if (m_lineCount++ > 0)
        cursor.insertBlock();
    cursor.insertText(widgets::fromCp932(line));
    m_logBox->setTextCursor(cursor);
    m_logBox->ensureCursorVisible();
}

void CTavrenDlg::removeFirstLines(int count) {
    if (count >= m_lineCount) {
        // The cursor cannot step past the last line to take it too.
        m_logBox->clear();
        m_lineCount = 0;
        return;
    }
    QTextCursor cursor(m_logBox->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, count);
    cursor.removeSelectedText();
    m_lineCount -= count;
    cursor.movePosition(QTextCursor::End);
    m_logBox->setTextCursor(cursor);
    m_logBox->ensureCursorVisible();
}

std::optional<std::string> CTavrenDlg::inputText(std::string* badChar) {
    return text::toCp932(m_input->text().toStdString(), badChar);
}

void CTavrenDlg::clearInput() {
    m_input->clear();
}

void CTavrenDlg::endDialog(bool accepted) {
    done(accepted ? Accepted : Rejected);
}

void CTavrenDlg::done(int result) {
    if (!m_ended) {
        m_ended = true;
        // The frame, as move() places it: what is saved is what comes back.
        const QRect r = frameGeometry();
        m_finalRect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
        m_finalMinimized = isMinimized();
    }
    QDialog::done(result);
}

namespace {

WindowRect rectOf(const QRect& r) {
    return WindowRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// The window's frame size; before it is shown, the frame is not known yet.
QSize frameSizeOf(const QWidget& window) {
    return window.isVisible() ? window.frameGeometry().size() : window.size();
}

}  // namespace

void CTavrenDlg::moveWindow(const WindowRect& rect) {
    // The size is fixed; a saved rectangle of another size only places the
    // window, and one that no screen shows any more is brought onto one.
    std::vector<WindowRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas.push_back(rectOf(primary->availableGeometry()));
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != QGuiApplication::primaryScreen())
            areas.push_back(rectOf(screen->availableGeometry()));
    }
    const QSize size = frameSizeOf(*this);
    const WindowRect placed = ontoScreens(rect.left, rect.top, size.width(), size.height(), areas);
    move(placed.left, placed.top);
}

void CTavrenDlg::placeBeside(const WindowRect& game) {
    const QRect gameRect(QPoint(game.left, game.top), QPoint(game.right - 1, game.bottom - 1));
    QScreen* screen = QGuiApplication::screenAt(gameRect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QSize size = frameSizeOf(*this);
    const WindowRect placed = numora::chat::placeBeside(game, size.width(), size.height(),
                                                        rectOf(screen->availableGeometry()));
    move(placed.left, placed.top);
}

void showChatAbout(QWidget* parent) {
    QDialog box(parent);
    box.setWindowTitle(QStringLiteral("バージョン情報 Numora"));
    box.setFont(widgets::dialogFont(9));
    const DialogUnits units(box.font());
    box.setFixedSize(units.size(170, 50));
    auto* text = new QLabel(QStringLiteral("Numora Ver.1.65"), &box);
    text->setTextFormat(Qt::PlainText);
    text->setGeometry(units.rect(40, 10, 119, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    widgets::setControlId(ok, 1);
    ok->setDefault(true);
    ok->setGeometry(units.rect(113, 29, 50, 14));
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    box.exec();
}

}  // namespace numora::chat
