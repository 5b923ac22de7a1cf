/*
 * Implements the Files interface on the real disk, reading through stdio and appending in two
 * ways. The plain append reports whether all bytes went out, while appendWhole tries to leave the
 * file as it was when the text cannot be written in full. The shared instance is handed out by
 * reference.
 */
#include "numora/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace numora {

namespace {

class DiskFiles : public Files {
public:
    std::optional<std::string> read(const std::filesystem::path& file) override {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in)
            return std::nullopt;
        std::string contents;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
            contents.append(buffer, n);
        std::fclose(in);
        return contents;
    }

    std::optional<std::string> readStart(const std::filesystem::path& file,
                                         std::size_t bytes) override {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        if (!in)
            return std::nullopt;
        std::string contents(bytes, '\0');
        // A file shorter than the request gives a shorter string: asking for 16 bytes of a 5-byte
        // file returns 5.
        contents.resize(std::fread(contents.data(), 1, bytes, in));
        std::fclose(in);
        return contents;
    }

    bool append(const std::filesystem::path& file, std::string_view text) override {
        std::FILE* out = std::fopen(file.c_str(), "ab");
        if (!out)
            return false;
        const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // fclose flushes the buffered bytes, so its result counts too. It stands first in the
        // condition so that the file is closed even after a short write.
        return std::fclose(out) == 0 && whole;
    }

    bool appendWhole(const std::filesystem::path& file, std::string_view head,
                     std::string_view body, std::string* why) override;
};

// Works in a fixed order: open, lock, note the old length, check the space, write, sync, close.
// From the noted length on, failures up to the sync go through undo, which cuts the file back to
// it.
bool DiskFiles::appendWhole(const std::filesystem::path& file, std::string_view head,
                            std::string_view body, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    std::error_code ignored;
    // Asked before open, since O_CREAT makes the file and would hide that it is new.
    const bool existed = std::filesystem::exists(file, ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(std::strerror(errno));
    // Another writer of the same file waits until this text is in.
    ::flock(fd, LOCK_EX);
    auto undo = [&](const std::string& reason, off_t length) {
        // A length of -1 means fstat failed and the old size is unknown, so nothing is cut.
        if (length >= 0) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, length);
        }
        ::close(fd);
        if (!existed)
            std::filesystem::remove(file, ignored);
        return fail(reason);
    };
    struct stat before {};
    if (::fstat(fd, &before) != 0)
        return undo(std::strerror(errno), -1);
    std::string text;
    // The head goes in just when the file is empty. The size is read after the lock, so a head
    // written by another writer during the wait is seen.
    if (before.st_size == 0)
        text = head;
    text += body;
    // Not begun when it cannot fit: a block beside the text for what the
    // file system needs of its own.
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0) {
        const auto freeBytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
        // With 4096-byte blocks, 100 bytes of text need 4196 bytes free. If fstatvfs fails, the
        // check is skipped and the write itself decides.
        if (freeBytes < text.size() + disk.f_frsize) {
            return undo("not enough free space: " + std::to_string(text.size()) +
                            " bytes to write, " + std::to_string(freeBytes) + " free",
                        before.st_size);
        }
    }
    // One write of the whole text, so a reader never sees half of it.
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0)
        return undo(std::strerror(errno), before.st_size);
    if (static_cast<std::size_t>(written) != text.size()) {
        return undo("only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                        " bytes could be written (disk full?); the file was cut back",
                    before.st_size);
    }
    // Success is reported after the data has been handed to the disk, not merely to the kernel's
    // cache.
    if (::fsync(fd) != 0)
        return undo(std::strerror(errno), before.st_size);
    // Uses fail, not undo, because undo would work on the descriptor again after it was closed.
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    return true;
}

}  // namespace

Files& diskFiles() {
    // Built on the first call and kept until the program ends, so callers must not delete it.
    static DiskFiles disk;
    return disk;
}

}  // namespace numora
