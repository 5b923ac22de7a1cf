// Whatever bytes arrive, cutting, unescaping, reading a handshake and reading
// a discovery datagram never crash, and what one side escapes the other side
// reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "numora/discovery.h"
#include "numora/text.h"
#include "numora/wire.h"

using namespace numora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    for (const std::string& piece : wire::Cut(input)) {
        if (piece.empty() || piece.find('`') != std::string::npos)
            __builtin_trap();
        const wire::WireMessage message = wire::splitMessage(wire::Unescape(piece));
        if (message.code.size() > 2)
            __builtin_trap();
        const wire::Handshake handshake = wire::readHandshake(message.payload);
        if (handshake.name.find('/') != std::string::npos)
            __builtin_trap();
    }

    // A message escaped by the sender arrives as one piece and reads back as it
    // was sent, with only literal escape sequences substituted.
    const std::string sent = "M:" + input;
    const auto pieces = wire::Cut("`" + wire::Escape(sent));
    if (pieces.size() != 1)
        __builtin_trap();
    const std::string received = wire::Unescape(pieces[0]);
    if (sent.find(wire::kEscape) == std::string::npos && received != sent)
        __builtin_trap();

    // Discovery datagrams: a query is exactly one size, and an answer that
    // decodes encodes back to the same bytes, never longer than a query.
    if (discovery::isQuery(input) && input.size() != discovery::kQuerySize)
        __builtin_trap();
    if (const auto answer = discovery::decodeAnswer(input)) {
        if (discovery::encodeAnswer(*answer) != input || input.size() > discovery::kQuerySize)
            __builtin_trap();
    }

    (void)text::toUtf8(input);
    (void)text::truncateCp932(input, 6);
    return 0;
}
