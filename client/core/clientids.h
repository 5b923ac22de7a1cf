#pragma once

// Control ids of the game window and the connect dialog.
namespace numora::client::ids {

// Question area.
inline constexpr int kHeaderLine = 1108;
inline constexpr int kQuestionLine = 1096;
inline constexpr int kChoiceLine0 = 1097;  // 1097..1100, choice lines 0..3
inline constexpr int kAnswerButtons[4] = {1009, 1122, 1123, 1124};

// Time, level and difficulty.
inline constexpr int kTimeGroup = 1104;
inline constexpr int kTimeField = 1102;
inline constexpr int kTimeUnit = 1103;
inline constexpr int kLevelUnit = 1106;
inline constexpr int kLevelField = 1105;
inline constexpr int kPointsField = 1110;
inline constexpr int kDifficultyField = 1107;
inline constexpr int kBonusField = 1111;

// Buttons on the right.
inline constexpr int kOpenChat = 1152;
inline constexpr int kLeave = 1155;
inline constexpr int kAutoActive = 1156;

// Judge lines and the score-difference grid.
inline constexpr int kJudgeGroup = 1154;
inline constexpr int kJudgeLine0 = 1114;  // 1114..1117
inline constexpr int kGridName0 = 1144;   // 1144..1147
inline constexpr int kGridDiff0 = 1148;   // 1148..1151

// Player panels, per slot 0..3.
inline constexpr int kPanel0 = 1010;  // 1010..1013
inline constexpr int kStatusLines[4] = {1118, 1119, 1120, 1121};
inline constexpr int kRestLines[4] = {1112, 1127, 1131, 1135};
inline constexpr int kBonusLines[4] = {1126, 1130, 1134, 1138};
inline constexpr int kScoreFields[4] = {1125, 1129, 1133, 1137};
inline constexpr int kCorrectionFields[4] = {1113, 1128, 1132, 1136};

// Accelerator commands for Z, X, C, V.
inline constexpr int kKeyCommands[4] = {32771, 32772, 32773, 32774};
// The about item of the window menu.
inline constexpr int kAboutCommand = 16;

// Connect dialog.
inline constexpr int kAddressEdit = 1005;
inline constexpr int kNameEdit = 1008;
inline constexpr int kConnectButton = 1009;

}  // namespace numora::client::ids
