#include "chatrelay.h"

#include "numora/protocol/messages.h"
#include "numora/text.h"
#include "peertext.h"

namespace numora::server {

using text::format;

void ChatRelay::relay(int handle, const std::string& payload) {
    const int clientNo = m_registry.findByHandle(handle, false);
    if (clientNo < 0)
        return;
    const ConnectionEntry& entry = m_registry.table().entries[clientNo];
    // A line is relayed only from a registered window, under its own name
    // exactly: "kibo" cannot speak as "kiboX", nor "*" as the server's "***".
    // A game window says one thing only: that its player leaves.
    const std::string prefix = entry.name + SJ(" ： ");
    const bool fits = entry.isGameWindow() ? payload == entry.name + SJ("は退出しました。")
                                           : payload.compare(0, prefix.size(), prefix) == 0;
    if (entry.name.empty() || !fits) {
        m_guard.refuse(
            clientNo,
            format(SJ("***ClientNo:%d の発言は登録名と一致しないため中継しません。").c_str(),
                   clientNo));
        return;
    }
    if (!entry.isGameWindow() &&
        peertext::characterCount(payload.substr(prefix.size())) > kMaxChatTextChars) {
        m_guard.refuse(
            clientNo,
            format(SJ("***ClientNo:%d の発言が長すぎるため中継しません。").c_str(), clientNo));
        return;
    }
    // Each window gets a steady rate with a small burst; a flood beyond it is
    // dropped here, before it costs anybody a wait.
    if (!m_guard.withinRate(clientNo)) {
        m_guard.refuse(
            clientNo,
            format(SJ("***ClientNo:%d の発言が多すぎるため中継しません。").c_str(), clientNo));
        return;
    }
    const std::string line = peertext::withControlsBlank(payload);
    m_log.appendLog(line);
    m_registry.sendToClients(protocol::message(protocol::Code::Chat, line), -1, true, false);
}

bool ChatRelay::operatorChat(const std::string& operatorName, const std::string& text) {
    if (text.empty())
        return false;
    const std::string line = operatorName + SJ("(Server) ： ") + text;
    m_registry.sendToClients(protocol::message(protocol::Code::Chat, line), -1, true, false);
    m_log.appendLog(line);
    return true;
}

}  // namespace numora::server
