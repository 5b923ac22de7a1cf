#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// CPU player profiles: the file cpusetting.dat, the three lists of the CPU
// dialog and the checks a profile passes before its player is added.
namespace numora::server {

inline constexpr const char* kCpuSettingFile = "cpusetting.dat";
inline constexpr int kMaxCpuProfiles = 50;
inline constexpr std::size_t kMaxCpuFieldBytes = 6;

// One line of cpusetting.dat, as the dialog keeps it: four texts (CP932).
struct CpuProfileText {
    std::string name;
    std::string averageTime;
    std::string timeSpread;
    std::string calcSpread;
};

// A profile's values. An empty name means "not chosen".
struct CpuProfile {
    std::string name;
    int averageTime = 0;    // ms
    double timeSpread = 0;  // standard deviation in ms
    double calcSpread = 0;  // standard deviation of the calculation error

    bool operator==(const CpuProfile&) const = default;
};

// Parses the file's contents: one profile per line, four comma-separated
// fields of 1 to 6 bytes each. At most 50 lines are read; a line with an
// empty, missing or overlong field is skipped whole. Text after the fourth
// field is ignored, a carriage return before the line feed is dropped, and
// blank lines do not count.
std::vector<CpuProfileText> parseCpuSettings(std::string_view contents);

// Reads cpusetting.dat from the directory; nothing when it cannot be opened.
std::optional<std::vector<CpuProfileText>> readCpuSettings(const std::string& directory);

// Converts the texts: the average time as a decimal integer, the spreads as
// decimal reals, each from its leading digits (anything else gives 0).
CpuProfile toProfile(const CpuProfileText& text);

// The values a CPU player may be added with: average time 0..10000 ms,
// answer-time spread 0..10000 ms, calculation spread 0..1.
bool cpuProfileValid(const CpuProfile& profile);

// The three lists of the CPU dialog. Item 0 of each list is "なし(人間)"; item
// n (from 1) is the n-th profile read. Lists 1 and 2 are usable only while the
// list before them holds a profile.
class CpuSelection {
  public:
    static constexpr int kLists = 3;

    explicit CpuSelection(std::vector<CpuProfileText> profiles);

    const std::vector<CpuProfileText>& profiles() const { return m_profiles; }
    int itemCount() const { return static_cast<int>(m_profiles.size()) + 1; }
    int selected(int list) const { return m_selected[list]; }
    bool enabled(int list) const { return m_enabled[list]; }

    // The user changed the selection of a list (-1: nothing selected).
    void select(int list, int item);

    struct Result {
        bool accepted = false;              // false: the dialog stays open
        std::string error;                  // message to show when not accepted
        std::array<CpuProfile, 3> choices;  // empty names where nothing is chosen
    };
    // OK pressed.
    Result ok() const;

  private:
    bool holdsProfile(int list) const;
    void reset(int list, bool enable);

    std::vector<CpuProfileText> m_profiles;
    std::array<int, kLists> m_selected{0, 0, 0};
    std::array<bool, kLists> m_enabled{true, false, false};
};

}  // namespace numora::server
