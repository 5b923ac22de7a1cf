/*
 * Finds out whether the program runs from an installed package and, if so, moves it into a folder
 * of the user's own. The layout is derived from the path of the executable; the user's folder
 * comes from the environment and is checked against system folders. That folder is then filled
 * with an editable settings file and a link to the packaged sounds before it becomes the working
 * directory. Failures are reported as Japanese text through an optional string pointer.
 */
#include "numora/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace numora::installation {

namespace fs = std::filesystem;

namespace {

// An environment value that can name a folder: absolute, and never climbing
// out of where it points with "..".
std::optional<fs::path> absoluteFolder(const char* value) {
    // An empty variable counts as unset.
    if (!value || !*value)
        return std::nullopt;
    const fs::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    // Looked for before lexically_normal, which would fold the ".." away: "/home/a/../../usr"
    // would come out as plain "/usr".
    for (const fs::path& part : path) {
        if (part == "..")
            return std::nullopt;
    }
    return path.lexically_normal();
}

// Compares whole path components, not characters: "/usr/share" lies within "/usr", but "/usrlocal"
// does not. A folder lies within itself.
bool within(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty())  // the trailing separator of "/usr/"
            continue;
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

// Folders that belong to the system, whatever the environment says.
constexpr const char* kSystemFolders[] = {"/usr",   "/etc",    "/bin",  "/sbin", "/lib",  "/lib32",
                                          "/lib64", "/libx32", "/boot", "/dev",  "/proc", "/sys"};

bool fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

}  // namespace

// The executable must sit in a folder named kProgramDir, and that folder's parent becomes the
// prefix. The name alone could match by chance, so the settings file must also be there; otherwise
// the default Layout is returned.
Layout layoutOf(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    if (folder.filename() != kProgramDir)
        return {};
    const Layout layout(folder.parent_path());
    std::error_code ec;
    if (!fs::is_regular_file(layout.data() / kCpuSettingsFile, ec))
        return {};
    return layout;
}

// Worked out once, on the first call, and the same reference is given out from then on. If the
// link in /proc cannot be read, the program counts as not installed.
const Layout& currentLayout() {
    static const Layout layout = [] {
        std::error_code ec;
        const fs::path self = fs::read_symlink("/proc/self/exe", ec);
        return ec ? Layout() : layoutOf(self);
    }();
    return layout;
}

// Picks the folder but creates nothing. XDG_DATA_HOME wins if usable: "/srv/d" gives
// "/srv/d/numora". A relative or otherwise refused value falls back to HOME with ".local/share"
// added.
std::optional<fs::path> userFolder(const char* xdgDataHome, const char* home, const Layout& layout,
                                   std::string* whyUtf8) {
    fs::path base;
    if (std::optional<fs::path> data = absoluteFolder(xdgDataHome)) {
        base = *data;
    } else if (std::optional<fs::path> homeFolder = absoluteFolder(home)) {
        base = *homeFolder / ".local" / "share";
    } else {
        fail(whyUtf8,
             "ホームフォルダ（HOME）が絶対パスで設定されていないため、"
             "Numora のフォルダを作れません。");
        return std::nullopt;
    }
    const fs::path folder = base / "numora";
    // Judged both as written and where its links really lead.
    std::error_code ec;
    // The folder may not exist yet, so the weakly canonical form is used: it resolves the links in
    // the part that exists and keeps the rest as written.
    fs::path real = fs::weakly_canonical(folder, ec);
    if (ec)
        real = folder;
    auto forbidden = [&](const fs::path& system) {
        return within(folder, system) || within(real, system);
    };
    bool refused = layout.installed() && forbidden(layout.prefix());
    for (const char* system : kSystemFolders)
        refused = refused || forbidden(system);
    if (refused) {
        fail(whyUtf8, "Numora のフォルダ " + folder.string() +
                          " はシステムのフォルダの中にあるため使えません。"
                          "HOME または XDG_DATA_HOME を確かめて下さい。");
        return std::nullopt;
    }
    return folder;
}

// The checks on the folder come before the files are made in it, and the change of directory comes
// last, so an earlier failure leaves the working directory as it was.
bool enterUserFolder(const fs::path& folder, const Layout& layout, std::string* errorUtf8) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    struct stat info {};
    // lstat does not follow links, so a link in place of the folder is refused even when it leads
    // to a directory.
    if (ec || ::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail(errorUtf8, "Numora のフォルダ " + folder.string() + " を作れません。" +
                                   (ec ? "\n" + ec.message() : std::string()));
    }
    if (info.st_uid != ::geteuid()) {
        return fail(errorUtf8,
                    "Numora のフォルダ " + folder.string() + " はほかのユーザーのものです。");
    }

    // The user's own copy, to edit; never replaced once there (a link counts).
    const fs::path settings = folder / kCpuSettingsFile;
    // symlink_status looks at the link itself, so a dangling link counts as present and is left
    // alone.
    if (!fs::exists(fs::symlink_status(settings, ec))) {
        fs::copy_file(layout.data() / kCpuSettingsFile, settings, fs::copy_options::skip_existing,
                      ec);
        // An error does not matter if the file is there by now, for instance because another
        // program made it in between.
        if (ec && !fs::exists(fs::symlink_status(settings)))
            return fail(errorUtf8, settings.string() + " を作れません。\n" + ec.message());
    }

    // The sounds stay in the package; a link left by a package at another
    // prefix is turned to this one, anything else is the user's.
    const fs::path sounds = folder / kSoundFolder;
    const fs::path soundSource = layout.data() / kSoundFolder;
    const fs::file_status soundStatus = fs::symlink_status(sounds, ec);
    if (fs::is_symlink(soundStatus)) {
        const fs::path target = fs::read_symlink(sounds, ec);
        // Recognised by the last three parts of the target, share/numora and the sound folder,
        // whatever prefix stands before them.
        const bool packageLink = target.filename() == kSoundFolder &&
                                 target.parent_path().filename() == "numora" &&
                                 target.parent_path().parent_path().filename() == "share";
        if (!ec && packageLink && target != soundSource)
            fs::remove(sounds, ec);
    }
    // Asked anew, since the step above may just have removed an old link.
    if (!fs::exists(fs::symlink_status(sounds, ec))) {
        fs::create_directory_symlink(soundSource, sounds, ec);
        // Another program of the package may have made it at the same moment.
        if (ec && !fs::is_symlink(fs::symlink_status(sounds)))
            return fail(errorUtf8, sounds.string() + " を作れません。\n" + ec.message());
    }

    fs::current_path(folder, ec);
    if (ec) {
        return fail(errorUtf8,
                    "Numora のフォルダ " + folder.string() + " に移れません。\n" + ec.message());
    }
    return true;
}

// A program that is not installed stays in its current directory and succeeds. Otherwise the error
// text comes from whichever of the two steps failed.
bool prepareWorkingFolder(std::string* errorUtf8) {
    const Layout& layout = currentLayout();
    if (!layout.installed())
        return true;
    const std::optional<fs::path> folder =
        userFolder(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), layout, errorUtf8);
    return folder && enterUserFolder(*folder, layout, errorUtf8);
}

}  // namespace numora::installation
