/*
 * Runs each operator command as steps of the core with a dialog in between. The dialogs come in as
 * functions, so the order of steps here is the same whoever supplies the answers. The small
 * converters copy field by field between the dialogs' types and the core's.
 */
#include "procedures.h"

namespace numora::server {

GameSettings toDialogValues(const LevelSettings& settings) {
    return {settings.startLevel, settings.endLevel, settings.questionsPerLevel, settings.review};
}

LevelSettings toLevelSettings(const GameSettings& values) {
    return {values.lowestLevel, values.highestLevel, values.questionsPerLevel, values.review};
}

CpuChoice toCpuChoice(const CpuProfile& profile) {
    return {profile.name, profile.averageTime, profile.timeSpread, profile.calcSpread};
}

void runSettingsProcedure(ServerCore& core, const ShowSettingsDialog& show) {
    const GameSettings preset = toDialogValues(core.settingsPreset());
    // An unacceptable answer is shown again, so only values the core holds valid get past this
    // call.
    const GameSettings chosen = chooseSettings(
        preset, [&core](const GameSettings& v) { return core.settingsValid(toLevelSettings(v)); },
        show);
    core.applySettings(toLevelSettings(chosen));
}

bool runListenCommand(ServerCore& core, const ShowSettingsDialog& show) {
    core.beginListen();
    runSettingsProcedure(core, show);
    return core.startListening();
}

void runSettingsCommand(ServerCore& core, const ShowSettingsDialog& show) {
    // Checked before the dialog, so a refused command shows nothing.
    if (!core.settingsCommandAllowed())
        return;
    runSettingsProcedure(core, show);
    core.settingsChanged();
}

bool runCpuCommand(ServerCore& core, const ShowCpuDialog& show) {
    const auto choices = show();
    if (!choices)
        return false;
    std::vector<CpuChoice> list;
    for (const CpuProfile& profile : *choices)
        list.push_back(toCpuChoice(profile));
    return core.addCpuPlayers(list);
}

void runReleaseCommand(ServerCore& core, const ShowReleaseDialog& show) {
    // The core's names are taken before the dialog opens.
    const auto name = show(core.slotNames());
    if (!name || name->empty())
        return;
    core.releaseCommand(*name);
}

}  // namespace numora::server
