#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "serverlog.h"
#include "spectatorweb.h"

namespace numora::server::web {

// The big screen of one server: the view built from what every window hears,
// served on a port of its own. The server's loop only hands the messages
// over; the web thread does the rest.
class SpectatorFeed {
  public:
    explicit SpectatorFeed(WebLimits limits = {});

    // The web port when none is asked for: the one after the game's port.
    static std::optional<int> defaultPort(int gamePort);

    // Where the server keeps its games, for the results pages; before start().
    void setRecords(const std::filesystem::path& results, const std::filesystem::path& answers);

    // Listens on the port (0: any free one) and says in the log where the
    // screen is, or that it could not be opened; the game goes on either way.
    bool start(int webPort, int gamePort, ServerLog& log);
    void stop();
    bool running() const { return m_service.running(); }
    // The port listened on, 0 when not running.
    int port() const { return m_port; }

    // For ServerCoreConfig::everyWindowHears.
    void hear(const std::string& code, const std::string& payload, bool toGameWindows,
              bool toChatWindows) {
        m_service.hear(code, payload, toGameWindows, toChatWindows);
    }

  private:
    SpectatorService m_service;
    int m_port = 0;
};

}  // namespace numora::server::web
