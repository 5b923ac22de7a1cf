#include "numora/chat/chatcore.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "numora/logfile.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"
#include "numora/typingmark.h"
#include "numora/wire.h"

namespace numora::chat {

using protocol::Code;

namespace {

constexpr const char* kHandOverFile = "data.tmp";
constexpr const char* kSettingsFile = "chat_set.dat";
constexpr const char* kLogSuffix = "_chat.txt";

// One line of the hand-over file, without its line break and cut to the
// length the window reads.
bool readHandOverLine(std::istream& in, std::string& value) {
    if (!std::getline(in, value))
        return false;
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    value = text::truncateCp932(value, ChatCore::kMaxHandOverLine);
    return true;
}

// Where a window of the given extent starts so that as much of it as can lies
// between low and high.
long long keptWithin(long long start, long long extent, long long low, long long high) {
    return std::max(low, std::min(start, high - extent));
}

}  // namespace

WindowRect placeBeside(const WindowRect& game, int width, int height, const WindowRect& area) {
    // Apart by a little, so the two frames do not touch.
    constexpr long long kGap = 4;
    struct Side {
        long long left;
        long long top;
        long long room;  // what the side has to spare for the window; negative: too little
    };
    const long long w = width;
    const long long h = height;
    const long long alongX = keptWithin(game.left, w, area.left, area.right);
    const long long alongY = keptWithin(game.top, h, area.top, area.bottom);
    const Side sides[] = {
        {alongX, game.bottom + kGap, area.bottom - (game.bottom + kGap) - h},
        {game.right + kGap, alongY, area.right - (game.right + kGap) - w},
        {game.left - kGap - w, alongY, game.left - kGap - w - area.left},
        {alongX, game.top - kGap - h, game.top - kGap - h - area.top},
    };
    const Side* chosen = nullptr;
    for (const Side& side : sides) {
        if (side.room >= 0) {
            chosen = &side;
            break;
        }
        if (!chosen || side.room > chosen->room)
            chosen = &side;
    }
    const long long left = keptWithin(chosen->left, w, area.left, area.right);
    const long long top = keptWithin(chosen->top, h, area.top, area.bottom);
    return WindowRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + w),
                      static_cast<int>(top + h)};
}

WindowRect ontoScreens(int left, int top, int width, int height,
                       const std::vector<WindowRect>& areas) {
    const long long w = width;
    const long long h = height;
    long long x = left;
    long long y = top;
    // Enough of the title bar to take hold of the window with the mouse.
    constexpr long long kHold = 40;
    constexpr long long kTitle = 20;
    const bool held = std::any_of(areas.begin(), areas.end(), [&](const WindowRect& area) {
        const long long shared =
            std::min<long long>(x + w, area.right) - std::max<long long>(x, area.left);
        return shared >= std::min(kHold, w) && y >= area.top && y + kTitle <= area.bottom;
    });
    if (!held && !areas.empty()) {
        const WindowRect& area = areas.front();
        x = keptWithin(x, w, area.left, area.right);
        y = keptWithin(y, h, area.top, area.bottom);
    }
    // A window that is held stays where it was saved, which an int holds.
    return WindowRect{static_cast<int>(x), static_cast<int>(y),
                      static_cast<int>(std::min<long long>(x + w, INT_MAX)),
                      static_cast<int>(std::min<long long>(y + h, INT_MAX))};
}

ChatCore::ChatCore(SocketControl& control, MessageBoxes& boxes, ChatView& view,
                   std::string workingDirectory, int port)
    : m_control(control),
      m_boxes(boxes),
      m_view(view),
      m_directory(std::move(workingDirectory)),
      m_port(port) {
    m_control.setEvents(this);
}

ChatCore::~ChatCore() {
    m_control.setEvents(nullptr);
}

std::string ChatCore::pathOf(const std::string& fileName) const {
    return (std::filesystem::path(m_directory) / fileName).string();
}

ChatCore::StartResult ChatCore::takeHandOver(const std::string& workingDirectory,
                                             MessageBoxes& boxes, HandOver& handOver) {
    handOver = {};
    const std::filesystem::path path = std::filesystem::path(workingDirectory) / kHandOverFile;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        boxes.info(SJ("メインプログラムから起動してください。"));
        return StartResult::NotFromMainProgram;
    }
    HandOver read;
    const bool complete = readHandOverLine(in, read.ownName) &&
                          readHandOverLine(in, read.serverAddress) && !read.ownName.empty() &&
                          !read.serverAddress.empty();
    in.close();
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!complete) {
        boxes.info(
            SJ("data.tmp に名前とサーバーのアドレスがそろっていません。"
               "メインプログラムから起動し直してください。"));
        return StartResult::IncompleteHandOver;
    }
    handOver = std::move(read);
    return StartResult::Started;
}

void ChatCore::begin(HandOver handOver) {
    m_logFileName.clear();
    m_ownName = std::move(handOver.ownName);
    m_serverAddress = std::move(handOver.serverAddress);
    m_handle = m_control.Connect(m_serverAddress, m_port);
    if (m_handle == -1)
        m_boxes.info(SJ("接続に失敗しました。"));
    restorePosition();
}

ChatCore::StartResult ChatCore::start() {
    HandOver handOver;
    const StartResult result = takeHandOver(m_directory, m_boxes, handOver);
    if (result == StartResult::Started)
        begin(std::move(handOver));
    return result;
}

