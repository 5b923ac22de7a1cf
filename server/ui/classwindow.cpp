/*
 * Shows the merged log of a class and sends the operator's commands to one ClassOperator. Log
 * lines may come from other threads, so they go through PostedLogView objects, which queue the
 * text to the thread of the log box. Buttons and the command line both end in run(), which hands
 * the text to the operator and then drains the shared said stream into the log. Until setOperator
 * has been called, run() does nothing. m_ended is shared by run() and reject(), so that the class
 * is ended once, whichever way it comes.
 */
#include "classwindow.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "headless.h"
#include "numora/text.h"
#include "numora/widgets.h"
#include "tavrendlg.h"

namespace numora::server {

namespace {

// Log lines from any thread, shown by the window's thread.
class PostedLogView : public LogView {
  public:
    // The prefix tells apart the tables that write into the one box.
    PostedLogView(QPlainTextEdit* box, QString prefix) : m_box(box), m_prefix(std::move(prefix)) {}
    void appendLine(const std::string& line) override {
        // The text is built on the calling thread, so the queued call carries its own copy and
        // does not depend on line any more.
        const QString text = m_prefix + QString::fromStdString(logLineForDisplay(line));
        QMetaObject::invokeMethod(
            m_box,
            [box = m_box, text] {
                // The box may be destroyed between posting and running, so the pointer is tested
                // here, on the box's own thread.
                if (box)
                    box->appendPlainText(text);
            },
            Qt::QueuedConnection);
    }
    // Nothing to do here: setMaximumBlockCount makes the shared box drop its oldest lines itself.
    void removeFirstLines(int) override {}

  private:
    QPointer<QPlainTextEdit> m_box;
    QString m_prefix;
};

}  // namespace

ClassWindow::ClassWindow(int tables, QWidget* parent) : QDialog(parent) {
    setWindowTitle(
        CTavrenDlg::caption() + QStringLiteral(" - ") +
        QString::fromStdString(text::toUtf8(text::format(SJ("クラス %d卓").c_str(), tables))));
    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(ServerLog::kMaxLines);
    m_command = new QLineEdit(this);
    m_command->setPlaceholderText(QStringLiteral("table 2 force / say ... / players / help"));
    auto* start = new QPushButton(QString::fromStdString(text::toUtf8(SJ("ゲームスタート"))), this);
    auto* force = new QPushButton(QString::fromStdString(text::toUtf8(SJ("強制進行"))), this);
    auto* end = new QPushButton(QString::fromStdString(text::toUtf8(SJ("ゲームの終了"))), this);
    start->setObjectName(QStringLiteral("start"));
    force->setObjectName(QStringLiteral("force"));
    end->setObjectName(QStringLiteral("end"));
    // Return in the command line runs its command and nothing else: no
    // button is the dialog's default.
    for (QPushButton* b : {start, force, end})
        b->setAutoDefault(false);
    m_ownBoxes = std::make_unique<widgets::QtMessageBoxes>(this, CTavrenDlg::caption());
    m_boxes = m_ownBoxes.get();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(start);
    buttons->addWidget(force);
    buttons->addStretch();
    buttons->addWidget(end);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_log, 1);
    layout->addWidget(m_command);
    layout->addLayout(buttons);
    resize(720, 520);
    connect(start, &QPushButton::clicked, this, [this] { run("start"); });
    connect(force, &QPushButton::clicked, this, [this] { run("force"); });
    connect(end, &QPushButton::clicked, this, [this] {
        if (endAsked())
            run("end");
    });
    connect(m_command, &QLineEdit::returnPressed, this, [this] {
        const std::string line = m_command->text().toStdString();
        m_command->clear();
        run(line);
    });
    // Entry 0 is the front's view and has no prefix. With tables = 2 the list holds three views,
    // the last two marked "[1] " and "[2] ".
    m_views.push_back(std::make_unique<PostedLogView>(m_log, QString()));
    for (int i = 0; i < tables; ++i)
        m_views.push_back(
            std::make_unique<PostedLogView>(m_log, QStringLiteral("[%1] ").arg(i + 1)));
}

ClassWindow::~ClassWindow() = default;

// Starts at 1 to leave out the front's view, so element 0 of the result is table 1. The window
// keeps ownership, and the pointers must not outlive it.
std::vector<LogView*> ClassWindow::tableViews() {
    std::vector<LogView*> views;
    for (std::size_t i = 1; i < m_views.size(); ++i)
        views.push_back(m_views[i].get());
    return views;
}

void ClassWindow::say(const std::string& line) {
    m_views.front()->appendLine(line);
}

// Both objects stay the caller's and have to live as long as commands can be run.
void ClassWindow::setOperator(ClassOperator& op, std::ostringstream& said) {
    m_op = &op;
    m_said = &said;
}

void ClassWindow::showLine(const QString& line) {
    m_log->appendPlainText(line);
}

void ClassWindow::run(const std::string& command) {
    if (!m_op || m_ended)
        return;
    showLine(QStringLiteral("> ") + QString::fromStdString(command));
    // The operator writes its answer into the stream behind m_said while the command runs, so the
    // answer is read after the call.
    const bool ends = m_op->command(command);
    std::istringstream lines(m_said->str());
    for (std::string line; std::getline(lines, line);)
        showLine(QString::fromStdString(line));
    // Emptied after reading, or the next command would show this answer again.
    m_said->str("");
    if (ends) {
        // Set before closing, so that later commands are ignored and endAsked() asks nothing more.
        m_ended = true;
        // The base version is called on purpose: our own reject() is for closing by hand, with its
        // question and endNow().
        QDialog::reject();
    }
}

bool ClassWindow::endAsked() {
    // The order matters: the box opens only while there is an operator with a class still to end.
    return m_ended || !m_op || m_boxes->ask(SJ("ゲームを完全に終了しますか？"));
}

void ClassWindow::reject() {
    // The close box (and Esc) ends the class as "end" does, once asked.
    if (!endAsked())
        return;
    if (!m_ended && m_op) {
        // Marked before endNow(), so that a command or a second close arriving meanwhile finds the
        // class already ended.
        m_ended = true;
        m_op->endNow();
    }
    QDialog::reject();
}

}  // namespace numora::server
