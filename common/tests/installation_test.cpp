/*
 * Checks how a program tells an installed package from a build tree, which folder it picks for the
 * user's files, how it fills that folder, and where it looks for the control. The fixture builds a
 * small package in a scratch folder, and the tests hand its Layout to the functions, so the real
 * system folders are not needed. Entering a user folder changes the working directory of the whole
 * process, and the environment is shared as well, so both are put back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "numora/installation.h"
#include "numora/scratch.h"
#include "numora/socketcontrol.h"

namespace numora::installation {
namespace {

namespace fs = std::filesystem;

// A package unpacked under a scratch folder: <root>/usr/games and the data
// beside it, as dpkg lays them out.
class InstallationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(prefix / "games");
        fs::create_directories(prefix / "share/numora/snd");
        fs::create_directories(prefix / "lib/games/numora");
        root.write("usr/share/numora/cpusetting.dat", "Speedy,1500,300,0.02\n");
    }
    // enterUserFolder leaves the process inside the user folder; without this, the next test would
    // start there and save that as its own starting point.
    void TearDown() override { fs::current_path(saved); }

    // The order of these members matters: prefix is built from root and layout from prefix, and
    // members are initialized in the order of their declaration.
    testsupport::ScratchFolder root{"installation"};
    fs::path prefix = root / "usr";
    Layout layout{prefix};
    fs::path saved = fs::current_path();
};

TEST_F(InstallationTest, AProgramIsInstalledOnlyBesideThePackagesData) {
    struct Case {
        const char* name;
        fs::path executable;
        bool installed;
    };
    fs::create_directories(root / "bare/games");
    // No executable is created for these paths, so the answer rests on the path and the folders
    // around it. The bare case has a games folder but no share/numora next to it, which is what
    // makes it fail.
    const Case cases[] = {
        {"installed program", prefix / "games/numora_s", true},
        {"distribution tree, bin", root / "build/dist/bin/numora_s", false},
        {"distribution tree, top", root / "build/dist/NumoraLauncher", false},
        {"a games folder without the data", root / "bare/games/numora_s", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout found = layoutOf(c.executable);
        EXPECT_EQ(found.installed(), c.installed);
        if (c.installed) {
            EXPECT_EQ(found.prefix(), prefix);
            EXPECT_EQ(found.library(), prefix / "lib/games/numora");
        }
    }
    EXPECT_FALSE(currentLayout().installed()) << "the tests run from the build tree";
}

TEST_F(InstallationTest, UserFolderComesFromTheEnvironmentOnlyWhenItIsSafe) {
    const std::string home = (root / "home/ann").string();
    // Only the parent is made, to hold the link; home/ann itself never exists, so a folder can be
    // chosen before there is anything on disk.
    fs::create_directories(root / "home");
    // A home that leads into the package by a link is the package.
    fs::create_directory_symlink(prefix / "share", root / "home/linked");
    struct Case {
        const char* name;
        const char* xdg;
        std::string home;
        std::optional<fs::path> folder;
    };
    // An XDG_DATA_HOME that is empty, relative or climbing is passed over in favour of the home,
    // but one that leads into /usr is refused outright, even with a good home. The case under the
    // package's prefix lies in the scratch folder, so the check has to use the layout and not just
    // a fixed list of system folders.
    const Case cases[] = {
        {"XDG_DATA_HOME", "/data/ann", home, fs::path("/data/ann/numora")},
        {"no XDG_DATA_HOME", nullptr, home, fs::path(home) / ".local/share/numora"},
        {"empty XDG_DATA_HOME", "", home, fs::path(home) / ".local/share/numora"},
        {"relative XDG_DATA_HOME", "data", home, fs::path(home) / ".local/share/numora"},
        {"XDG_DATA_HOME that climbs", "/data/../usr/share", home,
         fs::path(home) / ".local/share/numora"},
        {"untidy home", nullptr, "/home//bob/./", fs::path("/home/bob/.local/share/numora")},
        {"relative home", nullptr, "home/ann", std::nullopt},
        {"no home", nullptr, "", std::nullopt},
        {"home that climbs", nullptr, "/home/ann/../../usr", std::nullopt},
        {"home in /usr", nullptr, "/usr/games", std::nullopt},
        {"XDG_DATA_HOME in /usr", "/usr/share", home, std::nullopt},
        {"home in /etc", nullptr, "/etc", std::nullopt},
        {"home under the package's prefix", nullptr, prefix.string(), std::nullopt},
        {"home linked into the package", nullptr, (root / "home/linked").string(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        // An empty home in the table stands for a variable that is not set, and is passed as null.
        const std::optional<fs::path> folder =
            userFolder(c.xdg, c.home.empty() ? nullptr : c.home.c_str(), layout, &why);
        EXPECT_EQ(folder, c.folder);
        // A reason is given exactly when no folder is.
        EXPECT_EQ(why.empty(), c.folder.has_value()) << why;
    }
}

TEST_F(InstallationTest, FirstStartGivesTheFolderItsFilesAndLaterStartsKeepTheUsers) {
    const fs::path folder = root / "home/.local/share/numora";
    std::string error;
    // Several levels of the path are missing at this point, so the call has to make the parents
    // too.
    ASSERT_TRUE(enterUserFolder(folder, layout, &error)) << error;
    EXPECT_EQ(fs::current_path(), folder);
    EXPECT_EQ(root.read("home/.local/share/numora/cpusetting.dat"), "Speedy,1500,300,0.02\n");
    EXPECT_FALSE(fs::is_symlink(folder / "cpusetting.dat")) << "a copy of its own, to edit";
    EXPECT_EQ(fs::read_symlink(folder / "snd"), prefix / "share/numora/snd");

    // The user edits the profiles; the package moves to another prefix.
    root.write("home/.local/share/numora/cpusetting.dat", "Mine,1000,100,0\n");
    const testsupport::ScratchFolder other("installation_moved");
    fs::create_directories(other / "usr/share/numora/snd");
    other.write("usr/share/numora/cpusetting.dat", "Slow,4000,1000,0.1\n");
    const Layout moved(other / "usr");
    // The second start treats the two entries differently: the profiles are the user's and stay as
    // edited, while the sound link belongs to the package and must follow it to the new prefix, or
    // it would point at the old one.
    ASSERT_TRUE(enterUserFolder(folder, moved, &error)) << error;
    EXPECT_EQ(root.read("home/.local/share/numora/cpusetting.dat"), "Mine,1000,100,0\n");
    EXPECT_EQ(fs::read_symlink(folder / "snd"), other / "usr/share/numora/snd");
}

TEST_F(InstallationTest, TheUsersOwnSoundsAndLinksAreLeftAlone) {
    const fs::path folder = root / "mine";
    fs::create_directories(folder / "snd");
    root.write("mine/snd/bell00.wav", "my bell");
    // The link's target does not exist. fs::exists follows links and would report the file as
    // missing, and a copy made on that ground could create elsewhere.dat; the link itself has to
    // be looked at.
    fs::create_symlink(root / "elsewhere.dat", folder / "cpusetting.dat");
    std::string error;
    ASSERT_TRUE(enterUserFolder(folder, layout, &error)) << error;
    EXPECT_FALSE(fs::is_symlink(folder / "snd"));
    EXPECT_EQ(root.read("mine/snd/bell00.wav"), "my bell");
    EXPECT_TRUE(fs::is_symlink(folder / "cpusetting.dat"));
    EXPECT_FALSE(fs::exists(root / "elsewhere.dat")) << "nothing is written through a link";
}

TEST_F(InstallationTest, AFolderThatCannotBeMadeIsReported) {
    // A plain file stands where a parent folder is needed, so the folder cannot be made whatever
    // the permissions.
    root.write("file", "not a folder");
    std::string error;
    EXPECT_FALSE(enterUserFolder(root / "file/numora", layout, &error));
    EXPECT_NE(error.find((root / "file/numora").string()), std::string::npos) << error;
    // A failed call must leave the working directory as it was.
    EXPECT_EQ(fs::current_path(), saved);
}

TEST_F(InstallationTest, InstalledProgramsLoadThePackagesControl) {
    const char* set = std::getenv("NUMORA_SYSTEM_DIR");
    // The value is copied because changing the environment may invalidate the pointer from getenv;
    // afterwards set is only compared with null. The checks below are EXPECTs, so a failure still
    // reaches the restoring lines, which an ASSERT would skip.
    const std::string kept = set ? set : "";
    ::unsetenv("NUMORA_SYSTEM_DIR");
    EXPECT_EQ(systemDirectory(layout), (prefix / "lib/games/numora").string());
    // A default Layout is not an installed one, so it must not lead to the package's library
    // folder.
    EXPECT_NE(systemDirectory(Layout()), (prefix / "lib/games/numora").string());
    ::setenv("NUMORA_SYSTEM_DIR", "/opt/control", 1);
    EXPECT_EQ(systemDirectory(layout), "/opt/control") << "the environment still decides";
    if (set)
        ::setenv("NUMORA_SYSTEM_DIR", kept.c_str(), 1);
    else
        ::unsetenv("NUMORA_SYSTEM_DIR");
}

}  // namespace
}  // namespace numora::installation
