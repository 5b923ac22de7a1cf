#pragma once

namespace numora::server {

// The events at which the operator's commands change state. The game reports
// its own three (started, start cancelled, finished); the server window and
// the registry report the rest.
enum class CommandEvent {
    WindowCreated,
    ListenCommand,
    ListeningStarted,
    FourthPlayerRegistered,
    PlayerReleased,
    GameStarted,
    StartCancelled,
    GameFinished,
};

}  // namespace numora::server
