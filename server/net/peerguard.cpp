#include "peerguard.h"

#include "numora/text.h"

namespace numora::server {

using text::format;

void PeerGuard::accepted(int clientNo) {
    const std::uint32_t now = m_clock.now();
    Watch& watch = m_watch[clientNo];
    watch.acceptedAt = now;
    watch.chatDue = now;
    watch.refusalLoggedAt = now - kRefusalLogMs;
    watch.refusalsUnlogged = 0;
}

bool PeerGuard::withinRate(int clientNo) {
    // Each message is due kChatIntervalMs after the one before; up to kChatBurst
    // may come early.
    Watch& watch = m_watch[clientNo];
    const std::uint32_t now = m_clock.now();
    const bool ahead = static_cast<std::int32_t>(watch.chatDue - now) > 0;
    if (ahead && watch.chatDue - now > kChatIntervalMs * (kChatBurst - 1))
        return false;
    watch.chatDue = (ahead ? watch.chatDue : now) + kChatIntervalMs;
    return true;
}

void PeerGuard::refuse(int clientNo, const std::string& line) {
    if (clientNo < 0 || clientNo >= ConnectionTable::kSize) {
        m_log.appendLog(line);
        return;
    }
    Watch& watch = m_watch[clientNo];
    const std::uint32_t now = m_clock.now();
    if (now - watch.refusalLoggedAt < kRefusalLogMs) {
        ++watch.refusalsUnlogged;
        return;
    }
    logRefusalsLeftOut(clientNo);
    m_log.appendLog(line);
    watch.refusalLoggedAt = now;
}

bool PeerGuard::overdue(int clientNo, const ConnectionEntry& entry) {
    // Called for every entry each second: a free one costs nothing more.
    if (!entry.inUse())
        return false;
    const Watch& watch = m_watch[clientNo];
    const std::uint32_t now = m_clock.now();
    // The count of a burst of refusals is told once the burst is over.
    if (now - watch.refusalLoggedAt >= kRefusalLogMs)
        logRefusalsLeftOut(clientNo);
    if (entry.registered() || now - watch.acceptedAt < kRegisterWithinMs)
        return false;
    m_log.appendLog(
        format(SJ("***ClientNo:%d は参加登録がないまま%d秒たったため切断しました。").c_str(),
               clientNo, static_cast<int>(kRegisterWithinMs / 1000)));
    return true;
}

void PeerGuard::logRefusalsLeftOut(int clientNo) {
    Watch& watch = m_watch[clientNo];
    if (watch.refusalsUnlogged == 0)
        return;
    m_log.appendLog(
        format(SJ("***ClientNo:%d の受け付けなかったメッセージ%d件の記録を省きました。").c_str(),
               clientNo, watch.refusalsUnlogged));
    watch.refusalsUnlogged = 0;
}

}  // namespace numora::server
