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

    // A class of several tables (1..ClassView::kMaxTables; 1, the default,
    // is one game): "/" then shows every table at a glance and the class
    // ranking, "/table/K" table K as a game's screen. Before start() and
    // before anything is heard.
    void setTableCount(int tables) { m_service.setTableCount(tables); }
    int tableCount() const { return m_service.tableCount(); }

    // For ServerCoreConfig::everyWindowHears: what every window of a game is
    // told, or of table 1..tableCount() of a class. Any thread.
    void hear(const std::string& code, const std::string& payload, bool toGameWindows,
              bool toChatWindows) {
        m_service.hear(1, code, payload, toGameWindows, toChatWindows);
    }
    void hear(int table, const std::string& code, const std::string& payload, bool toGameWindows,
              bool toChatWindows) {
        m_service.hear(table, code, payload, toGameWindows, toChatWindows);
    }

  private:
    SpectatorService m_service;
    int m_port = 0;
};

}  // namespace numora::server::web
