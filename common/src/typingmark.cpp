#include "numora/typingmark.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <string>
#include <system_error>

namespace numora::typingmark {

std::int64_t systemMs() {
    // CLOCK_MONOTONIC, shared by every process since the machine started.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void record(const std::filesystem::path& folder, std::int64_t atMs) {
    // Written beside and renamed over, so the game window never reads half a number.
    const std::filesystem::path file = folder / kFileName;
    std::filesystem::path part = file;
    part += ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << atMs << '\n';
        out.close();
        if (!out)
            return;
    }
    std::error_code ignored;
    std::filesystem::rename(part, file, ignored);
}

void clear(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::remove(folder / kFileName, ignored);
}

bool typing(const std::filesystem::path& folder, std::int64_t nowMs) {
    std::ifstream in(folder / kFileName, std::ios::binary);
    char buffer[32] = {};
    in.read(buffer, sizeof buffer - 1);
    std::int64_t at = 0;
    const char* end = buffer + in.gcount();
    const auto [stop, error] = std::from_chars(buffer, end, at);
    if (error != std::errc() || stop == buffer || (stop != end && *stop != '\n'))
        return false;
    // A mark ahead of now comes from an earlier start of the machine.
    return nowMs >= at && nowMs - at < kTypingMs;
}

}  // namespace numora::typingmark
