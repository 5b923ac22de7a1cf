/*
 * Builds the Japanese wording the results pages show for file problems, time stamps, durations and
 * mean times. The functions only put text together from their arguments and keep no state.
 */
#include "recordtexts.h"

namespace numora::server::web::records {

namespace {

// Rounds up to whole MB, so a file one byte over a 1 MB limit reads 2 MB against 1 MB instead of
// looking equal to it.
std::string sizeText(std::uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

}  // namespace

std::string problemSentence(const FileProblem& p) {
    const std::string what = p.file == FileProblem::File::Results ? "結果ファイル" : "解答ファイル";
    switch (p.kind) {
        case FileProblem::Kind::TooLarge:
            return what + "（" + p.fileName + "）は大きすぎるので読みませんでした（" +
                   sizeText(p.size) + "、読むのは " + sizeText(p.limit) + " まで）。";
        case FileProblem::Kind::Unreadable:
            return what + "（" + p.fileName + "）を読めませんでした。";
        case FileProblem::Kind::ForeignHeader:
            return what + "（" + p.fileName +
                   "）の1行目がこのサーバーの書く見出しではないので読みませんでした。";
        case FileProblem::Kind::DamagedRows:
            return what + "の壊れた行を " + std::to_string(p.rows) + " 行飛ばしました。";
    }
    return what;
}

std::string shortStamp(std::string_view stamp) {
    // Cut by position: the T at index 10 is skipped, and a stamp that is too short comes back
    // unchanged.
    if (stamp.size() < 16)
        return std::string(stamp);
    return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 5));
}

std::string longStamp(std::string_view stamp) {
    if (stamp.size() < 19)
        return std::string(stamp);
    return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 8));
}

// By hand: the locale may write a comma.
std::string seconds(long long ms) {
    // Rounds to the nearest hundredth: 1995 ms gives 200 and so 2.00, while 2050 ms gives 205,
    // whose 5 needs the padding zero for 2.05.
    const long long hundredths = (ms + 5) / 10;
    const long long frac = hundredths % 100;
    return std::to_string(hundredths / 100) + "." + (frac < 10 ? "0" : "") + std::to_string(frac) +
           "秒";
}

std::string meanText(const Tally& t) {
    const auto mean = t.meanRightMs();
    return mean ? seconds(*mean) : "—";
}

}  // namespace numora::server::web::records
