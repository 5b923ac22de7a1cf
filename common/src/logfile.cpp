#include "numora/logfile.h"

#include <cstdio>
#include <string>

#include "numora/text.h"

namespace numora::logfile {

namespace {

// toUtf8 turns bytes that are not CP932 into U+FFFD, which CP932 itself never holds.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// True when the file (open for reading, `size` bytes long) ends with the closing line.
bool isClosed(std::FILE* file, long size) {
    const auto length = static_cast<long>(kClosingLine.size() + 1);
    if (size < length || std::fseek(file, size - length, SEEK_SET) != 0)
        return false;
    std::string tail(static_cast<std::size_t>(length), '\0');
    return std::fread(tail.data(), 1, tail.size(), file) == tail.size() &&
           tail == std::string(kClosingLine) + "\n";
}

}  // namespace

std::optional<std::filesystem::path> fileName(std::string_view cp932Base, std::string_view suffix) {
    if (cp932Base.empty())
        return std::nullopt;
    // Checked in UTF-8, where a "\" byte is always a backslash; in CP932 it may
    // be the second byte of a character.
    std::string name = text::toUtf8(cp932Base);
    if (name.find(kReplacement) != std::string::npos)
        return std::nullopt;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F)
            return std::nullopt;
    }
    name += suffix;
    return std::filesystem::path(name);
}

std::optional<std::filesystem::path> Names::accept(std::string_view cp932Base,
                                                   std::string_view suffix) {
    auto name = fileName(cp932Base, suffix);
    if (!name)
        return std::nullopt;
    if (!m_used.contains(name->string())) {
        if (m_used.size() >= kMaxFiles)
            return std::nullopt;
        m_used.insert(name->string());
    }
    return name;
}

void appendLine(const std::filesystem::path& file, std::string_view line, std::uintmax_t maxBytes) {
    // Read and append: the end of the file tells whether it was closed.
    std::FILE* out = std::fopen(file.c_str(), "a+b");
    if (!out)
        return;
    long size = -1;
    if (std::fseek(out, 0, SEEK_END) == 0)
        size = std::ftell(out);
    if (size < 0 || isClosed(out, size)) {
        std::fclose(out);
        return;
    }
    const std::uintmax_t closing = kClosingLine.size() + 1;
    const auto used = static_cast<std::uintmax_t>(size);
    if (used + line.size() + 1 + closing <= maxBytes) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fputc('\n', out);
    } else if (used + closing <= maxBytes) {
        std::fwrite(kClosingLine.data(), 1, kClosingLine.size(), out);
        std::fputc('\n', out);
    }
    std::fclose(out);
}

}  // namespace numora::logfile
