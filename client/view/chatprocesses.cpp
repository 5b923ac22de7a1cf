#include "chatprocesses.h"

#include <QProcess>
#include <algorithm>

#include "numora/widgets.h"

namespace numora::client {

ChatProcesses::~ChatProcesses() {
    endAll();
    // A chat that ends on its own saves its window's place; one that does not
    // in time is stopped with its QProcess.
    for (QProcess* process : m_running) {
        process->disconnect(this);
        process->waitForFinished(kEndWaitMs);
    }
}

bool ChatProcesses::startDetached(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    auto* process = new QProcess(this);
    // What the chat prints goes where the game window's own output goes; its
    // input is the pipe that ties it to this program.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kTieVariable), QString::fromLatin1(kTieValue));
    process->setProcessEnvironment(environment);
    connect(process, &QProcess::finished, this, [this, process] {
        m_running.erase(std::remove(m_running.begin(), m_running.end(), process), m_running.end());
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart)
            return;
        m_running.erase(std::remove(m_running.begin(), m_running.end(), process), m_running.end());
        process->deleteLater();
    });
    m_running.push_back(process);
    process->start(QString::fromStdString(program), list);
    return true;
}

bool ChatProcesses::openDocument(const std::string& path) {
    return widgets::QtProcesses().openDocument(path);
}

void ChatProcesses::endAll() {
    for (QProcess* process : m_running)
        process->closeWriteChannel();
}

}  // namespace numora::client
