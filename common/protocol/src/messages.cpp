/*
 * Builds messages as a two-byte code followed by a payload, and reads the payloads back. Lists of
 * numbers are read in two ways: readNumbers ignores what follows the last number, while
 * readExactNumbers, behind readAnswer and readRouletteStopped, refuses any extra byte. Readers
 * that cover several codes choose by m.code and treat the one they do not test for as the default,
 * so the caller must have matched the code before calling.
 */
#include "numora/protocol/messages.h"

#include <cctype>
#include <cstdlib>
#include <utility>

#include "numora/text.h"
#include "numora/wire.h"

namespace numora::protocol {

namespace {

using text::format;

std::string withPayload(Code code, std::string_view payload) {
    std::string out(codeText(code));
    out += payload;
    return out;
}

// Brace initialisation fills T's fields in declaration order, so that order is the order on the
// wire; a reordered struct would swap values without an error.
template <typename T, std::size_t... I>
std::optional<T> numbersAs(std::string_view payload, std::index_sequence<I...>) {
    const auto values = readNumbers(payload, sizeof...(I));
    if (!values)
        return std::nullopt;
    return T{(*values)[I]...};
}

// The first count numbers of the payload, into a struct of count ints.
template <typename T, std::size_t count>
std::optional<T> numbersAs(const Message& m) {
    return numbersAs<T>(m.payload, std::make_index_sequence<count>());
}

}  // namespace

std::string message(Code code) {
    return std::string(codeText(code));
}

std::string message(Code code, std::string_view text) {
    return withPayload(code, text);
}

std::optional<std::string> readPayloadText(const Message& m) {
    // Any payload is a text, an empty one too, so this never gives nothing.
    return std::string(m.payload);
}

std::optional<std::vector<int>> readNumbers(std::string_view payload, int count) {
    // Read from a terminated copy: the reader stops at the first byte that is
    // no part of a number, as "%d" does.
    return text::readInts(std::string(payload), count);
}

std::optional<int> readNumber(std::string_view payload) {
    const auto values = readNumbers(payload, 1);
    if (!values)
        return std::nullopt;
    return (*values)[0];
}

std::string message(Code code, int number) {
    return withPayload(code, format("%d", number));
}

std::optional<int> readPayloadNumber(const Message& m) {
    return readNumber(m.payload);
}

// With count 2, "3,1200" gives 3 and 1200, while "3", "3,1200,", "+3,1200" and "3, 1200" give
// nothing. Leading zeros are accepted.
std::optional<std::vector<int>> readExactNumbers(std::string_view payload, int count) {
    std::vector<int> values;
    std::size_t i = 0;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            if (i >= payload.size() || payload[i] != ',')
                return std::nullopt;
            ++i;
        }
        bool negative = false;
        if (i < payload.size() && payload[i] == '-') {
            negative = true;
            ++i;
        }
        const std::size_t digitsStart = i;
        long long value = 0;
        while (i < payload.size() && payload[i] >= '0' && payload[i] <= '9') {
            value = value * 10 + (payload[i] - '0');
            // Checked at each digit, so value cannot overflow however long the digits run. The
            // bound is one above the largest int because a '-' may still make it -2147483648;
            // without one the range check below refuses it.
            if (value > 2147483648LL)
                return std::nullopt;
            ++i;
        }
        if (i == digitsStart)
            return std::nullopt;
        if (negative)
            value = -value;
        if (value > 2147483647LL || value < -2147483648LL)
            return std::nullopt;
        values.push_back(static_cast<int>(value));
    }
    if (i != payload.size())
        return std::nullopt;
    return values;
}

// --- joining and the player list -------------------------------------------

std::string playerName(int slot, std::string_view name) {
    // The name is sent as given: an empty one is not turned into kNobody.
    return withPayload(Code::PlayerName, format("%d ", slot)) + std::string(name);
}

std::optional<PlayerName> readPlayerName(const Message& m) {
    const std::string terminated(m.payload);
    const char* p = terminated.c_str();
    const std::optional<int> slot = text::readInt(p);
    if (!slot)
        return std::nullopt;
    // The whole name, blanks and all ("PI%d %s").
    if (*p == ' ')
        ++p;
    // At most one blank was skipped, so "2 Ann Lee" gives "Ann Lee" and further leading blanks
    // belong to the name.
    std::string name = p;
    if (name == kNobody)
        name.clear();
    return PlayerName{*slot, std::move(name)};
}

std::optional<PlayerName> readPlayerWord(const Message& m) {
    const std::string terminated(m.payload);
    const char* p = terminated.c_str();
    const std::optional<int> slot = text::readInt(p);
    if (!slot)
        return std::nullopt;
    // Like "%s", this skips all white space first and stops at the next: "2 Ann Lee" gives "Ann".
    // The cast is needed because CP932 bytes from 0x80 up may be negative as char, which isspace
    // does not accept.
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    std::string word;
    while (*p && !std::isspace(static_cast<unsigned char>(*p)) && word.size() < 511)
        word += *p++;
    if (word == kNobody)
        word.clear();
    return PlayerName{*slot, std::move(word)};
}

std::optional<Refusal> readRefusal(const Message& m) {
    if (m.code == codeText(Code::GameFull))
        return Refusal::GameFull;
    if (m.code == codeText(Code::NameTaken))
        return Refusal::NameTaken;
    // Any other code ends here as WrongVersion, so call this only for "CF", "HE" or "VE".
    return Refusal::WrongVersion;
}

