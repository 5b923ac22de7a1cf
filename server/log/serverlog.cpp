/*
 * Passes each log line to the kept copy, the attached view and the named file in turn, leaving out
 * the ones that are switched off. The view and the copy are then trimmed together, and a separate
 * count decides when, so trimming works the same with no copy kept. Apart from the log itself, a
 * table turns server events into enabled and disabled buttons, and a helper prepares a CP932 line
 * for showing as UTF-8.
 */
#include "serverlog.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "numora/text.h"

namespace numora::server {

void ServerLog::appendLog(const std::string& line) {
    if (m_keepLines)
        m_lines.push_back(line);
    // Counted apart from m_lines, which stays empty when no copy is kept and so could not tell
    // when the view is full.
    ++m_lineCount;
    if (m_view) m_view->appendLine(line);
    if (!m_fileName.empty()) {
        // A file that cannot be opened is skipped: the line is still in the box.
        // One append of the whole line, built in a buffer kept from line to line.
        m_fileLine.assign(line);
        m_fileLine += "\r\n";
        m_files.append(m_filePath, m_fileLine);
    }
    if (m_lineCount > kMaxLines) {
        m_lineCount -= kTrimLines;
        // With no copy kept the smaller of 100 and 0 is taken, so the erase does not run past the
        // end.
        m_lines.erase(m_lines.begin(),
                      m_lines.begin() + std::min<std::ptrdiff_t>(kTrimLines, m_lines.size()));
        if (m_view) m_view->removeFirstLines(kTrimLines);
    }
}

namespace {

constexpr int on = 1, off = 0, keep = -1;
// Matched with the states of a row by index alone, so both must keep the same order.
constexpr std::array<int, 8> kButtons = {ids::kListen, ids::kStart,   ids::kForce,
                                         ids::kPause,  ids::kPing,    ids::kCpu,
                                         ids::kRelease, ids::kSettings};

struct Row {
    CommandEvent event;
    std::array<int, 8> states;
};

// Button:                           1001  1012  1016  1017  1019  1023  1027  1028
constexpr Row kTable[] = {
    {CommandEvent::WindowCreated,          {on,   off,  off,  off,  off,  off,  off,  off}},
    {CommandEvent::ListenCommand,          {off,  keep, keep, keep, keep, keep, keep, keep}},
    {CommandEvent::ListeningStarted,       {off,  keep, off,  off,  on,   on,   on,   on}},
    {CommandEvent::FourthPlayerRegistered, {keep, on,   keep, keep, keep, off,  keep, keep}},
    {CommandEvent::PlayerReleased,         {keep, off,  keep, keep, keep, on,   keep, keep}},
    {CommandEvent::GameStarted,            {keep, off,  on,   on,   on,   off,  off,  off}},
    {CommandEvent::StartCancelled,         {keep, off,  off,  off,  on,   on,   on,   on}},
    {CommandEvent::GameFinished,           {keep, on,   off,  off,  on,   on,   on,   on}},
};

}  // namespace

void setCommandStates(CommandEvent event, ControlView& view) {
    for (const Row& row : kTable) {
        if (row.event != event) continue;
        for (std::size_t i = 0; i < kButtons.size(); ++i) {
            // A keep entry leaves the button as earlier events set it, so the result depends on
            // their order.
            if (row.states[i] != keep) view.setEnabled(kButtons[i], row.states[i] == on);
        }
    }
}

std::string logLineForDisplay(const std::string& line) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\r\nb" keeps its line break, while a lone "\r" becomes a visible backslash and r.
        // Going byte by byte is sound, as the second byte of a CP932 character is never below
        // 0x40.
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                continue;
            shown += "\\r";
        } else {
            shown += text[i];
        }
    }
    return text::toUtf8(shown);
}

}  // namespace numora::server
