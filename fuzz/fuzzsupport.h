#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// Helpers shared by the fuzz targets: a reader over the input bytes and a
// scratch folder that stands in for a program's working directory.
namespace numora::fuzzing {

// Reads an input as a list of steps. Past the end every byte reads as 0, so a
// cut-off step still runs.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;

    bool more() const { return pos < size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    // n bytes (fewer at the end of the input), as a view into the input.
    std::string_view view(std::size_t n) {
        const std::size_t take = n < size - pos ? n : size - pos;
        const std::string_view out(reinterpret_cast<const char*>(data + pos), take);
        pos += take;
        return out;
    }
    std::string bytes(std::size_t n) { return std::string(view(n)); }
    // A text of up to 255 bytes, led by its length.
    std::string text() { return bytes(byte()); }
    std::string rest() { return bytes(size - pos); }
};

// An empty folder of its own for each process, emptied again on every call, so
// that files written by one input never reach the next.
inline const std::filesystem::path& freshDirectory(const char* name) {
    static const std::filesystem::path dir = [name] {
        // Memory-backed when the system has it: the programs write a file or two per step.
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        auto path = base / (std::string("numora_fuzz_") + name + "_" + std::to_string(::getpid()));
        static const std::filesystem::path removed = path;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removed, ignored);
        });
        return path;
    }();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void writeFile(const std::filesystem::path& path, std::string_view contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

}  // namespace numora::fuzzing

// A broken promise of the code under test: stop here, so the fuzzer keeps the input.
#define NUMORA_FUZZ_CHECK(condition) \
    do {                             \
        if (!(condition))            \
            __builtin_trap();        \
    } while (false)
