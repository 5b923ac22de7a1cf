/*
 * Plays sockets, timers, message boxes, processes and files in memory, so that a test decides when
 * things happen. The program's socket calls work on a table of slots indexed by handle; the test's
 * calls change the same slots and raise the events before they return, so a handler may call back
 * in meanwhile. Virtual time fires timers the same way, earliest due first. Without setEvents no
 * event is raised. Files keep their contents under normalized paths and share one capacity.
 */
#include "numora/fakes.h"

#include <algorithm>
#include <utility>

#include "numora/wire.h"

namespace numora::fakes {

FakeSocketControl::Slot* FakeSocketControl::slot(int handle) {
    return const_cast<Slot*>(std::as_const(*this).slot(handle));
}

const FakeSocketControl::Slot* FakeSocketControl::slot(int handle) const {
    return handle >= 0 && static_cast<std::size_t>(handle) < m_slots.size() ? &m_slots[handle]
                                                                           : nullptr;
}

FakeSocketControl::Slot& FakeSocketControl::slotToUse(int handle) {
    // Growing may move the whole table, so a Slot pointer or reference taken earlier must not be
    // used after this.
    if (static_cast<std::size_t>(handle) >= m_slots.size()) m_slots.resize(handle + 1);
    return m_slots[handle];
}

// Takes the lowest handle that is not open: with 0, 1 and 2 open and 1 then closed, the next is 1.
// What the previous user left in the inbox is cleared here, not in Close.
int FakeSocketControl::allocate(int state) {
    int handle = 0;
    while (isOpen(handle)) ++handle;
    Slot& s = slotToUse(handle);
    s.state = state;
    s.inbox.clear();
    s.address.reset();
    return handle;
}

int FakeSocketControl::Listen(int port) {
    m_lastListenPort = port;
    if (failNextListen) {
        failNextListen = false;
        m_listenError = listenFailure;
        return -1;
    }
    m_listenError.clear();
    m_listenHandle = allocate(kListening);
    return m_listenHandle;
}

int FakeSocketControl::Connect(const std::string& host, int port) {
    (void)port;
    m_lastConnectHost = host;
    if (failNextConnect) {
        failNextConnect = false;
        return -1;
    }
    return allocate(2);
}

bool FakeSocketControl::Close(int handle) {
    Slot* s = slot(handle);
    if (!s || s->state == 0) return false;
    s->state = 0;
    m_closed.push_back(handle);
    if (handle == m_listenHandle) m_listenHandle = -1;
    return true;
}

std::string FakeSocketControl::GetData(int handle) {
    std::string data;
    if (Slot* s = slot(handle)) data.swap(s->inbox);
    return data;
}

bool FakeSocketControl::Send(int handle, const std::string& text) {
    if (failSends || GetState(handle) != kConnected) return false;
    if (!keepSent) return true;
    m_sent[handle].push_back(text);
    m_allSent.push_back({handle, text});
    return true;
}

int FakeSocketControl::GetState(int handle) {
    const Slot* s = slot(handle);
    return s ? s->state : 0;
}

int FakeSocketControl::SocketCount() {
    // One past the highest open handle, as a table of handles would count.
    int count = static_cast<int>(m_slots.size());
    while (count > 0 && m_slots[count - 1].state == 0) --count;
    return count;
}

std::string FakeSocketControl::PeerAddress(int handle) {
    const Slot* s = slot(handle);
    if (!s || s->state == 0) return {};
    // Only acceptPeer stores an address; open handles from Listen and Connect give this default.
    return s->address.value_or("192.168.0.1");
}

int FakeSocketControl::acceptPeer(const std::string& address) {
    int handle = allocate(kConnected);
    // Stored before the events, so that OnAccept can already ask for the peer's address.
    m_slots[handle].address = address;
    if (m_events) m_events->OnAccept(m_listenHandle, handle);
    if (m_events && isOpen(handle)) m_events->OnConnect(handle);
    return handle;
}

void FakeSocketControl::completeConnect(int handle) {
    if (handle >= 0) slotToUse(handle).state = kConnected;
    if (m_events) m_events->OnConnect(handle);
}

void FakeSocketControl::failConnect(int handle, int errorCode) {
    if (m_events) m_events->OnError(handle, errorCode);
}

void FakeSocketControl::deliver(int handle, std::string_view text) {
    // The text goes in before the event so that the handler finds it; deliveries not yet read run
    // together.
    if (handle >= 0) slotToUse(handle).inbox += text;
    if (m_events) m_events->OnDataArrival(handle);
}

// The slot stays open after the error until the program calls Close itself.
void FakeSocketControl::dropPeer(int handle, int errorCode) {
    if (m_events) m_events->OnError(handle, errorCode);
}

std::vector<std::string> FakeSocketControl::takeMessages(int handle) {
    std::vector<std::string> messages;
    for (const std::string& raw : takeRaw(handle)) {
        // Cut comes before Unescape, because unescaping restores back-quotes that would otherwise
        // be taken for message borders. Each sent text is cut alone, so a message spread over two
        // sends comes out as two pieces.
        for (const std::string& piece : wire::Cut(raw)) messages.push_back(wire::Unescape(piece));
    }
    return messages;
}

std::vector<std::string> FakeSocketControl::takeRaw(int handle) {
    std::vector<std::string> raw;
    raw.swap(m_sent[handle]);
    return raw;
}

bool FakeSocketControl::isOpen(int handle) const {
    const Slot* s = slot(handle);
    return s && s->state != 0;
}

void VirtualTime::setTimer(int id, int intervalMs) {
    // Setting a running timer starts its wait anew from now. An interval of 0 or less waits 1 ms,
    // though interval() still reports the value given.
    const Timer timer{id, intervalMs, m_time + static_cast<std::uint64_t>(std::max(intervalMs, 1))};
    auto it = std::lower_bound(m_timers.begin(), m_timers.end(), id,
                               [](const Timer& t, int key) { return t.id < key; });
    if (it != m_timers.end() && it->id == id)
        *it = timer;
    else
        m_timers.insert(it, timer);
}

void VirtualTime::killTimer(int id) {
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [id](const Timer& t) { return t.id == id; }),
                   m_timers.end());
}

