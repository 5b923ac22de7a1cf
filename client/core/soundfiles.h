#pragma once

// The sounds the game window plays, relative to its working directory.
namespace numora::client::sounds {

inline constexpr const char* kBell00 = "snd/bell00.wav";    // the countdown to a question
inline constexpr const char* kBeep12 = "snd/beep12.wav";    // ... to a roulette question
inline constexpr const char* kOhit01 = "snd/ohit01.wav";    // the question shows
inline constexpr const char* kClock01 = "snd/clock01.wav";  // a second of a countdown
inline constexpr const char* kClick04 = "snd/click04.wav";  // an answer, a roulette stopped
inline constexpr const char* kClick07 = "snd/click07.wav";  // another player answered
inline constexpr const char* kGood2 = "snd/good2.wav";      // own answer right
inline constexpr const char* kBom17a = "snd/bom17_a.wav";   // own answer the farthest, or none
inline constexpr const char* kNg = "snd/ng.wav";            // own answer wrong
inline constexpr const char* kPuu51 = "snd/puu51.wav";      // own roulette starts
inline constexpr const char* kBell02 = "snd/bell02.wav";    // waiting for everyone's ready
inline constexpr const char* kFan2 = "snd/FAN2.WAV";        // the results' fanfare

}  // namespace numora::client::sounds
