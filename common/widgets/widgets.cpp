#include "numora/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>

#include "numora/text.h"

namespace numora::widgets {

QString fromCp932(const std::string& text) { return QString::fromStdString(text::toUtf8(text)); }

std::optional<std::string> toCp932(const QString& text) {
    return text::toCp932(text.toStdString());
}

bool installQtTranslation() {
    auto* app = QCoreApplication::instance();
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString standardButtonText(const char* english) {
    // The context of the texts of Qt's standard buttons.
    return QCoreApplication::translate("QPlatformTheme", english);
}

QFont dialogFont(int pointSize) {
    QFont font(QStringLiteral("Noto Sans CJK JP"), pointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont monospaceFont(int pointSize) {
    QFont font(QStringLiteral("Noto Sans Mono CJK JP"), pointSize);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetricsF metrics(font);
    // The classic base units: the average width of the Latin letters, and the height.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_x = metrics.horizontalAdvance(letters) / letters.size() / 4.0;
    m_y = metrics.height() / 8.0;
}

QRect DialogUnits::rect(int x, int y, int width, int height) const {
    return QRect(qRound(x * m_x), qRound(y * m_y), qRound(width * m_x), qRound(height * m_y));
}

QSize DialogUnits::size(int width, int height) const {
    return QSize(qRound(width * m_x), qRound(height * m_y));
}

namespace {

// The width the widget's text needs with its style's margins. A push button's
// size hint has a least width of its own, so its text is measured instead.
int neededWidth(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QString text = button->text();
        text.remove(QLatin1Char('&'));
        const QStyle* style = button->style();
        return button->fontMetrics().horizontalAdvance(text) +
               2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
               2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    }
    return widget->sizeHint().width();
}

}  // namespace

void fitFontToWidth(QWidget* widget, double minPointSize) {
    QFont font = widget->font();
    while (neededWidth(widget) > widget->width() && font.pointSizeF() - 0.5 >= minPointSize) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        widget->setFont(font);
    }
}

void setControlId(QWidget* widget, int id) { widget->setObjectName(QStringLiteral("id%1").arg(id)); }

QWidget* findControl(QWidget* root, int id) {
    const QString name = QStringLiteral("id%1").arg(id);
    if (root->objectName() == name) return root;
    return root->findChild<QWidget*>(name);
}

void WidgetControlView::setEnabled(int id, bool enabled) {
    if (QWidget* w = findControl(m_root, id)) w->setEnabled(enabled);
}

void WidgetControlView::setText(int id, const std::string& text) {
    QWidget* w = findControl(m_root, id);
    const QString value = fromCp932(text);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(value);
    } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->setText(value);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->setPlainText(value);
    } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
        edit->setPlainText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(value);
    }
}

std::string WidgetControlView::text(int id) {
    QWidget* w = findControl(m_root, id);
    QString value;
    if (auto* label = qobject_cast<QLabel*>(w)) value = label->text();
    else if (auto* line = qobject_cast<QLineEdit*>(w)) value = line->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) value = plain->toPlainText();
    else if (auto* edit = qobject_cast<QTextEdit*>(w)) value = edit->toPlainText();
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) value = button->text();
    return toCp932(value).value_or(std::string());
}

void WidgetControlView::setChecked(int id, bool checked) {
    if (auto* button = qobject_cast<QAbstractButton*>(findControl(m_root, id))) {
        button->setChecked(checked);
    }
}

bool WidgetControlView::isChecked(int id) {
    auto* button = qobject_cast<QAbstractButton*>(findControl(m_root, id));
    return button && button->isChecked();
}

namespace {

// Room the title bar takes besides the title: the window's icon and its
// buttons.
constexpr int kTitleBarRoom = 150;

// The desktop shows a box's title in a bar only as wide as the box, and a
// short text makes a narrow box: "Numora（Server)" came out as "Numor…erver)".
// A line of no height in the box's grid holds it wide enough for its title,
// measured a third larger for the bar's bolder and larger face (not in a bold
// face itself: the Japanese font's bold face would cost the box megabytes).
void widenForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 4 / 3);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    const QMargins margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(width - margins.left() - margins.right(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

class ComeForward : public QObject {
  public:
    explicit ComeForward(QWidget* window) : QObject(window) { window->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the program's own showing: a window the desktop maps again (its
        // workspace shown) does not take the keyboard.
        if (event->type() == QEvent::Show && !event->spontaneous()) {
            auto* window = static_cast<QWidget*>(watched);
            window->raise();
            // Asked once the window is on the screen: some platforms drop a
            // request for a window that is not mapped yet.
            QTimer::singleShot(0, window, [window] {
                window->raise();
                window->activateWindow();
            });
        }
        return false;
    }
};

}  // namespace

void comeForwardWhenShown(QWidget* window) {
    static const char* const kComesForward = "numoraComesForward";
    if (window->property(kComesForward).toBool())
        return;
    window->setProperty(kComesForward, true);
    new ComeForward(window);
}

void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
             QWidget* parent) {
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    comeForwardWhenShown(&box);
    widenForTitle(box);
    // The only button is also the one that Escape presses.
    box.setDefaultButton(box.addButton(standardButtonText("OK"), QMessageBox::AcceptRole));
    box.exec();
}

void QtMessageBoxes::info(const std::string& text) {
    showBox(QMessageBox::NoIcon, m_caption, fromCp932(text), m_parent);
}

bool QtMessageBoxes::ask(const std::string& text) {
    // Plain buttons as in showBox: "Yes" the default, "No" for Escape.
    QMessageBox box(QMessageBox::Question, m_caption, fromCp932(text), QMessageBox::NoButton,
                    m_parent);
    box.setTextFormat(Qt::PlainText);
    comeForwardWhenShown(&box);
    widenForTitle(box);
    QPushButton* yes = box.addButton(standardButtonText("&Yes"), QMessageBox::YesRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(box.addButton(standardButtonText("&No"), QMessageBox::NoRole));
    box.exec();
    return box.clickedButton() == yes;
}

bool QtProcesses::startDetached(const std::string& program,
                                const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) list << QString::fromStdString(argument);
    // Started programs inherit the working directory and find their files there.
    return QProcess::startDetached(QString::fromStdString(program), list);
}

bool QtProcesses::openDocument(const std::string& path) {
    return QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).absoluteFilePath()));
}

void showAboutBox(QWidget* parent, const QString& caption) {
    QDialog box(parent);
    comeForwardWhenShown(&box);
    box.setWindowTitle(caption);
    box.setFont(dialogFont());
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(&box);
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    auto* text = new QLabel(QStringLiteral("Numora Version 1.65"), &box);
    text->setTextFormat(Qt::PlainText);
    row->addWidget(icon);
    row->addWidget(text, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(&box);
    buttons->addButton(standardButtonText("OK"), QDialogButtonBox::AcceptRole);  // no icon
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

}  // namespace numora::widgets
