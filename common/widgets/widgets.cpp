#include "numora/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "numora/text.h"

namespace numora::widgets {

QString fromCp932(const std::string& text) { return QString::fromStdString(text::toUtf8(text)); }

std::optional<std::string> toCp932(const QString& text) {
    return text::toCp932(text.toStdString());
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

void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
             QWidget* parent) {
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // The only button is also the one that Escape presses.
    box.setDefaultButton(box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole));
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
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(box.addButton(QStringLiteral("&No"), QMessageBox::NoRole));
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
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);  // no icon
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    box.exec();
}

}  // namespace numora::widgets
