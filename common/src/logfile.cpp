#include "numora/logfile.h"

#include <cstdio>
#include <string>

#include "numora/text.h"

namespace numora::logfile {

std::optional<std::filesystem::path> fileName(std::string_view cp932Base,
                                              std::string_view suffix) {
    if (cp932Base.empty())
        return std::nullopt;
    // Checked in UTF-8, where a "\" byte is always a backslash; in CP932 it may
    // be the second byte of a character.
    std::string name = text::toUtf8(cp932Base);
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F)
            return std::nullopt;
    }
    name += suffix;
    return std::filesystem::path(name);
}

void appendLine(const std::filesystem::path& file, std::string_view line) {
    std::FILE* out = std::fopen(file.c_str(), "ab");
    if (!out)
        return;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fclose(out);
}

}  // namespace numora::logfile
