/*
 * Keeps a test's files in a folder made by the constructor and deleted by the destructor; relative
 * names given to write and read are resolved inside it.
 */
#include "numora/scratch.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace numora::testsupport {

namespace {
std::atomic<int> g_count{0};
}  // namespace

ScratchFolder::ScratchFolder(std::string_view label) {
    m_path = std::filesystem::temp_directory_path() /
             ("numora_" + std::string(label) + "_" + std::to_string(::getpid()) + "_" +
              std::to_string(g_count++));
    // A process that died earlier with the same id can have left a folder of this name.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void ScratchFolder::write(const std::filesystem::path& name, std::string_view contents) const {
    std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string ScratchFolder::read(const std::filesystem::path& name) const {
    std::ifstream in(m_path / name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace numora::testsupport
