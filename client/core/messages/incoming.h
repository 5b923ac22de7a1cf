#pragma once

// A server message as the game window takes it: the protocol reads its
// payload (numora/protocol/messages.h); the window adds the connection it
// came on, which a reply or a close uses.

#include <optional>

#include "numora/protocol/messages.h"

namespace numora::client::incoming {

struct Received : protocol::Message {
    int handle = -1;
};

using protocol::AnswerMode;
using protocol::AnswerResult;
using protocol::Judged;
using protocol::Line;
using protocol::PlayerName;
using protocol::QuestionHeader;
using protocol::ReadyState;
using protocol::ReadyWait;
using protocol::Refusal;
using protocol::RouletteStop;
using protocol::Score;
using protocol::ShownNumber;

struct OwnSlot {  // "YI"
    int handle = -1;
    int slot = 0;
};
struct Connection {  // "PG", "ED": only where to answer or what to close
    int handle = -1;
};
std::optional<OwnSlot> ownSlot(const Received& m);
std::optional<Connection> connection(const Received& m);

// What a slot's roulette holds, as the window keeps it per slot.
inline constexpr int kNoRoulette = 0;
inline constexpr int kPlusRoulette = 1;
inline constexpr int kMinusRoulette = -1;
inline constexpr int kRestRoulette = -2;

struct RouletteDraw {  // "GR", "BR", "RY"
    int kind = kNoRoulette;
    std::optional<int> slot;  // nothing when unreadable; the phase begins all the same
};
std::optional<RouletteDraw> rouletteDraw(const Received& m);

}  // namespace numora::client::incoming
