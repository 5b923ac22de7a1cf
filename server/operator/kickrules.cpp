/*
 * Fills the release list with the names of the occupied places and turns its OK into one of them;
 * the selection indexes the list passed in, not the places.
 */
#include "kickrules.h"

#include "numora/text.h"

namespace numora::server {

std::vector<std::string> releaseCandidates(const std::array<std::string, 4>& slotNames) {
    std::vector<std::string> names;
    for (const std::string& name : slotNames) {
        if (name != "*none*")
            names.push_back(name);
    }
    return names;
}

std::optional<std::string> confirmRelease(const std::vector<std::string>& names, int selected,
                                          MessageBoxes& boxes) {
    // Checked first, so a selection of -1 asks nothing.
    if (selected < 0 || selected >= static_cast<int>(names.size()))
        return std::nullopt;
    if (!boxes.ask(SJ("このプレイヤーの参加登録を削除しますか？")))
        return std::nullopt;
    return names[selected];
}

}  // namespace numora::server
