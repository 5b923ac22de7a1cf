#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "cpuprofiles.h"
#include "servercore.h"
#include "settingrules.h"

// The operator's procedures that run a dialog between steps of the core. The
// window passes the real dialogs, the headless runner the values from its
// options and commands, the tests scripted answers.
namespace numora::server {

GameSettings toDialogValues(const LevelSettings& settings);
LevelSettings toLevelSettings(const GameSettings& values);
CpuChoice toCpuChoice(const CpuProfile& profile);

// Shows the settings dialog preset with the given values and returns the values
// of its run.
using ShowSettingsDialog = std::function<GameSettings(const GameSettings&)>;
// Shows the CPU dialog: the three choices after OK, nothing when cancelled.
using ShowCpuDialog = std::function<std::optional<std::array<CpuProfile, 3>>()>;
// Shows the release dialog for the four places' names: the chosen name, or
// nothing when it ended cancelled.
using ShowReleaseDialog =
    std::function<std::optional<std::string>(const std::array<std::string, 4>&)>;

// The settings procedure: options read again, the dialog shown until its values
// hold, the values applied and announced.
void runSettingsProcedure(ServerCore& core, const ShowSettingsDialog& show);

// The listen command ("接続待機"): settings procedure, then listening. True when
// listening started; the caller then runs the CPU command.
bool runListenCommand(ServerCore& core, const ShowSettingsDialog& show);

// "設定の変更": nothing while a game runs; else the settings procedure and "DF".
void runSettingsCommand(ServerCore& core, const ShowSettingsDialog& show);

// "CPU参加": the dialog, then the adding procedure. True when the window should
// minimize itself (three CPU players registered).
bool runCpuCommand(ServerCore& core, const ShowCpuDialog& show);

// "参加解除": the dialog, then the release of the chosen player.
void runReleaseCommand(ServerCore& core, const ShowReleaseDialog& show);

}  // namespace numora::server
