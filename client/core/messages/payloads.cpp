// The readers of the server's payloads: pure functions, no state of the window.
#include "payloads.h"

#include <cctype>

#include "numora/text.h"

namespace numora::client::incoming {

// Turns the code and payload of a received message into small structs for the handlers. Numeric
// payloads go through readNumbers, or straight to text::readInt where text follows or is kept too;
// other readers decide by the code alone. The payload is a view, so any text a result keeps is
// copied into its own string. A reader checks form, not meaning: a slot of 9 passes here and is
// left to the handler.
std::optional<std::vector<int>> readNumbers(std::string_view payload, int count) {
    // Read from a terminated copy: the reader stops at the first byte that is
    // no part of a number, as "%d" does.
    const std::string terminated(payload);
    std::vector<int> values(count);
    const char* p = terminated.c_str();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // The comma must stand directly after the number. For a count of 2, "3,1" gives 3 and
            // 1 while "3;1" gives nothing; whatever follows the last number is ignored.
            if (*p != ',')
                return std::nullopt;
            ++p;
        }
        // readInt moves p past the number, which is what brings the next round to the comma.
        const std::optional<int> value = text::readInt(p);
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    return values;
}

std::optional<int> readNumber(std::string_view payload) {
    auto values = readNumbers(payload, 1);
    if (!values)
        return std::nullopt;
    return (*values)[0];
}

// "2 Taro Yama" gives slot 2 and the name "Taro": the word ends at the first space or at 511
// bytes.
std::optional<PlayerName> playerName(const Received& m) {
    const std::string terminated(m.payload);
    const char* p = terminated.c_str();
    const std::optional<int> slot = text::readInt(p);
    if (!slot)
        return std::nullopt;
    // The cast matters: isspace is undefined for negative values, which bytes of Japanese text
    // become where char is signed.
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    // One word, as a "%511s" would read it.
    std::string word;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)) && word.size() < 511)
        word += *p++;
    // The word that stands for an empty slot becomes an empty name, so handlers need not know it.
    if (word == "*none*")
        word.clear();
    return PlayerName{*slot, word};
}

std::optional<OwnSlot> ownSlot(const Received& m) {
    const std::optional<int> slot = readNumber(m.payload);
    if (!slot)
        return std::nullopt;
    return OwnSlot{m.handle, *slot};
}

std::optional<Connection> connection(const Received& m) {
    return Connection{m.handle};
}

std::optional<Refusal> refusal(const Received& m) {
    if (m.code == "CF")
        return Refusal::GameFull;
    if (m.code == "HE")
        return Refusal::NameTaken;
    // Any code other than the two above ends here, so this reader must be bound to refusal codes
    // only.
    return Refusal::WrongVersion;
}

std::optional<ReadyWait> readyWait(const Received& m) {
    return ReadyWait{m.code == "WG"};
}

std::optional<ReadyState> readyState(const Received& m) {
    const auto values = readNumbers(m.payload, 2);
    if (!values)
        return std::nullopt;
    // Any non-zero second number counts as ready.
    return ReadyState{(*values)[0], (*values)[1] != 0};
}

std::optional<QuestionHeader> questionHeader(const Received& m) {
    const auto values = readNumbers(m.payload, 3);
    if (!values)
        return std::nullopt;
    return QuestionHeader{(*values)[0], (*values)[1], (*values)[2]};
}

std::optional<AnswerMode> answerMode(const Received& m) {
    return AnswerMode{m.code == "NO"};
}

std::optional<ShownNumber> shownNumber(const Received& m) {
    const std::optional<int> value = readNumber(m.payload);
    if (!value)
        return std::nullopt;
    // The text is the whole payload, not the number printed again, so anything after the digits is
    // shown too.
    return ShownNumber{*value, std::string(m.payload)};
}

namespace {

std::optional<Line> lineAt(const Received& m, std::size_t digitAt) {
    // The length is checked first, which keeps digitAt 0 or 1 inside the code. "R3" read at 1
    // gives index 2; the index is therefore 0..3, and the line handlers use it unchecked.
    if (m.code.size() != 2 || m.code[digitAt] < '1' || m.code[digitAt] > '4')
        return std::nullopt;
    return Line{m.code[digitAt] - '1', std::string(m.payload)};
}

}  // namespace

std::optional<Line> leadLine(const Received& m) {
    return lineAt(m, 0);
}

std::optional<Line> tailLine(const Received& m) {
    return lineAt(m, 1);
}

std::optional<std::string> payloadText(const Received& m) {
    return std::string(m.payload);
}

std::optional<int> payloadNumber(const Received& m) {
    return readNumber(m.payload);
}

std::optional<AnswerResult> answerResult(const Received& m) {
    const auto values = readNumbers(m.payload, 2);
    if (!values)
        return std::nullopt;
    return AnswerResult{(*values)[0], (*values)[1]};
}

std::optional<Judged> judged(const Received& m) {
    const auto values = readNumbers(m.payload, 3);
    if (!values)
        return std::nullopt;
    return Judged{(*values)[0], (*values)[1], (*values)[2]};
}

std::optional<Score> score(const Received& m) {
    std::optional<Line> line = tailLine(m);
    if (!line)
        return std::nullopt;
    const char* p = line->text.c_str();
    // Read before the move below, because p points into the line's text. A missing number does not
    // reject the message; the text is still worth showing.
    const std::optional<int> value = text::readInt(p);
    return Score{std::move(*line), value};
}

std::optional<RouletteDraw> rouletteDraw(const Received& m) {
    const int kind = m.code == "GR"   ? kPlusRoulette
                     : m.code == "BR" ? kMinusRoulette
                                      : kRestRoulette;
    // An unreadable slot stays inside the result instead of rejecting it, so the handler still
    // gets to begin the phase.
    return RouletteDraw{kind, readNumber(m.payload)};
}

std::optional<RouletteStop> rouletteStop(const Received& m) {
    const auto values = readNumbers(m.payload, 2);
    if (!values)
        return std::nullopt;
    return RouletteStop{(*values)[0], (*values)[1]};
}

}  // namespace numora::client::incoming
