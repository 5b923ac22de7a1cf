#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What each player missed, read back from answers.csv, and the questions of a
// review race drawn from it. A question is missed when it was answered wrong,
// timed out, or answered right but more than one and a half times slower than
// the player's own median for that operation and level. It stays in the
// player's pool until the player has answered it right, in time, in review
// races on two different days; a miss after such an answer starts the count
// again.
namespace numora::server::review {

// A formula as the game asks it, at the level it was asked at.
struct Item {
    int operandA = 0;
    int operation = 0;  // 0 ＋, 1 －, 2 ×, 3 ÷
    int operandB = 0;
    int level = 1;
    auto operator<=>(const Item&) const = default;
};

enum class Outcome { Right, Wrong, TimeOut };

// One human player's answer, as a row of answers.csv gives it.
struct Answer {
    std::string name;  // UTF-8
    std::string day;   // the game's start day, "YYYY-MM-DD"
    Item item;
    Outcome outcome = Outcome::Right;
    int timeMs = -1;      // -1 for a time-out
    bool review = false;  // the question came from the pool
};

// "37　×　8　＝ ？" (answers.csv's text column, UTF-8) as operands and
// operation; nothing for any other text.
std::optional<Item> parseFormula(std::string_view text, int level);

struct PoolEntry {
    Item item;
    int misses = 0;
};

// Every player's pool, built from the answers in the order of the file.
// Bounded: a player past kMaxPlayers, or an answer past kMaxAnswers, is not
// taken (full() says so), so a huge file costs a fixed amount of memory.
class Pools {
  public:
    static constexpr std::size_t kMaxPlayers = 2000;
    static constexpr std::size_t kMaxAnswers = 400000;

    void add(Answer answer);
    bool full() const { return m_full; }

    // The player's pool, most missed first, then in the order of the items.
    std::vector<PoolEntry> of(const std::string& name) const;
    // Every player with a pool that is not empty, largest first, then by name.
    std::vector<std::pair<std::string, std::size_t>> sizes() const;

  private:
    // Kept for every answer taken: small, so that a pool of many answers
    // stays small too.
    struct Attempt {
        std::uint32_t day;  // the day as a number (dayNumber)
        Outcome outcome;
        int timeMs;
        bool review;
    };
    static std::uint32_t dayNumber(const std::string& day);
    struct ItemHash {
        std::size_t operator()(const Item& item) const;
    };
    struct Player {
        // Looked up for every answer read: hashed, and put in order when
        // the pool is made.
        std::unordered_map<Item, std::vector<Attempt>, ItemHash> items;
        // Right answers' times by operation and level, for the median.
        std::map<std::pair<int, int>, std::vector<int>> rightTimes;
    };

    std::vector<PoolEntry> poolOf(const Player& player) const;

    std::map<std::string, Player> m_players;
    std::size_t m_answers = 0;
    bool m_full = false;
};

// The review questions of one race, at most count: the pools of the players
// at the table taken in turn, so that each player's misses get an equal
// share, and in an order where no two in a row share an operation when the
// pools allow it. A formula in two players' pools is asked once.
std::vector<Item> mix(const std::vector<std::vector<PoolEntry>>& pools, std::size_t count);

}  // namespace numora::server::review
