#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "numora/logfile.h"
#include "numora/platform.h"
#include "numora/socketcontrol.h"

// The chat window's rules: the hand-over file from the game window, the chat
// handshake, sending typed lines, acting on what the server relays, the log box
// with its trim, the optional log file and the saved window position.
namespace numora::chat {

namespace ids {
inline constexpr int kSend = 1;
inline constexpr int kLogBox = 1006;
inline constexpr int kInput = 1007;
inline constexpr int kControl = 1010;
}  // namespace ids

// The window rectangle in screen pixels.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const WindowRect&) const = default;
};

// Where a window of width x height opens beside the game window (both frame
// rectangles) inside area, the free part of the screen the game window is on:
// below it, else to its right, else to its left, else above it, on the first
// side where it fits whole. Where none does, on the side with the most room,
// kept inside the area as far as it goes.
WindowRect placeBeside(const WindowRect& game, int width, int height, const WindowRect& area);

// Where a window of width x height goes that was saved at left, top: there
// while its title bar lies on one of the screens' areas; otherwise moved whole
// onto the first area (the primary screen).
WindowRect ontoScreens(int left, int top, int width, int height,
                       const std::vector<WindowRect>& areas);

// What the game window hands over in data.tmp. Texts are CP932.
struct HandOver {
    std::string ownName;
    std::string serverAddress;
};

// What the core needs from the chat window. Texts are CP932.
class ChatView {
  public:
    virtual ~ChatView() = default;
    // Adds one line at the end of the log box and scrolls to it.
    virtual void appendLine(const std::string& line) = 0;
    virtual void removeFirstLines(int count) = 0;
    // The typed line; nothing when it holds a character outside CP932, with that
    // character (UTF-8) in badChar.
    virtual std::optional<std::string> inputText(std::string* badChar) = 0;
    virtual void clearInput() = 0;
    // Ends the dialog once the current handler has returned.
    virtual void endDialog(bool accepted) = 0;
    virtual void moveWindow(const WindowRect& rect) = 0;
    // Opens the window beside the game window (its frame rectangle), where the
    // player has placed it nowhere yet.
    virtual void placeBeside(const WindowRect& game) = 0;
};

class ChatCore : public SocketEvents {
  public:
    static constexpr int kMaxBoxLines = 1000;  // the empty line after the last break counts
    static constexpr int kTrimLines = 100;
    static constexpr std::size_t kMaxHandOverLine = 511;

    // Files live in workingDirectory; port is where the server listens.
    ChatCore(SocketControl& control, MessageBoxes& boxes, ChatView& view,
             std::string workingDirectory, int port);
    ~ChatCore() override;

    enum class StartResult {
        Started,             // the window opens (even when Connect failed)
        NotFromMainProgram,  // no hand-over file: end with exit status 1
        IncompleteHandOver,  // the hand-over file lacks a value: end with exit status 1
    };
    // Reads and deletes data.tmp in workingDirectory. Without the file, or
    // without both values in it, shows why and returns what to end with. It
    // needs no window, so that a chat started by hand shows its box without
    // building the window first.
    static StartResult takeHandOver(const std::string& workingDirectory, MessageBoxes& boxes,
                                    HandOver& handOver);
    // Connects to the server handed over and restores the window position.
    void begin(HandOver handOver);
    // Both: takeHandOver, then begin when it succeeded.
    StartResult start();
    // Where the game window that opened this chat stands, when it said so; set
    // before begin().
    void setGameWindow(const WindowRect& game) { m_gameWindow = game; }

    // A key was pressed in the input line at atMs on the system's monotonic
    // clock (typingmark::systemMs): the game window must not take the keyboard
    // from the line for a while.
    void inputKeyPressed(std::int64_t atMs);

    // Button 1 or Enter.
    void sendLine();

    // The window is going away: closes the connection and, unless minimized,
    // saves its rectangle to chat_set.dat.
    void windowDestroyed(const WindowRect& rect, bool minimized);

    void OnAccept(int listenerHandle, int newHandle) override;
    void OnConnect(int handle) override;
    void OnDataArrival(int handle) override;
    void OnError(int handle, int errorCode) override;

    const std::string& ownName() const { return m_ownName; }
    const std::string& serverAddress() const { return m_serverAddress; }
    int connectionHandle() const { return m_handle; }
    // Empty when no log file is written.
    const std::string& logFileName() const { return m_logFileName; }
    const std::deque<std::string>& lines() const { return m_lines; }

  private:
    void appendText(const std::string& text);
    void writeLog(const std::string& line);
    std::string pathOf(const std::string& fileName) const;
    void restorePosition();
    // Acts on one message; false when the rest of the arrival is to be ignored.
    bool handleMessage(const std::string& code, const std::string& payload);

    SocketControl& m_control;
    MessageBoxes& m_boxes;
    ChatView& m_view;
    std::string m_directory;
    int m_port;
    std::optional<WindowRect> m_gameWindow;

    std::string m_ownName;
    std::string m_serverAddress;
    int m_handle = -1;
    bool m_connected = false;  // OnConnect has come for m_handle
    std::string m_logFileName;
    logfile::Names m_logNames;
    std::deque<std::string> m_lines;
};

}  // namespace numora::chat
