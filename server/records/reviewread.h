#pragma once

#include <optional>
#include <set>
#include <string>

#include "records.h"
#include "reviewpool.h"

// The review pools read from answers.csv, in small pieces and bounded as the
// results pages read it.
namespace numora::server::records {

// The pools of the human players in answers.csv; of the named ones only, when
// names is given (UTF-8). What is wrong with the file goes to notes; a file
// that cannot be read gives empty pools.
// A row of answers.csv as the pools take it; nothing for a CPU player's
// answer or a question that is no formula of the game.
std::optional<review::Answer> reviewAnswer(const Answer& answer);

review::Pools readPools(const Paths& files, const Limits& limits, FileNotes& notes,
                        const std::set<std::string>* names = nullptr);

}  // namespace numora::server::records
