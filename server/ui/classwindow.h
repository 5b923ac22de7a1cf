#pragma once

#include <QDialog>
#include <memory>
#include <sstream>
#include <vector>

#include "classoperator.h"
#include "serverlog.h"

class QLineEdit;
class QPlainTextEdit;

namespace numora::server {

// The window of a class (numora_s --tables N): the log of the front and of
// every table, the start button, force and end for every table, and a command
// line that takes the headless commands ("table 3 force", "say ...").
class ClassWindow : public QDialog {
    Q_OBJECT
  public:
    explicit ClassWindow(int tables, QWidget* parent = nullptr);
    ~ClassWindow() override;

    // Log views safe to write from any thread: the front's and each table's.
    LogView& frontView() { return *m_views.front(); }
    std::vector<LogView*> tableViews();
    // A line for the operator from any thread (CP932).
    void say(const std::string& line);

    // The commands go to op; what it says shows in the log.
    void setOperator(ClassOperator& op, std::ostringstream& said);
    // Where the window asks before it ends every table (its own boxes when not set).
    void setBoxes(MessageBoxes& boxes) { m_boxes = &boxes; }

  protected:
    void reject() override;

  private:
    void run(const std::string& command);
    void showLine(const QString& line);
    // The end button and the close box end every table's game: asked first,
    // as a game's end is, so that a slip of the hand ends no class.
    bool endAsked();

    QPlainTextEdit* m_log = nullptr;
    QLineEdit* m_command = nullptr;
    std::vector<std::unique_ptr<LogView>> m_views;
    ClassOperator* m_op = nullptr;
    std::ostringstream* m_said = nullptr;
    std::unique_ptr<MessageBoxes> m_ownBoxes;
    MessageBoxes* m_boxes = nullptr;
    bool m_ended = false;
};

}  // namespace numora::server
