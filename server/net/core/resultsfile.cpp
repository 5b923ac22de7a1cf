#include "resultsfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace numora::server::results {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

const std::vector<std::string>& header() {
    static const std::vector<std::string> columns = {
        "finished",       "seed",           "levels",         "questions_per_level",
        "rank",           "name",           "player",         "cpu_profile",
        "score",          "correct",        "wrong",          "time_outs",
        "mean_correct_time_s", "plus_roulettes", "minus_roulettes"};
    return columns;
}

std::string field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string record(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += ',';
        out += field(fields[i]);
    }
    out += "\r\n";
    return out;
}

bool append(const std::filesystem::path& file, const std::vector<std::vector<std::string>>& rows,
            std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why)
            *why = reason;
        return false;
    };
    std::error_code ignored;
    const bool existed = std::filesystem::exists(file, ignored);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(std::strerror(errno));
    // Another server appending to the same file waits for this game's rows.
    ::flock(fd, LOCK_EX);
    auto undo = [&](const std::string& reason, off_t length) {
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
    if (before.st_size == 0)
        text = std::string(kByteOrderMark) + record(header());
    for (const auto& row : rows)
        text += record(row);
    // Not begun when it cannot fit: a block beside the text for what the
    // file system needs of its own.
    struct statvfs disk {};
    if (::fstatvfs(fd, &disk) == 0) {
        const auto freeBytes = static_cast<std::uintmax_t>(disk.f_bavail) * disk.f_frsize;
        if (freeBytes < text.size() + disk.f_frsize) {
            return undo("not enough free space: " + std::to_string(text.size()) +
                            " bytes to write, " + std::to_string(freeBytes) + " free",
                        before.st_size);
        }
    }
    // One write of the whole game, so a reader never sees half of it.
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0)
        return undo(std::strerror(errno), before.st_size);
    if (static_cast<std::size_t>(written) != text.size()) {
        return undo("only " + std::to_string(written) + " of " + std::to_string(text.size()) +
                        " bytes could be written (disk full?); the rows were taken back",
                    before.st_size);
    }
    if (::fsync(fd) != 0)
        return undo(std::strerror(errno), before.st_size);
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    return true;
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    // %z gives +0900; ISO 8601's extended form writes +09:00.
    std::string out = stamp;
    if (out.size() >= 5)
        out.insert(out.size() - 2, ":");
    return out;
}

}  // namespace numora::server::results
