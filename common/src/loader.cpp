/*
 * Finds the shared library that holds the socket control, loads it and creates a control from it.
 * The directory is chosen from an environment override, the installed package or the user's home,
 * in that order.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "numora/installation.h"
#include "numora/socketcontrol.h"

namespace numora {

std::string systemDirectory() {
    return systemDirectory(installation::currentLayout());
}

std::string systemDirectory(const installation::Layout& layout) {
    if (const char* dir = std::getenv("NUMORA_SYSTEM_DIR"); dir && *dir) return dir;
    // The package brings its own control: nothing to install per user.
    if (layout.installed())
        return layout.library().string();
    // Without HOME the path is relative to the working directory: "./.local/lib/numora".
    const char* home = std::getenv("HOME");
    std::filesystem::path base = home && *home ? home : ".";
    return (base / ".local" / "lib" / "numora").string();
}

// Returns null on failure, with the reason and a remedy suited to the kind of installation in
// errorUtf8 if given. On success the caller owns the control.
std::unique_ptr<SocketControl> loadSocketControl(std::string* errorUtf8) {
    std::filesystem::path file = std::filesystem::path(systemDirectory()) / kControlFileName;
    auto fail = [&](const std::string& why) -> std::unique_ptr<SocketControl> {
        if (errorUtf8) {
            const char* remedy =
                installation::currentLayout().installed()
                    ? "\nNumora のパッケージをインストールし直してください。"
                    : "\nランチャーの「OCXのインストール」ボタンでインストールしてください。";
            *errorUtf8 = "通信コントロール（socketc.ocx）を読み込めませんでした。\n" + why + remedy;
        }
        return nullptr;
    };
    std::error_code ec;
    // Tested apart from dlopen so that a missing file gets a plain message.
    if (!std::filesystem::exists(file, ec)) {
        return fail(file.string() + " がありません。");
    }
    // The module stays loaded for the life of the program: the control it makes
    // may outlive any one owner.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return fail(dlerror());
    auto create = reinterpret_cast<NumoraCreateSocketControlFn>(
        dlsym(module, "numoraCreateSocketControl"));
    if (!create) return fail(file.string() + " は通信コントロールではありません。");
    auto revision = reinterpret_cast<NumoraSocketControlRevisionFn>(
        dlsym(module, "numoraSocketControlRevision"));
    // Checked before create is called, so a library with another revision does not get to build a
    // control.
    if (!revision || revision() != kSocketControlRevision)
        return fail(file.string() + " は別の版の通信コントロールです。");
    std::unique_ptr<SocketControl> control(create());
    if (!control) return fail("通信コントロールを作成できませんでした。");
    return control;
}

}  // namespace numora
