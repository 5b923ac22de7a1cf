/*
 * Turns the rows of the answers file into review pools and cuts one page from the list of players
 * who have something to review. AnswerRows gives the rows one at a time, reviewAnswer converts or
 * drops each, and Pools collects them in file order, which its count of good days relies on.
 */
#include "reviewread.h"

#include "held.h"
#include "rows.h"

namespace numora::server::records {

std::optional<review::Answer> reviewAnswer(const Answer& answer) {
    if (answer.cpu)
        return std::nullopt;
    const std::optional<review::Item> item = review::parseFormula(answer.question, answer.level);
    if (!item)
        return std::nullopt;
    const review::Outcome outcome = answer.outcome == Answer::Right   ? review::Outcome::Right
                                    : answer.outcome == Answer::Wrong ? review::Outcome::Wrong
                                                                      : review::Outcome::TimeOut;
    return review::Answer{
        answer.name,
        answer.game.substr(0, 10),
        *item,
        outcome,
        outcome == review::Outcome::TimeOut ? -1 : static_cast<int>(answer.timeMs),
        answer.review};
}

review::Pools readPools(const Paths& files, const Limits& limits, FileNotes& notes,
                        const std::set<std::string>* names) {
    review::Pools pools;
    AnswerRows rows(files, limits, notes);
    Answer answer;
    // The first call comes with the game alone and must say yes, since the choice here rests on
    // the name.
    auto wanted = [&](std::string_view, const std::string_view* name) {
        return !name || !names || names->contains(std::string(*name));
    };
    while (rows.next(answer, wanted)) {
        std::optional<review::Answer> taken = reviewAnswer(answer);
        if (!taken)
            continue;
        pools.add(std::move(*taken));
        // Once an answer is refused the pools are incomplete, so reading on is pointless;
        // reviewList shows this as partial.
        if (pools.full())
            break;
    }
    return pools;
}

ReviewList reviewList(const Paths& files, const Limits& limits, int page, int perPage) {
    ReviewList list;
    const review::Pools pools = readPools(files, limits, list.notes);
    list.partial = pools.full();
    std::vector<std::pair<std::string, std::size_t>> sizes = pools.sizes();
    list.total = sizes.size();
    list.page = page;
    pageOf(list.total, perPage, list.page, list.pages);
    const auto [from, to] = pageRange(sizes.size(), list.page, perPage);
    // The names are moved out of sizes, so its size has to be used before this, as above.
    list.players.assign(std::make_move_iterator(sizes.begin() + static_cast<std::ptrdiff_t>(from)),
                        std::make_move_iterator(sizes.begin() + static_cast<std::ptrdiff_t>(to)));
    return list;
}

}  // namespace numora::server::records
