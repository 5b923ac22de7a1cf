#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The files a core reads and writes, behind one interface as the clock is: the
// programs give it the disk, the tests and the fuzz targets a folder in memory.
namespace numora {

class Files {
public:
    virtual ~Files() = default;
    // The whole file; nothing when it does not exist or cannot be opened.
    virtual std::optional<std::string> read(const std::filesystem::path& file) = 0;
    // At most the first bytes of the file, for a look at its header without
    // reading a file that has grown for years.
    virtual std::optional<std::string> readStart(const std::filesystem::path& file,
                                                 std::size_t bytes) {
        std::optional<std::string> contents = read(file);
        if (contents && contents->size() > bytes)
            contents->resize(bytes);
        return contents;
    }
    // Adds text at the end of the file, creating it when it does not exist.
    // False when it cannot be opened.
    virtual bool append(const std::filesystem::path& file, std::string_view text) = 0;
    // Adds text at the end of the file as a whole or not at all: head goes
    // first when the file is new or empty. On false, with the reason in why,
    // the file is exactly as it was before the call.
    virtual bool appendWhole(const std::filesystem::path& file, std::string_view head,
                             std::string_view text, std::string* why) = 0;
};

// The real file system. appendWhole locks the file against other writers,
// checks that the text fits the disk before it begins, writes it in one call and
// cuts a short write back off.
Files& diskFiles();

}  // namespace numora
