/*
 * Answers discovery queries for a server with facts asked for at each answer. The ServerCore
 * overload only wraps the core in a callback; the other binds the port and returns the running
 * responder.
 */
#include "discovery.h"

#include <QHostInfo>

#include "numora/text.h"
#include "numora/wire.h"

namespace numora::server {

std::string discoveryHostName() {
    return text::toCp932(QHostInfo::localHostName().toStdString()).value_or(std::string());
}

std::unique_ptr<discovery::DiscoveryResponder> startDiscovery(ServerCore& core,
                                                              std::string nameCp932, int port,
                                                              discovery::Reach reach) {
    // The callback holds core by reference, so the responder must be gone before the core is. The
    // name is fixed here, while the player count and the running state are read at each call.
    return startDiscovery(
        core.clock(),
        [&core, name = std::move(nameCp932)] {
            return discovery::ServerInfo{name, std::string(wire::kVersion), core.playerCount(),
                                         core.gameRunning()};
        },
        port, reach);
}

std::unique_ptr<discovery::DiscoveryResponder> startDiscovery(
    Clock& clock, std::function<discovery::ServerInfo()> info, int port, discovery::Reach reach) {
    auto responder = std::make_unique<discovery::DiscoveryResponder>(clock, std::move(info));
    // On failure the responder just made is destroyed on return, and the callback with it.
    if (!responder->start(static_cast<quint16>(port), reach))
        return nullptr;
    return responder;
}

}  // namespace numora::server
