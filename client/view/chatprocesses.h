#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <string>
#include <vector>

#include "numora/platform.h"

class QProcess;

namespace numora::client {

// Starts the chat windows of a game window tied to it: each gets a pipe on its
// standard input and ends when that pipe closes, which happens when endAll() is
// called, when this object goes, or when the program ends in any way at all.
// Documents open as usual.
class ChatProcesses : public QObject, public Processes {
    Q_OBJECT
  public:
    // The variable a tied chat finds in its environment, set to kTieValue.
    static constexpr const char* kTieVariable = "NUMORA_CHAT_TIE";
    static constexpr const char* kTieValue = "stdin";
    // How long the program waits, as it ends, for its chats to save their place.
    static constexpr int kEndWaitMs = 2000;

    ChatProcesses() = default;
    ~ChatProcesses() override;

    bool startDetached(const std::string& program,
                       const std::vector<std::string>& arguments) override;
    bool openDocument(const std::string& path) override;

    // Tells every running chat to end.
    void endAll();
    int running() const { return static_cast<int>(m_running.size()); }

  private:
    std::vector<QProcess*> m_running;
};

}  // namespace numora::client