std::string readyWait(bool levelBreak) {
    return message(levelBreak ? Code::BreakWait : Code::StartWait);
}

std::optional<ReadyWait> readReadyWait(const Message& m) {
    // Everything but "WG" reads as the wait before the game.
    return ReadyWait{m.code == codeText(Code::BreakWait)};
}

std::string readyState(int slot, bool ready) {
    return withPayload(Code::ReadyState, format("%d,%d", slot, ready ? 1 : 0));
}

std::optional<ReadyState> readReadyState(const Message& m) {
    const auto values = readNumbers(m.payload, 2);
    if (!values)
        return std::nullopt;
    // Converted by hand, since the braces in numbersAs would narrow an int to bool; any number but
    // 0 means ready.
    return ReadyState{(*values)[0], (*values)[1] != 0};
}

// --- a question and its answers -----------------------------------------------

std::string answerMode(bool answering) {
    return message(answering ? Code::Answering : Code::Resting);
}

std::optional<AnswerMode> readAnswerMode(const Message& m) {
    return AnswerMode{m.code == codeText(Code::Answering)};
}

std::string questionHeader(bool roulette, int number, int total) {
    return withPayload(Code::QuestionHeader, format("%d,%d,%d", roulette ? 1 : 0, number, total));
}

std::optional<QuestionHeader> readQuestionHeader(const Message& m) {
    return numbersAs<QuestionHeader, 3>(m);
}

std::optional<ShownNumber> readShownNumber(const Message& m) {
    const std::optional<int> value = readNumber(m.payload);
    if (!value)
        return std::nullopt;
    // The payload is kept whole beside its number, so "07" gives 7 and is still shown as "07".
    return ShownNumber{*value, std::string(m.payload)};
}

std::string line(Family family, int index, std::string_view text) {
    return familyCode(family, index) + std::string(text);
}

std::optional<Line> readLine(const Message& m) {
    const auto code = familyOf(m.code);
    if (!code)
        return std::nullopt;
    // The family is not passed on; a receiver that needs it has to ask familyOf itself.
    return Line{code->index, std::string(m.payload)};
}

std::string handshake(Code code, std::string_view name) {
    // For Code::GameHandshake and "Ann" this gives "CG/Ann/" followed by wire::kVersion.
    return withPayload(code, "/") + std::string(name) + "/" + std::string(wire::kVersion);
}

std::string pingReply(int slot) {
    return message(Code::PingReply, slot);
}

int readPingReply(const Message& m) {
    // atoi gives 0 for text without a number, so such a reply reads as slot 0.
    return std::atoi(std::string(m.payload).c_str());
}

std::string answer(int choice, int timeMs) {
    return withPayload(Code::Answer, format("%d,%d", choice, timeMs));
}

std::optional<Answer> readAnswer(const Message& m) {
    // The form is read strictly, but a choice outside 0..3 still passes.
    const auto values = readExactNumbers(m.payload, 2);
    if (!values)
        return std::nullopt;
    return Answer{(*values)[0], (*values)[1]};
}

// --- judging and scores ---------------------------------------------------------

std::string answerResult(int correct, int farthest) {
    return withPayload(Code::AnswerResult, format("%d,%d", correct, farthest));
}

std::optional<AnswerResult> readAnswerResult(const Message& m) {
    return numbersAs<AnswerResult, 2>(m);
}

std::string judged(int winnerSlot, int winnerPosition, int scoredLines) {
    return withPayload(Code::Judged, format("%d,%d,%d", winnerSlot, winnerPosition, scoredLines));
}

std::optional<Judged> readJudged(const Message& m) {
    return numbersAs<Judged, 3>(m);
}

std::optional<Score> readScore(const Message& m) {
    std::optional<Line> read = readLine(m);
    if (!read)
        return std::nullopt;
    // p points into read->text, so the number must be read before the move below. A text without a
    // number still gives a Score, with value empty.
    const char* p = read->text.c_str();
    const std::optional<int> value = text::readInt(p);
    return Score{std::move(*read), value};
}

// --- roulette -------------------------------------------------------------------

std::string rouletteDraw(Roulette kind, int slot) {
    const Code code = kind == Roulette::Plus    ? Code::PlusRoulette
                      : kind == Roulette::Minus ? Code::MinusRoulette
                                                : Code::NoRoulette;
    return message(code, slot);
}

std::optional<RouletteDraw> readRouletteDraw(const Message& m) {
    // Any code but "GR" and "BR" reads as Rest.
    const Roulette kind = m.code == codeText(Code::PlusRoulette)    ? Roulette::Plus
                          : m.code == codeText(Code::MinusRoulette) ? Roulette::Minus
                                                                    : Roulette::Rest;
    // An unreadable number leaves only the slot empty; the kind is still reported.
    return RouletteDraw{kind, readNumber(m.payload)};
}

std::string rouletteStop(int slot, int index) {
    return withPayload(Code::RouletteStop, format("%d,%d", slot, index));
}

std::optional<RouletteStop> readRouletteStop(const Message& m) {
    return numbersAs<RouletteStop, 2>(m);
}

std::string rouletteStopped(int index) {
    return message(Code::RouletteStopped, index);
}

std::optional<int> readRouletteStopped(const Message& m) {
    // One integer and nothing else: "12" gives 12, while "12,3" or "12 " gives nothing. The range
    // is left to the caller.
    const auto values = readExactNumbers(m.payload, 1);
    if (!values)
        return std::nullopt;
    return (*values)[0];
}

}  // namespace numora::protocol