void ChatCore::restorePosition() {
    std::FILE* file = std::fopen(pathOf(kSettingsFile).c_str(), "r");
    if (!file) {
        // Never placed by the player: beside the game window, never over it.
        if (m_gameWindow)
            m_view.placeBeside(*m_gameWindow);
        return;
    }
    WindowRect rect;
    const int read =
        std::fscanf(file, "%d,%d,%d,%d", &rect.bottom, &rect.left, &rect.right, &rect.top);
    std::fclose(file);
    // A damaged file would give the window no size at all, or one beyond any
    // screen's numbers; the default serves better.
    const long long width = static_cast<long long>(rect.right) - rect.left;
    const long long height = static_cast<long long>(rect.bottom) - rect.top;
    if (read == 4 && width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX)
        m_view.moveWindow(rect);
    else if (m_gameWindow)
        m_view.placeBeside(*m_gameWindow);
}

void ChatCore::inputKeyPressed(std::int64_t atMs) {
    typingmark::record(m_directory, atMs);
}

void ChatCore::windowDestroyed(const WindowRect& rect, bool minimized) {
    typingmark::clear(m_directory);
    m_control.Close(m_handle);
    if (minimized)
        return;
    std::FILE* file = std::fopen(pathOf(kSettingsFile).c_str(), "w");
    if (!file) {
        m_boxes.info(SJ("設定ファイルが開けないのでセーブは行われません。"));
        return;
    }
    std::fprintf(file, "%d,%d,%d,%d\n", rect.bottom, rect.left, rect.right, rect.top);
    std::fclose(file);
}

void ChatCore::sendLine() {
    std::string badChar;
    const std::optional<std::string> typed = m_view.inputText(&badChar);
    if (!typed) {
        m_boxes.info(text::format(SJ("「%s」は送信できない文字です。").c_str(),
                                  text::toCp932(badChar).value_or("?").c_str()));
        return;
    }
    if (typed->empty())
        return;

    const std::string message =
        std::string(1, wire::kBackQuote) +
        protocol::message(Code::Chat, m_ownName + SJ(" ： ") + wire::Escape(*typed));
    if (!m_control.Send(m_handle, message))
        m_boxes.info(SJ("送信に失敗しました。"));
    writeLog("send:" + message);
    // The line shows when the server relays it back.
    m_view.clearInput();
    // Sent: no line is being typed now, and the next question may take the keys.
    typingmark::clear(m_directory);
}

void ChatCore::OnAccept(int, int) {}

void ChatCore::OnConnect(int handle) {
    if (handle == m_handle)
        m_connected = true;
    for (char& c : m_ownName) {
        if (c == '/')
            c = ' ';
    }
    const std::string handshake =
        std::string(1, wire::kBackQuote) + protocol::handshake(Code::ChatHandshake, m_ownName);
    m_control.Send(handle, handshake);
    appendText(SJ("接続に成功しました。"));
}

void ChatCore::OnDataArrival(int handle) {
    for (const std::string& piece : wire::Cut(m_control.GetData(handle))) {
        writeLog("receive:" + piece);
        const wire::WireMessage message = wire::splitMessage(wire::Unescape(piece));
        if (!handleMessage(message.code, message.payload))
            break;
    }
}

bool ChatCore::handleMessage(const std::string& code, const std::string& payload) {
    const std::optional<Code> known = protocol::codeOf(code);
    if (!known)
        return false;
    switch (*known) {
        case Code::End:
            m_control.Close(m_handle);
            m_view.endDialog(true);
            break;
        case Code::Chat:
            break;
        case Code::Lost:
            if (payload == m_ownName)
                m_view.endDialog(false);
            return false;
        case Code::WrongVersion:
        case Code::NameTaken:
            m_view.endDialog(false);
            break;
        case Code::LogName: {
            // The server names the log; it may only name a file of this folder.
            const auto name = m_logNames.accept(payload, kLogSuffix);
            m_logFileName = name ? name->string() : std::string();
            break;
        }
        default:
            return false;
    }
    appendText(payload);
    return true;
}

void ChatCore::appendText(const std::string& shown) {
    // A text with line breaks of its own fills several lines of the box, and the
    // "\r\n" that ends the option announcement leaves an empty line under it.
    // A lone "\n" or "\r" at the end (the restart countdown) is no line break
    // in the box, so it adds no line.
    std::string_view text = shown;
    if (!text.ends_with("\r\n") && (text.ends_with('\n') || text.ends_with('\r')))
        text.remove_suffix(1);
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        lines.push_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + ((text.compare(end, 2, "\r\n") == 0) ? 2 : 1);
    }
    // The box holds at most kMaxBoxLines - 1 lines (the empty line after the
    // last break counts) at every moment, however many one text brings: the
    // lines that would be trimmed at once never enter it, and the old ones
    // go first, in steps of kTrimLines.
    constexpr std::size_t room = kMaxBoxLines - 1;
    if (lines.size() > room)
        lines.erase(lines.begin(), lines.end() - room);
    if (m_lines.size() + lines.size() > room) {
        const std::size_t excess = m_lines.size() + lines.size() - room;
        const std::size_t steps = (excess + kTrimLines - 1) / kTrimLines;
        const std::size_t trim = std::min(m_lines.size(), steps * kTrimLines);
        m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(trim));
        m_view.removeFirstLines(static_cast<int>(trim));
    }
    for (std::string_view line : lines) {
        m_lines.emplace_back(line);
        m_view.appendLine(m_lines.back());
    }
}

void ChatCore::writeLog(const std::string& line) {
    if (!m_logFileName.empty())
        logfile::appendLine(pathOf(m_logFileName), line);
}

void ChatCore::OnError(int handle, int) {
    m_control.Close(handle);
    if (handle == m_handle && !m_connected) {
        // Refused, unreachable or no such host: said as when Connect itself
        // fails, and the window stays, as it does then.
        m_handle = -1;
        m_boxes.info(SJ("接続に失敗しました。"));
        return;
    }
    m_view.endDialog(false);
}

}  // namespace numora::chat
