#include "reviewread.h"

#include "rows.h"

namespace numora::server::records {

review::Pools readPools(const Paths& files, const Limits& limits, FileNotes& notes,
                        const std::set<std::string>* names) {
    review::Pools pools;
    AnswerRows rows(files, limits, notes);
    Answer answer;
    auto wanted = [&](std::string_view, const std::string_view* name) {
        return !name || !names || names->contains(std::string(*name));
    };
    while (rows.next(answer, wanted)) {
        if (answer.cpu)
            continue;
        const std::optional<review::Item> item =
            review::parseFormula(answer.question, answer.level);
        if (!item)
            continue;
        const review::Outcome outcome = answer.outcome == Answer::Right ? review::Outcome::Right
                                        : answer.outcome == Answer::Wrong
                                            ? review::Outcome::Wrong
                                            : review::Outcome::TimeOut;
        pools.add({std::move(answer.name), answer.game.substr(0, 10), *item, outcome,
                   outcome == review::Outcome::TimeOut ? -1 : static_cast<int>(answer.timeMs),
                   answer.review});
        if (pools.full())
            break;
    }
    return pools;
}

}  // namespace numora::server::records
