#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The class race: many tables of four in one server, every table asked the
// same questions, and one ranking of every pupil when the last table is done.
// Plain values and rules here; the front that routes the connections to the
// tables uses them on its own thread only.
namespace numora::server::classrace {

inline constexpr int kMaxTables = 10;
inline constexpr int kPlaces = 4;
// A roster file larger than this is refused rather than read.
inline constexpr std::size_t kMaxRosterBytes = 256 * 1024;
inline constexpr std::size_t kMaxRosterRows = 1000;
// The ranking sent to everybody names this many places (ties may add more).
inline constexpr int kTopPlaces = 10;

// The roster: a UTF-8 CSV of "name,table" rows (tables counted from 1), an
// optional header row "name,table" and byte-order mark. Names become CP932;
// the map gives tables counted from 0. Nothing, with the line and the reason
// in *why, for a row that cannot be used.
std::optional<std::map<std::string, int>> parseRoster(std::string_view utf8, int tables,
                                                      std::string* why);

// Where each pupil sits, as the front has seated them: by name (CP932) the
// table, and the machine the pupil came from. The tables' own registries keep
// the places; this keeps the count of each table's taken places, so the front
// can seat a newcomer without asking the tables.
class Seating {
  public:
    Seating(int tables, std::map<std::string, int> roster = {});

    int tables() const { return static_cast<int>(m_taken.size()); }
    // The table a game window registering under name from address goes to:
    // its own table when the pupil sits (or sat) at one and it has a place,
    // else the roster's table when that has a place, else the lowest table
    // with a free place; -1 when the class is full.
    int tableFor(const std::string& name, const std::string& address) const;
    // The table the name sits at now, or -1.
    int seatedAt(const std::string& name) const;
    // A pupil took a place at the table.
    void seat(const std::string& name, const std::string& address, int table);
    // The pupil's place is free again; the pupil's table is remembered for a
    // return from the same machine.
    void release(const std::string& name);
    // CPU players took `count` places of the table.
    void addCpus(int table, int count) { m_taken[table] += count; }
    // A CPU player's place is free again.
    void releaseCpu(int table);
    int taken(int table) const { return m_taken[table]; }
    int pupils(int table) const;
    int freePlaces() const;

  private:
    struct Pupil {
        int table = -1;
        std::string address;
        bool seated = false;
    };
    bool hasPlace(int table) const {
        return table >= 0 && table < tables() && m_taken[table] < kPlaces;
    }

    std::map<std::string, int> m_roster;
    std::map<std::string, Pupil> m_pupils;
    std::vector<int> m_taken;
};

// One human player of a finished table.
struct Finisher {
    std::string name;  // CP932
    int table = 0;     // from 0
    int slot = 0;
    int score = 0;
};

// A finisher with the place it took in the class: ties share the rank (1, 2,
// 2, 4), by final score, the highest first; equal scores keep table and slot order.
struct Ranked {
    Finisher player;
    int rank = 0;
};
std::vector<Ranked> rankClass(std::vector<Finisher> players);

// The chat message (CP932, without its "M:") that a chat window gets once the
// class ranking is known: the player's own place first when name is one of
// the ranked, then the top places for everybody.
std::string rankingMessage(const std::vector<Ranked>& ranking, const std::string& name);

}  // namespace numora::server::classrace
