#pragma once

#include <deque>
#include <filesystem>
#include <string>

#include "commandevent.h"
#include "numora/files.h"
#include "numora/platform.h"

namespace numora::server {

// Where the log's lines are shown: the log box of the server window, or
// standard output when the server runs headless.
class LogView {
public:
    virtual ~LogView() = default;
    virtual void appendLine(const std::string& line) = 0;  // CP932, without "\r\n"
    virtual void removeFirstLines(int count) = 0;
};

// The server log: every server part writes one-line texts here. Lines go to the
// view and, when a log file is named, are appended to that file, which is opened
// and closed once per line so that nothing is lost if the server dies.
class ServerLog {
public:
    static constexpr int kMaxLines = 1000;
    static constexpr int kTrimLines = 100;

    explicit ServerLog(std::string directory = ".", Files& files = diskFiles())
        : m_directory(std::move(directory)), m_files(files) {}

    void setView(LogView* view) { m_view = view; }
    // Empty means the log box only.
    void setFileName(const std::string& fileName) {
        if (fileName == m_fileName)
            return;
        m_fileName = fileName;
        m_filePath = std::filesystem::path(m_directory) / m_fileName;
    }
    const std::string& fileName() const { return m_fileName; }
    bool isFileOn() const { return !m_fileName.empty(); }

    void appendLog(const std::string& line);

    // A copy of every line in the box, for lines(): the tests read the log back
    // there. The programs show the lines in their view and keep no copy.
    void keepLines(bool keep) { m_keepLines = keep; }
    const std::deque<std::string>& lines() const { return m_lines; }

private:
    std::string m_directory;
    Files& m_files;
    std::string m_fileName;
    std::filesystem::path m_filePath;  // the directory and the name, joined once
    std::string m_fileLine;
    LogView* m_view = nullptr;
    int m_lineCount = 0;  // lines in the box
    bool m_keepLines = true;
    std::deque<std::string> m_lines;
};

// Button ids of the server window.
namespace ids {
inline constexpr int kSend = 1;
inline constexpr int kListen = 1001;
inline constexpr int kLogBox = 1006;
inline constexpr int kChatInput = 1007;
inline constexpr int kHandleName = 1008;
inline constexpr int kControl = 1010;
inline constexpr int kStart = 1012;
inline constexpr int kForce = 1016;
inline constexpr int kPause = 1017;
inline constexpr int kPing = 1019;
inline constexpr int kEnd = 1020;
inline constexpr int kCpu = 1023;
inline constexpr int kRelease = 1027;
inline constexpr int kSettings = 1028;
inline constexpr int kStartHint = 1030;  // the line beside a grey start button
}  // namespace ids

// Applies the row of the command-state table for the event.
void setCommandStates(CommandEvent event, ControlView& view);

// A log line (CP932) as UTF-8 for a terminal or a log box: line breaks inside
// it stay, the breaks at its end go, and a lone carriage return (as in an
// escaped back-quote) shows as "\r".
std::string logLineForDisplay(const std::string& line);

}  // namespace numora::server
