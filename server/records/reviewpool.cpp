/*
 * Files answers by player and item, works out which items still need review, and mixes several
 * players' pools into one list of questions. Pools::add only stores; medians, misses and the order
 * of a pool are worked out anew from the stored attempts at each call of of() or sizes(). Answers
 * must be added oldest first, because a later miss cancels earlier right answers. mix() draws in
 * rounds through Round, carrying the taken items and the last operation from one round to the
 * next.
 */
#include "reviewpool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace numora::server::review {

namespace {

constexpr std::string_view kGap = "\u3000";
constexpr std::array<std::string_view, 4> kSymbols = {"\uFF0B", "\uFF0D", "\u00D7", "\u00F7"};
constexpr double kSlowFactor = 1.5;

// A whole number of at most eight digits at the front of text, which it eats.
std::optional<int> takeNumber(std::string_view& text) {
    std::size_t digits = 0;
    // The count may reach nine, one more than allowed, so that a longer number is refused below
    // instead of being cut to its first eight digits.
    while (digits < text.size() && digits <= 8 && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == 0 || digits > 8)
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data(), text.data() + digits, value);
    text.remove_prefix(digits);
    return value;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Sorts its own copy, so the stored times keep their order. The list must not be empty; poolOf
// passes only lists that add() made by pushing a time. Times of 800, 1000, 1200 and 2000 give
// (1000 + 1200) / 2.0 = 1100.
double median(std::vector<int> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
}

}  // namespace

std::optional<Item> parseFormula(std::string_view text, int level) {
    Item item;
    item.level = level;
    const std::optional<int> a = takeNumber(text);
    if (!a || !takePrefix(text, kGap))
        return std::nullopt;
    // takePrefix eats the symbol it matches and leaves text alone otherwise, so the search stops
    // with text just past the symbol. The index found is the operation, 2 for ×.
    const auto symbol = std::find_if(kSymbols.begin(), kSymbols.end(),
                                     [&](std::string_view s) { return takePrefix(text, s); });
    if (symbol == kSymbols.end() || !takePrefix(text, kGap))
        return std::nullopt;
    const std::optional<int> b = takeNumber(text);
    if (!b || !takePrefix(text, kGap) || !text.starts_with("\uFF1D"))
        return std::nullopt;
    item.operandA = *a;
    item.operation = static_cast<int>(symbol - kSymbols.begin());
    item.operandB = *b;
    return item;
}

void Pools::add(Answer answer) {
    // A player already known is still taken once kMaxPlayers is reached. m_full is set only when
    // an answer is refused, so exactly kMaxAnswers answers do not count as full.
    if (m_answers >= kMaxAnswers ||
        (m_players.size() >= kMaxPlayers && !m_players.contains(answer.name))) {
        m_full = true;
        return;
    }
    ++m_answers;
    Player& player = m_players[answer.name];
    if (answer.outcome == Outcome::Right && answer.timeMs >= 0)
        player.rightTimes[{answer.item.operation, answer.item.level}].push_back(answer.timeMs);
    player.items[answer.item].push_back(
        {dayNumber(answer.day), answer.outcome, answer.timeMs, answer.review});
}

std::size_t Pools::ItemHash::operator()(const Item& item) const {
    std::uint64_t h = static_cast<std::uint32_t>(item.operandA);
    h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(item.operandB);
    h = h * 0x9E3779B97F4A7C15ull +
        (static_cast<std::uint32_t>(item.operation) << 8 | static_cast<std::uint32_t>(item.level));
    return static_cast<std::size_t>(h ^ (h >> 29));
}

// "YYYY-MM-DD" as YYYYMMDD; any other text (no day of a row the reader
// takes) by its hash, above every such number.
std::uint32_t Pools::dayNumber(const std::string& day) {
    std::uint32_t number = 0;
    bool date = day.size() == 10 && day[4] == '-' && day[7] == '-';
    for (std::size_t i = 0; date && i < day.size(); ++i) {
        if (i == 4 || i == 7)
            continue;
        date = day[i] >= '0' && day[i] <= '9';
        number = number * 10 + static_cast<std::uint32_t>(day[i] - '0');
    }
    if (date)
        return number;
    return 0x80000000u | static_cast<std::uint32_t>(std::hash<std::string>{}(day));
}

