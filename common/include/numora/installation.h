#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where a program finds the other programs and its files. From the build tree
// every program runs in the distribution tree and finds everything there.
// Installed from the package, the programs live in <prefix>/games, their data in
// <prefix>/share/numora and the socket control in <prefix>/lib/games/numora; each
// program then runs in a per-user folder, since nothing may be written under
// the prefix.
namespace numora::installation {

inline constexpr const char* kProgramDir = "games";
inline constexpr const char* kDataDir = "share/numora";
inline constexpr const char* kLibraryDir = "lib/games/numora";

// The installed programs' names (the distribution tree keeps its own).
inline constexpr const char* kLauncherName = "numora";
inline constexpr const char* kServerName = "numora_s";
inline constexpr const char* kClientName = "numora_c";
inline constexpr const char* kChatName = "numora_chat";

// The default file and the folder of sounds that a per-user folder is given.
inline constexpr const char* kCpuSettingsFile = "cpusetting.dat";
inline constexpr const char* kSoundFolder = "snd";

class Layout {
  public:
    Layout() = default;
    explicit Layout(std::filesystem::path prefix) : m_prefix(std::move(prefix)) {}

    // False for a program that runs from the distribution tree.
    bool installed() const { return !m_prefix.empty(); }
    const std::filesystem::path& prefix() const { return m_prefix; }
    std::filesystem::path programs() const { return m_prefix / kProgramDir; }
    std::filesystem::path data() const { return m_prefix / kDataDir; }
    std::filesystem::path library() const { return m_prefix / kLibraryDir; }

  private:
    std::filesystem::path m_prefix;
};

// The layout of a program whose executable is at `executable`: installed when
// the executable sits in <prefix>/games beside a <prefix>/share/numora that
// holds the default cpusetting.dat. Anything else is the distribution tree.
Layout layoutOf(const std::filesystem::path& executable);

// This process's layout, from the executable it runs; worked out once.
const Layout& currentLayout();

// The per-user folder: $XDG_DATA_HOME/numora, else $HOME/.local/share/numora.
// A value that is not an absolute path, or that has a ".." in it, is not used;
// nullopt (with the reason in UTF-8) when neither gives a folder, or when the
// folder would lie in a system folder or under the installation's prefix.
std::optional<std::filesystem::path> userFolder(const char* xdgDataHome, const char* home,
                                                const Layout& layout, std::string* whyUtf8);

// Creates the per-user folder when it is missing, gives it the default
// cpusetting.dat and a link to the sounds when it has none of its own, and
// makes it the working directory. A file the user has changed, and anything
// that is not the package's link, is left alone. False, with a message in
// UTF-8, when the folder cannot be used.
bool enterUserFolder(const std::filesystem::path& folder, const Layout& layout,
                     std::string* errorUtf8);

// What every program does first: an installed program moves into the per-user
// folder that the environment names; from the distribution tree nothing
// changes. False, with a message in UTF-8 that the program shows before it
// ends, when that fails.
bool prepareWorkingFolder(std::string* errorUtf8);

}  // namespace numora::installation
