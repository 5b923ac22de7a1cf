#pragma once

#include <string>
#include <string_view>

#include "records.h"

// The words and forms of the results pages.
namespace numora::server::web::records {

using namespace numora::server::records;

// What a page says of a problem with one of the files.
std::string problemSentence(const FileProblem& problem);

// "2026-12-15T22:30:14+09:00" as "2026-12-15 22:30".
std::string shortStamp(std::string_view stamp);
// ... as "2026-12-15 22:30:14".
std::string longStamp(std::string_view stamp);

// Seconds with two decimals and the unit: "2.00秒".
std::string seconds(long long ms);
// The mean time of the right answers, or a dash without one.
std::string meanText(const Tally& tally);

}  // namespace numora::server::web::records
