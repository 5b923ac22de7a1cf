#pragma once

#include <QFont>
#include <QMessageBox>
#include <QRect>
#include <QString>
#include <optional>
#include <vector>
#include <string>

#include "numora/platform.h"

class QWidget;
class QDialog;

// What the four programs' thin Qt views share.
namespace numora::widgets {

// CP932 bytes to a QString for showing (always as plain text), and back.
QString fromCp932(const std::string& text);
// Nothing when the text has a character outside CP932.
std::optional<std::string> toCp932(const QString& text);

// Qt's own texts (the standard buttons, the file dialog) in Japanese, as every
// text of the programs is, whatever the user's locale: installs Qt's Japanese
// translation on the application. False when it is not installed on the
// system; Qt's texts then stay English.
bool installQtTranslation();

// A standard button's text ("OK", "&Yes", "&No"), translated as Qt's own
// buttons are, for the plain buttons that stand in for them.
QString standardButtonText(const char* english);

// The dialog font: "MS UI Gothic" and "MS Shell Dlg" are Noto Sans CJK JP here.
QFont dialogFont(int pointSize = 9);
// "ＭＳ ゴシック" is Noto Sans Mono CJK JP: the judge lines need a monospaced font.
QFont monospaceFont(int pointSize = 9);

// Converts a template rectangle in dialog units to pixels with the font's
// metrics (x unit = average character width / 4, y unit = height / 8).
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    QRect rect(int x, int y, int width, int height) const;
    QSize size(int width, int height) const;

private:
    double m_x;
    double m_y;
};

// A template's control was sized for a narrower face than ours: when the
// widget's text with its style's margins would not fit its width, its font is
// made smaller, half a point at a time, down to minPointSize.
void fitFontToWidth(QWidget* widget, double minPointSize = 6.0);

// Gives a widget the id of its control ("id1012") so that tests and tools find it.
void setControlId(QWidget* widget, int id);
QWidget* findControl(QWidget* root, int id);

// ControlView over a dialog's widgets, found by their control ids. Knows edits,
// labels, buttons and check boxes; texts are shown as plain text.
class WidgetControlView : public ControlView {
public:
    explicit WidgetControlView(QWidget* root) : m_root(root) {}
    void setEnabled(int id, bool enabled) override;
    void setText(int id, const std::string& text) override;
    std::string text(int id) override;
    void setChecked(int id, bool checked) override;
    bool isChecked(int id) override;

private:
    QWidget* m_root;
};

// Raises the window and gives it the keyboard every time it is shown. A box
// or dialog opened while another program's window is in front (the server
// started from the launcher, the launcher's box once the server is up) would
// otherwise open behind that window, and a modal one would then block its
// program unseen.
void comeForwardWhenShown(QWidget* window);

// A modal box of plain text with one "OK" button. Its buttons carry no
// icons. Qt's standard buttons would, on an X desktop, and would load the
// icon theme and the image plug-ins for them: some ten milliseconds more
// before a box shown at start-up appears.
void showBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
             QWidget* parent = nullptr);

// Real message boxes: modal, with the program's caption; socket events and
// timers go on while one is open (the nested loop runs them).
class QtMessageBoxes : public MessageBoxes {
public:
    QtMessageBoxes(QWidget* parent, QString caption) : m_parent(parent), m_caption(std::move(caption)) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    void info(const std::string& text) override;
    bool ask(const std::string& text) override;

private:
    QWidget* m_parent;
    QString m_caption;
};

class QtProcesses : public Processes {
public:
    bool startDetached(const std::string& program,
                       const std::vector<std::string>& arguments) override;
    bool openDocument(const std::string& path) override;
};

// The about box: the program's icon, "Numora Version 1.65" and OK.
void showAboutBox(QWidget* parent, const QString& caption);

}  // namespace numora::widgets
