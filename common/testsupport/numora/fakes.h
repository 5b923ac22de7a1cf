#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numora/files.h"
#include "numora/platform.h"
#include "numora/socketcontrol.h"

// Virtual stand-ins for the platform, so that the cores run in tests without
// sockets, windows or real time.
namespace numora::fakes {

// An in-memory socket control. The test plays the peers: it accepts and
// connects them, delivers their text and drops them; everything the program
// sends is recorded per handle.
class FakeSocketControl : public SocketControl {
public:
    struct Sent {
        int handle;
        std::string text;
    };

    void setEvents(SocketEvents* events) override { m_events = events; }
    int Listen(int port) override;
    int Connect(const std::string& host, int port) override;
    bool Close(int handle) override;
    std::string GetData(int handle) override;
    bool Send(int handle, const std::string& text) override;
    int GetState(int handle) override;
    int SocketCount() override;
    std::string PeerAddress(int handle) override;
    std::string ListenError() override { return m_listenError; }

    // A peer connects to the listening socket: OnAccept, then OnConnect unless
    // the program closed the new handle in OnAccept. Returns the handle.
    int acceptPeer(const std::string& address = "192.168.0.10");
    // The pending Connect of this handle succeeds (OnConnect) or fails (OnError).
    void completeConnect(int handle);
    void failConnect(int handle, int errorCode = 10061);
    // Text arrives from the peer: queued for GetData, then OnDataArrival.
    void deliver(int handle, std::string_view text);
    // The peer's connection breaks: OnError.
    void dropPeer(int handle, int errorCode = 10054);

    // Every message sent to the handle since the last take, cut and unescaped,
    // code included ("PI0 ken").
    std::vector<std::string> takeMessages(int handle);
    // Raw texts sent to the handle since the last take.
    std::vector<std::string> takeRaw(int handle);
    const std::vector<Sent>& allSent() const { return m_allSent; }
    bool isOpen(int handle) const;
    const std::vector<int>& closed() const { return m_closed; }
    int lastListenPort() const { return m_lastListenPort; }
    std::string lastConnectHost() const { return m_lastConnectHost; }

    bool failNextListen = false;
    // The reason a failed Listen gives.
    std::string listenFailure = "The bound address is already in use";
    bool failNextConnect = false;
    bool failSends = false;
    // Off: what the program sends is checked and dropped, not recorded (the
    // fuzz targets send much and read none of it).
    bool keepSent = true;

private:
    int allocate(int state);

    SocketEvents* m_events = nullptr;
    // One per handle ever used, indexed by the handle (handles are small and
    // reused). A closed handle keeps what arrived for it until it is reused.
    struct Slot {
        int state = 0;  // 0 = not open, else kListening, kConnected, 2 = connecting
        std::string inbox;
        std::optional<std::string> address;
    };
    Slot* slot(int handle);  // nullptr for a handle never used
    const Slot* slot(int handle) const;
    Slot& slotToUse(int handle);  // grows the table; handle >= 0
    std::vector<Slot> m_slots;
    std::map<int, std::vector<std::string>> m_sent;
    std::vector<Sent> m_allSent;
    std::vector<int> m_closed;
    int m_listenHandle = -1;
    int m_lastListenPort = 0;
    std::string m_listenError;
    std::string m_lastConnectHost;
};

// A virtual millisecond clock and window timers. Time moves only when the test
// advances it; sleeping moves the clock without firing timers, as a blocked
// thread would.
class VirtualTime : public Clock, public Timers {
public:
    explicit VirtualTime(std::uint32_t start = 100000) : m_time(start) {}

    std::uint32_t now() override { return static_cast<std::uint32_t>(m_time); }
    void sleep(std::uint32_t ms) override {
        m_time += ms;
        m_slept += ms;
        ++m_sleeps;
    }

    void setEvents(TimerEvents* events) override { m_events = events; }
    void setTimer(int id, int intervalMs) override;
    void killTimer(int id) override;

    // Moves time forward, firing every timer that comes due on the way, in order.
    void advance(std::uint32_t ms);
    // Advances to the next due timer and fires it; false when none runs.
    bool fireNext();
    bool isRunning(int id) const { return find(id) != nullptr; }
    int interval(int id) const;
    std::uint64_t sleptMs() const { return m_slept; }
    int sleeps() const { return m_sleeps; }

private:
    struct Timer {
        int id;
        int interval;
        std::uint64_t due;
    };
    const Timer* find(int id) const;
    TimerEvents* m_events = nullptr;
    std::uint64_t m_time;  // wider than the clock, so due times survive its wrap
    std::vector<Timer> m_timers;  // the running ones, by id: ties fire lowest id first
    std::uint64_t m_slept = 0;
    int m_sleeps = 0;
};

// Files in memory, for the tests and the fuzz targets: a map from path to
// contents, with a disk of limited size for the full-disk cases.
class MemoryFiles : public Files {
public:
    std::optional<std::string> read(const std::filesystem::path& file) override;
    std::optional<std::string> readStart(const std::filesystem::path& file,
                                         std::size_t bytes) override;
    bool append(const std::filesystem::path& file, std::string_view text) override;
    bool appendWhole(const std::filesystem::path& file, std::string_view head,
                     std::string_view text, std::string* why) override;

    void write(const std::filesystem::path& file, std::string contents);
    void remove(const std::filesystem::path& file) { m_files.erase(file.lexically_normal()); }
    // Bytes every file may hold together; appends that would pass it fail.
    void setCapacity(std::size_t bytes) { m_capacity = bytes; }
    const std::map<std::filesystem::path, std::string>& files() const { return m_files; }

private:
    std::size_t used() const;
    std::map<std::filesystem::path, std::string>::iterator find(const std::filesystem::path& file);

    std::map<std::filesystem::path, std::string> m_files;
    std::size_t m_capacity = static_cast<std::size_t>(-1);
};

// Message boxes that answer from a script and remember what they showed.
class ScriptedMessageBoxes : public MessageBoxes {
public:
    void info(const std::string& text) override;
    bool ask(const std::string& text) override;

    std::deque<bool> answers;      // next answers to ask(); defaultAnswer when empty
    bool defaultAnswer = true;
    std::vector<std::string> shown;  // every text, infos and questions alike
    // Runs while a box is "open", as the nested message loop would run events.
    std::function<void(const std::string&)> whileOpen;
};

// Records sounds. A sound played to its end goes on until the test finishes it.
class RecordingSounds : public Sounds {
public:
    void setEvents(SoundEvents* events) override { m_events = events; }
    void prepare() override { ++prepared; }
    void playAsync(const std::string& path) override {
        played.push_back(prepared > 0 ? path : "unprepared:" + path);
    }
    void playToEnd(const std::string& path) override {
        played.push_back((prepared > 0 ? "to end:" : "unprepared:to end:") + path);
        playing = true;
    }
    // The sound played to its end has finished; false when none was playing.
    bool finish() {
        if (!playing)
            return false;
        playing = false;
        if (m_events)
            m_events->onSoundFinished();
        return true;
    }
    std::vector<std::string> played;
    bool playing = false;
    int prepared = 0;

private:
    SoundEvents* m_events = nullptr;
};

class FakeProcesses : public Processes {
public:
    bool startDetached(const std::string& program,
                       const std::vector<std::string>& arguments) override;
    bool openDocument(const std::string& path) override;
    std::vector<std::string> started;  // program, then its arguments joined by blanks
    std::vector<std::string> opened;
    bool succeed = true;
};

using FakeControlView = MemoryControlView;

}  // namespace numora::fakes
