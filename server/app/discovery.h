#pragma once

#include <functional>
#include <memory>
#include <string>

#include "numora/netdiscovery.h"
#include "servercore.h"

namespace numora::server {

// The machine's host name (CP932), the name a server is found under unless
// the operator gives one.
std::string discoveryHostName();

// Starts answering discovery queries on the game's port with the server's
// name, version, registered players and whether a game runs, as far as reach
// allows. Nothing when the port cannot be bound: the server goes on, just
// without being found.
// The same for any server: info() tells what it is at the moment of each answer.
std::unique_ptr<discovery::DiscoveryResponder> startDiscovery(
    Clock& clock, std::function<discovery::ServerInfo()> info, int port, discovery::Reach reach);

std::unique_ptr<discovery::DiscoveryResponder> startDiscovery(ServerCore& core,
                                                              std::string nameCp932, int port,
                                                              discovery::Reach reach);

}  // namespace numora::server
