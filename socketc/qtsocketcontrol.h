#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "numora/socketcontrol.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace numora::socketc {

// The socket control on Qt's TCP sockets, on the thread of the program's windows.
//
// Send hands the text to the kernel before it returns, so a message leaves when
// it is sent even if the caller then sleeps; only what the kernel cannot take at
// once waits, in order, for the socket to drain.
//
// A message runs to the next back-quote, so Send ends every text with one: the
// receivers skip the empty piece it makes, and an arrival that ends with a
// back-quote is whole and is handed out at once. An arrival that ends inside a
// piece (a peer that does not mark its texts, or a text split in transit) keeps
// that piece until more text comes or the line stays quiet for kQuietMs; from a
// peer that has shown it marks its texts (a closing back-quote met by the next
// text's opening one), for kMarkedQuietMs, since its piece is surely split and a
// busy sender or a lost segment can pause it far longer than 30 ms. The quiet
// is the peer's: it is counted from when the program has done with the last
// arrival, and text that came meanwhile and waits unread breaks it. A peer
// that sends more than kMaxRun bytes without a back-quote is disconnected.
//
// Text received before a connection ends is handed out before OnError. When the
// control goes away (the program ends), what is still unsent is given up to
// kFinalFlushMs to leave. A peer that lets more than kMaxUnsent bytes pile up
// unread is cut off, as a lost connection, so it cannot eat the program's memory.
//
// A lane (OpenLane) lets another thread send on a connection: straight into the
// kernel when nothing of the connection waits, and otherwise after what waits,
// through this thread. The same limit of unsent text holds for it.
class QtSocketControl : public QObject, public SocketControl {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 30;
    static constexpr int kMarkedQuietMs = 1000;
    static constexpr int kFinalFlushMs = 2000;
    static constexpr qint64 kMaxUnsent = 1024 * 1024;
    static constexpr qint64 kReadChunk = 64 * 1024;
    static constexpr std::size_t kMaxRun = 64 * 1024;
    static constexpr int kConnecting = 2;
    static constexpr int kFailed = 4;

    QtSocketControl();
    ~QtSocketControl() override;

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
    std::shared_ptr<SendLane> OpenLane(int handle) override;

private:
    class Lane;
    struct Entry {
        std::uint64_t serial = 0;  // never reused, unlike the handle and the address
        int state = 0;
        QTcpServer* server = nullptr;
        QTcpSocket* socket = nullptr;
        QTimer* quiet = nullptr;
        std::string ready;    // whole pieces, waiting for GetData
        std::string held;     // the last piece, maybe incomplete
        std::size_t run = 0;  // bytes since the last back-quote
        char last = 0;        // the last byte received
        bool marks = false;   // "``" seen: the peer closes its texts
        bool cutOff = false;  // too much unsent: failing on the next turn of the loop
        std::shared_ptr<Lane> lane;  // once another thread sends on the connection
    };

    int allocate(std::unique_ptr<Entry> entry);
    // The entry of a handle; with a serial, only if the handle still names that
    // entry (a handler may have closed it, and a new connection taken its number).
    Entry* find(int handle, std::uint64_t serial = 0);
    void watch(int handle, Entry* entry);
    void acceptPending(int listenHandle);
    void readArrived(int handle, Entry* entry);
    // (Re)starts the wait for quiet while a piece is held; stops it otherwise.
    void awaitQuiet(Entry* entry);
    // The line seemed quiet for the whole wait: hands out the held piece,
    // unless text came meanwhile that the program has not yet read.
    void quietPassed(int handle, Entry* entry);
    void flushHeld(int handle, Entry* entry);
    void fail(int handle, Entry* entry, int code);
    // Under the lane's lock: hands what was sent on the lane while the
    // connection had text waiting to Qt's buffer, after that text.
    void passBacklog(Entry* entry);
    // Cuts the peer off, from the event loop, once too much waits unsent.
    void watchUnsent(int handle, Entry* entry);
    // The lane shut and its text given up or passed on, before the socket goes.
    static void shutLane(Entry& entry, bool passOn);
    static void release(Entry& entry);
    static void discardUnread(QTcpSocket* socket);

    SocketEvents* m_events = nullptr;
    std::string m_listenError;
    std::map<int, std::unique_ptr<Entry>> m_entries;
    std::uint64_t m_lastSerial = 0;
};

}  // namespace numora::socketc
