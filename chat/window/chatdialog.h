#pragma once

#include <QDialog>

#include "numora/chat/chatcore.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace numora::chat {

// The chat window: the log box, the input line and the send button, laid out
// from the dialog template. Every rule lives in ChatCore; this only draws and
// forwards.
class CTavrenDlg : public QDialog, public ChatView {
    Q_OBJECT
  public:
    explicit CTavrenDlg(QWidget* parent = nullptr);

    void setCore(ChatCore* core) { m_core = core; }

    void appendLine(const std::string& line) override;
    void removeFirstLines(int count) override;
    std::optional<std::string> inputText(std::string* badChar) override;
    void clearInput() override;
    void endDialog(bool accepted) override;
    void moveWindow(const WindowRect& rect) override;
    void placeBeside(const WindowRect& game) override;

    // Whether the dialog was ended before its loop ran, and how it looked when it ended.
    bool hasEnded() const { return m_ended; }
    WindowRect finalRect() const { return m_finalRect; }
    bool endedMinimized() const { return m_finalMinimized; }

    void done(int result) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void showContextMenu(const QPoint& position);

    ChatCore* m_core = nullptr;
    QPlainTextEdit* m_logBox;
    QLineEdit* m_input;
    QPushButton* m_send;
    int m_lineCount = 0;
    bool m_ended = false;
    WindowRect m_finalRect;
    bool m_finalMinimized = false;
};

// The about box: "Numora Ver.1.65" and OK.
void showChatAbout(QWidget* parent);

}  // namespace numora::chat
