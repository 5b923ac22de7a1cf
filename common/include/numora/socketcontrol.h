#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace numora {

// Receives the socket control's events, one at a time on the program's main
// thread. A handler may call the control's operations, and a modal message box
// inside a handler lets further events in.
class SocketEvents {
public:
    virtual ~SocketEvents() = default;
    // A connection arrived on a listening socket and was accepted as newHandle.
    virtual void OnAccept(int listenerHandle, int newHandle) = 0;
    // The connection is established (on the accepting side it follows OnAccept).
    virtual void OnConnect(int handle) = 0;
    // Text arrived; the handler calls GetData.
    virtual void OnDataArrival(int handle) = 0;
    // The connection failed or ended. The handle stays taken until Close.
    virtual void OnError(int handle, int errorCode) = 0;
};

// One connection's way out for a thread other than the control's own. What it
// sends keeps its order with everything sent on the connection before, through
// the lane or the control's own Send.
class SendLane {
public:
    virtual ~SendLane() = default;
    // Sends as the control's Send does, from any thread; false once the
    // connection is closed, has failed or was cut off.
    virtual bool Send(const std::string& text) = 0;
};

// The socket control: listening, connecting, sending and receiving text per
// handle. Handles are small non-negative numbers; -1 means failure.
class SocketControl {
public:
    static constexpr int kListening = 1;
    static constexpr int kConnected = 3;

    virtual ~SocketControl() = default;

    virtual void setEvents(SocketEvents* events) = 0;

    virtual int Listen(int port) = 0;
    // The connection is usable after OnConnect.
    virtual int Connect(const std::string& host, int port) = 0;
    virtual bool Close(int handle) = 0;
    // Everything that arrived on the handle since the last call; may hold
    // several messages, never part of one.
    virtual std::string GetData(int handle) = 0;
    // True when the text was accepted for sending.
    virtual bool Send(int handle, const std::string& text) = 0;
    // kListening, kConnected, or 0 for a handle not in use.
    virtual int GetState(int handle) = 0;
    // Handles in use lie in 0..SocketCount()-1, the listening socket included.
    virtual int SocketCount() = 0;
    // The address of the machine at the other end of a connection ("192.168.0.7"),
    // or empty when the handle names none.
    virtual std::string PeerAddress(int handle) = 0;
    // Why the last Listen failed, in the system's words (UTF-8), such as
    // "The bound address is already in use"; empty after a Listen that worked.
    virtual std::string ListenError() = 0;
    // A lane for sending on a connection from other threads, on the control's
    // own thread; null when the control has none (its Send is then the only way)
    // or the handle names no connection. The lane ends with the connection: a
    // handle's next connection has a lane of its own.
    virtual std::shared_ptr<SendLane> OpenLane(int) { return nullptr; }
};

// Loads the control module (socketc.ocx) from the system directory. On failure
// returns null and a message in UTF-8 that the program can show as it is.
std::unique_ptr<SocketControl> loadSocketControl(std::string* errorUtf8);

// Where the control is installed: $NUMORA_SYSTEM_DIR, else the package's
// library folder for an installed program, else ~/.local/lib/numora.
std::string systemDirectory();
namespace installation {
class Layout;
}
std::string systemDirectory(const installation::Layout& layout);
inline constexpr const char* kControlFileName = "socketc.ocx";
// The revision of the SocketControl interface; a module built with another one
// has another table of operations and is refused rather than called.
inline constexpr int kSocketControlRevision = 3;

}  // namespace numora

// The symbols the module exports: the factory, and the revision of the
// interface it was built with (kSocketControlRevision).
extern "C" numora::SocketControl* numoraCreateSocketControl();
extern "C" int numoraSocketControlRevision();
using NumoraCreateSocketControlFn = numora::SocketControl* (*)();
using NumoraSocketControlRevisionFn = int (*)();
