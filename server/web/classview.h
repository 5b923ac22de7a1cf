#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "spectator.h"

// The big screen of a class: several tables in one server, each a whole game
// with its own view, and what the room sees of all of them at once. Every
// table's view is built from what that table's windows are told, as a single
// game's is; the class's view is built from the tables' views alone, so it
// shows nothing a player could not know at that moment either.
namespace numora::spectator {

// One human player in the class ranking.
struct ClassRank {
    int rank = 0;      // 1.., players with the same score share it
    int table = 0;     // 1..
    int slot = 0;      // 0..3
    std::string name;  // CP932
    int score = 0;
};

class ClassView {
  public:
    static constexpr int kMaxTables = 10;

    // tables: 1..kMaxTables (clamped).
    ClassView(Clock& clock, int tables);

    int tableCount() const { return static_cast<int>(m_tables.size()); }
    // Where players connect, for every table's view and the class's.
    void setAddress(const std::string& address, int gamePort);

    // One message of table 1..tableCount(), as SpectatorState::onMessage.
    // True when that table's screen changes; false for a table that is not there.
    bool onMessage(int table, const std::string& code, const std::string& payload,
                   bool toGameWindows, bool toChatWindows);

    // Table 1..tableCount().
    const SpectatorState& table(int table) const { return *m_tables[table - 1]; }

    // A table takes part in the race once its game has begun (its players
    // are asked to be ready); a table nobody sat at stays out.
    static bool racing(const SpectatorState& table);
    // Every racing table shows its results, and at least one table raced.
    bool over() const;
    // Every human player of the racing tables by final score, best first
    // (ties in table and place order); empty until over().
    std::vector<ClassRank> ranking() const;

    // The class at a glance as a JSON object (UTF-8): each table's places,
    // scores, question number and phase, and the ranking once over().
    std::string snapshot() const;
    // The soonest any table's screen changes by itself (see SpectatorState::changeIn).
    std::optional<std::uint32_t> changeIn() const;

  private:
    std::vector<std::unique_ptr<SpectatorState>> m_tables;
    std::string m_address = "127.0.0.1";
    int m_gamePort = 0;
};

}  // namespace numora::spectator