std::vector<PoolEntry> Pools::poolOf(const Player& player) const {
    std::map<std::pair<int, int>, double> medians;
    for (const auto& [key, times] : player.rightTimes)
        medians[key] = median(times);
    std::vector<PoolEntry> pool;
    for (const auto& [item, attempts] : player.items) {
        // The median covers the player's whole history, so a later answer can change whether an
        // earlier one counts as slow. With a median of 1100 the limit is 1650, and a time of
        // exactly 1650 is still in time.
        const double slowAfter = kSlowFactor * medians[{item.operation, item.level}];
        int misses = 0;
        // The days of review races answered right, in time, since the last miss.
        std::set<std::uint32_t> daysRight;
        for (const Attempt& a : attempts) {
            const bool slow = a.outcome == Outcome::Right && a.timeMs > slowAfter;
            if (a.outcome != Outcome::Right || slow) {
                ++misses;
                daysRight.clear();
            } else if (a.review) {
                // Being a set, it counts two right answers on one day once. Right answers outside
                // review races neither add a day nor clear the days.
                daysRight.insert(a.day);
            }
        }
        // misses is not reset by good days, so an item that leaves the pool and is missed again
        // comes back with its old misses included.
        if (misses > 0 && daysRight.size() < 2)
            pool.push_back({item, misses});
    }
    // The hash map gives no fixed order; comparing the items when misses are equal makes the
    // result repeatable.
    std::sort(pool.begin(), pool.end(), [](const PoolEntry& x, const PoolEntry& y) {
        return x.misses != y.misses ? x.misses > y.misses : x.item < y.item;
    });
    return pool;
}

std::vector<PoolEntry> Pools::of(const std::string& name) const {
    const auto found = m_players.find(name);
    return found == m_players.end() ? std::vector<PoolEntry>{} : poolOf(found->second);
}

std::vector<std::pair<std::string, std::size_t>> Pools::sizes() const {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& [name, player] : m_players) {
        const std::size_t size = poolOf(player).size();
        if (size > 0)
            out.emplace_back(name, size);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    return out;
}

namespace {

// The questions of one round, one from each due player, in the players' order
// that puts the fewest two of an operation side by side (a table has four
// players at most, so every order is tried; the first best one is taken).
class Round {
  public:
    Round(const std::vector<std::vector<PoolEntry>>& pools, const std::set<Item>& taken)
        : m_pools(pools), m_taken(taken) {}

    // due must be in ascending order, as mix() builds it, for next_permutation to reach all the
    // orders. The search ends at the first order without a clash. With more than six players only
    // the given order is tried, as six already make 720.
    std::vector<Item> best(std::vector<std::size_t> due, int lastOperation) const {
        std::vector<Item> best;
        int fewest = -1;
        do {
            int clashes = 0;
            std::vector<Item> round = play(due, lastOperation, clashes);
            if (fewest < 0 || clashes < fewest) {
                fewest = clashes;
                best = std::move(round);
            }
        } while (fewest > 0 && due.size() <= 6 && std::next_permutation(due.begin(), due.end()));
        return best;
    }

  private:
    std::vector<Item> play(const std::vector<std::size_t>& order, int lastOperation,
                           int& clashes) const {
        std::set<Item> taken = m_taken;
        std::vector<Item> round;
        for (std::size_t p : order) {
            const Item* item = first(p, taken, lastOperation);
            if (!item) {
                // No item has operation -1, so this second try takes the first untaken item even
                // if it repeats the last operation, and counts that as a clash.
                item = first(p, taken, -1);
                if (!item)
                    continue;  // its last one was taken by another player this round
                ++clashes;
            }
            round.push_back(*item);
            taken.insert(*item);
            lastOperation = item->operation;
        }
        return round;
    }

    const Item* first(std::size_t p, const std::set<Item>& taken, int notOperation) const {
        for (const PoolEntry& e : m_pools[p])
            if (!taken.contains(e.item) && e.item.operation != notOperation)
                return &e.item;
        return nullptr;
    }

    const std::vector<std::vector<PoolEntry>>& m_pools;
    const std::set<Item>& m_taken;
};

}  // namespace

std::vector<Item> mix(const std::vector<std::vector<PoolEntry>>& pools, std::size_t count) {
    std::vector<Item> out;
    std::set<Item> taken;
    int lastOperation = -1;
    while (out.size() < count) {
        std::vector<std::size_t> due;
        for (std::size_t p = 0; p < pools.size(); ++p) {
            if (std::any_of(pools[p].begin(), pools[p].end(),
                            [&](const PoolEntry& e) { return !taken.contains(e.item); }))
                due.push_back(p);
        }
        // Past this check a round yields at least one item, since the first player in an order
        // still has an untaken one. That is what makes the loop end.
        if (due.empty())
            break;
        // best() returns a vector of its own, so adding to taken inside the loop does not disturb
        // the round being read.
        for (const Item& item : Round(pools, taken).best(due, lastOperation)) {
            if (out.size() == count)
                break;
            out.push_back(item);
            taken.insert(item);
            lastOperation = item.operation;
        }
    }
    return out;
}

}  // namespace numora::server::review
