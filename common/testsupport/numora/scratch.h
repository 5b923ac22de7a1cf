#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace numora::testsupport {

// A fresh, empty working folder for one test, under the system's temporary
// folder. Its name carries the label, the process and a count, so test
// programs that run side by side (or twice at once) never share one. It goes,
// with everything in it, when the object does.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view label = "test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }
    std::string string() const { return m_path.string(); }

    // Writes a file of the folder, bytes as they are, replacing what was there.
    void write(const std::filesystem::path& name, std::string_view contents) const;
    // The bytes of a file of the folder; empty when it does not exist.
    std::string read(const std::filesystem::path& name) const;

private:
    std::filesystem::path m_path;
};

}  // namespace numora::testsupport
