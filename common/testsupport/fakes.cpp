#include "numora/fakes.h"

#include <algorithm>

#include "numora/wire.h"

namespace numora::fakes {

int FakeSocketControl::allocate(int state) {
    int handle = 0;
    while (m_state.count(handle)) ++handle;
    m_state[handle] = state;
    m_inbox[handle].clear();
    m_address.erase(handle);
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
    if (!m_state.erase(handle)) return false;
    m_closed.push_back(handle);
    if (handle == m_listenHandle) m_listenHandle = -1;
    return true;
}

std::string FakeSocketControl::GetData(int handle) {
    std::string data;
    data.swap(m_inbox[handle]);
    return data;
}

bool FakeSocketControl::Send(int handle, const std::string& text) {
    auto it = m_state.find(handle);
    if (failSends || it == m_state.end() || it->second != kConnected) return false;
    if (!keepSent) return true;
    m_sent[handle].push_back(text);
    m_allSent.push_back({handle, text});
    return true;
}

int FakeSocketControl::GetState(int handle) {
    auto it = m_state.find(handle);
    if (it == m_state.end()) return 0;
    return it->second;
}

int FakeSocketControl::SocketCount() { return m_state.empty() ? 0 : m_state.rbegin()->first + 1; }

std::string FakeSocketControl::PeerAddress(int handle) {
    if (!m_state.count(handle)) return {};
    auto it = m_address.find(handle);
    return it == m_address.end() ? std::string("192.168.0.1") : it->second;
}

int FakeSocketControl::acceptPeer(const std::string& address) {
    int handle = allocate(kConnected);
    m_address[handle] = address;
    if (m_events) m_events->OnAccept(m_listenHandle, handle);
    if (m_events && isOpen(handle)) m_events->OnConnect(handle);
    return handle;
}

void FakeSocketControl::completeConnect(int handle) {
    m_state[handle] = kConnected;
    if (m_events) m_events->OnConnect(handle);
}

void FakeSocketControl::failConnect(int handle, int errorCode) {
    if (m_events) m_events->OnError(handle, errorCode);
}

void FakeSocketControl::deliver(int handle, std::string_view text) {
    m_inbox[handle] += text;
    if (m_events) m_events->OnDataArrival(handle);
}

void FakeSocketControl::dropPeer(int handle, int errorCode) {
    if (m_events) m_events->OnError(handle, errorCode);
}

std::vector<std::string> FakeSocketControl::takeMessages(int handle) {
    std::vector<std::string> messages;
    for (const std::string& raw : takeRaw(handle)) {
        for (const std::string& piece : wire::Cut(raw)) messages.push_back(wire::Unescape(piece));
    }
    return messages;
}

std::vector<std::string> FakeSocketControl::takeRaw(int handle) {
    std::vector<std::string> raw;
    raw.swap(m_sent[handle]);
    return raw;
}

bool FakeSocketControl::isOpen(int handle) const { return m_state.count(handle) != 0; }

void VirtualTime::setTimer(int id, int intervalMs) {
    m_timers[id] = Timer{intervalMs, m_time + static_cast<std::uint64_t>(std::max(intervalMs, 1))};
}

int VirtualTime::interval(int id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? -1 : it->second.interval;
}

bool VirtualTime::fireNext() {
    if (m_timers.empty()) return false;
    auto next = m_timers.begin();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.due < next->second.due) next = it;
    }
    int id = next->first;
    m_time = std::max(m_time, next->second.due);
    next->second.due = m_time + static_cast<std::uint64_t>(std::max(next->second.interval, 1));
    if (m_events) m_events->onTimer(id);
    return true;
}

void VirtualTime::advance(std::uint32_t ms) {
    const std::uint64_t target = m_time + ms;
    while (true) {
        bool due = false;
        for (const auto& [id, timer] : m_timers) due = due || timer.due <= target;
        if (!due) break;
        fireNext();
    }
    m_time = std::max(m_time, target);
}

void ScriptedMessageBoxes::info(const std::string& text) {
    shown.push_back(text);
    if (whileOpen) whileOpen(text);
}

bool ScriptedMessageBoxes::ask(const std::string& text) {
    shown.push_back(text);
    if (whileOpen) whileOpen(text);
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
    return it != m_files.end() ? it : m_files.find(file.lexically_normal());
}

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
