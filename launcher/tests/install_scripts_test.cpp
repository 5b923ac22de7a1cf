/*
 * Runs the real install and uninstall shell scripts in a scratch copy of the distribution and
 * checks what they leave on disk, print and return. Each test starts from a fresh tree holding
 * both scripts and a small text file in place of the control. run() starts one script in a
 * controlled environment and hands back its exit code and output, and the tests then inspect the
 * target folder. Calls within a test build on each other, because the files one script leaves are
 * the starting point of the next.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "numora/scratch.h"

namespace {

namespace fs = std::filesystem;

struct ScriptRun {
    int exitCode;
    std::string out;
    std::string err;
};

// A distribution tree of its own, with the scripts and a stand-in control.
class InstallScriptsTest : public ::testing::Test {
  protected:
    // The scripts are copied so that a test can remove or replace the control beside them without
    // touching the source folder.
    void SetUp() override {
        fs::create_directories(root / "dist" / "bin");
        for (const char* script : {"install.sh", "uninstall.sh"}) {
            fs::copy_file(fs::path(NUMORA_SCRIPTS_DIR) / script, root / "dist" / "bin" / script);
        }
        std::ofstream(root / "dist" / "bin" / "socketc.ocx") << "control module";
    }

    // An empty systemDir leaves the variable unset, so the script falls back to the home folder;
    // an empty home keeps the HOME of the test process.
    ScriptRun run(const char* script, const std::string& systemDir, const std::string& home = "") {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed even when it is set again below, so a value from the surrounding environment
        // cannot send the script to a real folder.
        env.remove("NUMORA_SYSTEM_DIR");
        if (!systemDir.empty())
            env.insert("NUMORA_SYSTEM_DIR", QString::fromStdString(systemDir));
        if (!home.empty())
            env.insert("HOME", QString::fromStdString(home));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString((root / "dist").string()));
        // Passing the script to the shell as an argument means the copy needs no execute
        // permission.
        process.start(QStringLiteral("/bin/sh"),
                      {QString::fromStdString((root / "dist" / "bin" / script).string())});
        // A script that hangs fails the test after ten seconds instead of blocking the whole run.
        EXPECT_TRUE(process.waitForFinished(10000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    // A file that cannot be opened reads as an empty string, so comparing with the expected text
    // also catches a missing file.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    numora::testsupport::ScratchFolder root{"scripts"};
};

TEST_F(InstallScriptsTest, InstallCreatesTheSystemDirectoryAndUninstallEmptiesIt) {
    // Neither level exists yet, so the script has to create the parent as well.
    const fs::path system = root / "system" / "nested";
    ScriptRun installed = run("install.sh", system.string());
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_EQ(contents(system / "socketc.ocx"), "control module");
    EXPECT_NE(installed.out.find((system / "socketc.ocx").string()), std::string::npos);
    // Counts the folder's entries: exactly one means the control stands alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(system), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    // Again over an installed control.
    EXPECT_EQ(run("install.sh", system.string()).exitCode, 0);

    ScriptRun removed = run("uninstall.sh", system.string());
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_FALSE(fs::exists(system / "socketc.ocx"));
    EXPECT_FALSE(removed.out.empty());

    // Removing what is already gone counts as success, but the script must still print something.
    ScriptRun again = run("uninstall.sh", system.string());
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(again.out.empty()) << "says that nothing was installed";
}

// Both scripts must fall back to the same folder under HOME, or uninstalling would miss what was
// installed.
TEST_F(InstallScriptsTest, WithoutNumoraSystemDirTheHomeFolderIsUsed) {
    const fs::path home = root / "home";
    fs::create_directories(home);
    EXPECT_EQ(run("install.sh", "", home.string()).exitCode, 0);
    EXPECT_TRUE(fs::exists(home / ".local" / "lib" / "numora" / "socketc.ocx"));
    EXPECT_EQ(run("uninstall.sh", "", home.string()).exitCode, 0);
    EXPECT_FALSE(fs::exists(home / ".local" / "lib" / "numora" / "socketc.ocx"));
}

TEST_F(InstallScriptsTest, FailuresExitNonZeroWithAMessage) {
    // No control next to the script.
    fs::remove(root / "dist" / "bin" / "socketc.ocx");
    ScriptRun missing = run("install.sh", (root / "system").string());
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("socketc.ocx"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "system" / "socketc.ocx"));
    // Put back so that the next failure can come only from the blocked folder and not from the
    // missing control.
    std::ofstream(root / "dist" / "bin" / "socketc.ocx") << "control module";

    // A file where the system directory should be.
    std::ofstream(root / "blocker") << "x";
    // No folder can be created below a regular file, whatever rights the test runs with.
    ScriptRun blocked = run("install.sh", (root / "blocker" / "sys").string());
    EXPECT_NE(blocked.exitCode, 0);
    EXPECT_FALSE(blocked.err.empty());

    // Something that cannot be removed in the control's place.
    fs::create_directories(root / "system" / "socketc.ocx" / "inside");
    // The control's name now belongs to a folder with something in it, which cannot be deleted
    // like a file.
    ScriptRun stuck = run("uninstall.sh", (root / "system").string());
    EXPECT_NE(stuck.exitCode, 0);
    EXPECT_FALSE(stuck.err.empty());
}

}  // namespace