const VirtualTime::Timer* VirtualTime::find(int id) const {
    for (const Timer& t : m_timers) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

int VirtualTime::interval(int id) const {
    const Timer* t = find(id);
    return t ? t->interval : -1;
}

bool VirtualTime::fireNext() {
    if (m_timers.empty()) return false;
    std::size_t next = 0;
    for (std::size_t i = 1; i < m_timers.size(); ++i) {
        if (m_timers[i].due < m_timers[next].due) next = i;
    }
    Timer& timer = m_timers[next];
    const int id = timer.id;
    // A sleep may have carried the clock past the due time. A 100 ms timer due at 1100 but reached
    // at 1350 fires once, at 1350, and next at 1450; missed ticks are not made up.
    m_time = std::max(m_time, timer.due);
    timer.due = m_time + static_cast<std::uint64_t>(std::max(timer.interval, 1));
    // Rearmed before the call, so that the handler can kill or reset its own timer. It may also
    // change m_timers, so the timer reference must not be used after this.
    if (m_events) m_events->onTimer(id);
    return true;
}

void VirtualTime::advance(std::uint32_t ms) {
    const std::uint64_t target = m_time + ms;
    while (true) {
        bool due = false;
        // Looked up afresh after each firing, as handlers may set or kill timers. With one 100 ms
        // timer just set, advance(250) fires it after 100 and 200 ms and stops at 250.
        for (const Timer& timer : m_timers) due = due || timer.due <= target;
        if (!due) break;
        fireNext();
    }
    // A handler that slept may have passed the target already; time must not run back.
    m_time = std::max(m_time, target);
}

void ScriptedMessageBoxes::info(const std::string& text) {
    shown.push_back(text);
    if (whileOpen) whileOpen(text);
}

bool ScriptedMessageBoxes::ask(const std::string& text) {
    shown.push_back(text);
    if (whileOpen) whileOpen(text);
    // Read after whileOpen, which can still queue the answer, or use one up in a nested ask.
    if (answers.empty()) return defaultAnswer;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}

bool FakeProcesses::startDetached(const std::string& program,
                                  const std::vector<std::string>& arguments) {
    std::string line = program;
    for (const std::string& argument : arguments) line += " " + argument;
    started.push_back(line);
    return succeed;
}

bool FakeProcesses::openDocument(const std::string& path) {
    opened.push_back(path);
    return succeed;
}

std::map<std::filesystem::path, std::string>::iterator MemoryFiles::find(
    const std::filesystem::path& file) {
    // Most paths come already normal: look them up as they are first, which
    // spares a server that logs every line a new path for each.
    auto it = m_files.find(file);
    // Keys are stored normalized, so a/./b finds the entry written as a/b.
    return it != m_files.end() ? it : m_files.find(file.lexically_normal());
}

// Does not check the capacity, but the contents count in used() and can make later appends fail.
void MemoryFiles::write(const std::filesystem::path& file, std::string contents) {
    const auto it = find(file);
    if (it != m_files.end())
        it->second = std::move(contents);
    else
        m_files[file.lexically_normal()] = std::move(contents);
}

std::optional<std::string> MemoryFiles::read(const std::filesystem::path& file) {
    const auto it = find(file);
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> MemoryFiles::readStart(const std::filesystem::path& file,
                                                  std::size_t bytes) {
    // Only the start is copied: a header read before every append must not
    // cost the whole file, which grows with every question of a long game.
    const auto it = find(file);
    if (it == m_files.end())
        return std::nullopt;
    return it->second.substr(0, bytes);
}

std::size_t MemoryFiles::used() const {
    std::size_t total = 0;
    for (const auto& [path, contents] : m_files)
        total += contents.size();
    return total;
}

bool MemoryFiles::append(const std::filesystem::path& file, std::string_view text) {
    if (used() + text.size() > m_capacity)
        return false;
    const auto it = find(file);
    if (it != m_files.end())
        it->second += text;
    else
        m_files[file.lexically_normal()] = std::string(text);
    return true;
}

bool MemoryFiles::appendWhole(const std::filesystem::path& file, std::string_view head,
                              std::string_view text, std::string* why) {
    const auto it = find(file);
    const bool empty = it == m_files.end() || it->second.empty();
    std::string whole = empty ? std::string(head) : std::string();
    whole += text;
    // The head counts too, and on failure nothing is written. With a capacity of 10, a head of 4
    // and a text of 7 fail on an empty disk, while the same text still fits after 3 existing
    // bytes.
    if (used() + whole.size() > m_capacity) {
        if (why)
            *why = "not enough free space";
        return false;
    }
    if (it != m_files.end())
        it->second += whole;
    else
        m_files[file.lexically_normal()] = std::move(whole);
    return true;
}

}  // namespace numora::fakes
