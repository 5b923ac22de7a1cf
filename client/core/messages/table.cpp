// The table of the server's messages: for each code, the reader of its
// payload and the handler that takes what was read. A code not in the table
// is ignored; every message, known or not, is logged and goes to the race.
#include "gameclient.h"
#include "numora/protocol/codes.h"
#include "numora/wire.h"

namespace numora::client {

namespace incoming {

// Gives the slot together with the connection it came on. A payload that is no number yields an
// empty result, and route then drops the message. The range is not checked here, so a negative or
// too large slot still reaches onOwnSlot.
std::optional<OwnSlot> ownSlot(const Received& m) {
    const std::optional<int> slot = protocol::readNumber(m.payload);
    if (!slot)
        return std::nullopt;
    return OwnSlot{m.handle, *slot};
}

// For messages whose handler needs only to know which connection spoke. The payload is not looked
// at and the result is never empty, so route calls the handler each time.
std::optional<Connection> connection(const Received& m) {
    return Connection{m.handle};
}

std::optional<RouletteDraw> rouletteDraw(const Received& m) {
    const auto read = protocol::readRouletteDraw(m);
    // Turns the protocol's kind into the client's own constant. Whatever is neither plus nor minus
    // ends up as a rest.
    const int kind = read->kind == protocol::Roulette::Plus    ? kPlusRoulette
                     : read->kind == protocol::Roulette::Minus ? kMinusRoulette
                                                               : kRestRoulette;
    return RouletteDraw{kind, read->slot};
}

}  // namespace incoming

// Reader and handler are template arguments, so each pair becomes a function of its own with one
// common signature, which is what lets them share a table. The handler's parameter must accept
// what the reader's optional holds.
template <auto Read, auto Handle>
void GameClient::route(GameClient& client, const incoming::Received& message) {
    // An empty result means the payload could not be read: the message is dropped here without a
    // box or a reply.
    if (auto read = Read(message))
        (client.*Handle)(*read);
}

// For codes that say everything by themselves: a payload, if one came, is ignored.
template <auto Handle>
void GameClient::routeBare(GameClient& client, const incoming::Received&) {
    (client.*Handle)();
}

// The families of four, one code per line or slot.
void GameClient::addFamilyRoutes(std::map<std::string, Route, std::less<>>& table) {
    using protocol::Family;
    // Four codes of a family share one route, which holds no index. The reader therefore has to
    // find the line or slot in the message itself, whose code is passed along in Received.
    const std::pair<Family, Route> families[] = {
        {Family::Choice, route<protocol::readLine, &GameClient::onChoice>},
        {Family::Difference, route<protocol::readLine, &GameClient::onDifference>},
        {Family::JudgeLine, route<protocol::readLine, &GameClient::onJudgeLine>},
        {Family::Change, route<protocol::readLine, &GameClient::onStatusLine>},
        {Family::Rest, route<protocol::readLine, &GameClient::onRestLine>},
        {Family::Bonus, route<protocol::readLine, &GameClient::onBonusLine>},
        {Family::Score, route<protocol::readScore, &GameClient::onScore>},
        {Family::Correction, route<protocol::readLine, &GameClient::onCorrectionLine>},
        {Family::Target, route<protocol::readLine, &GameClient::onRouletteTarget>},
    };
    for (const auto& [family, r] : families) {
        // Indexes count from 0 to 3, so nine families add 36 entries.
        for (int index = 0; index < 4; ++index)
            table.emplace(protocol::familyCode(family, index), r);
    }
}

// Built on the first call and shared by later ones, so lookups cost no rebuilding and the returned
// reference stays valid.
const std::map<std::string, GameClient::Route, std::less<>>& GameClient::messageTable() {
    using protocol::Code;
    static const auto table = [] {
        std::map<std::string, Route, std::less<>> t;
        // emplace keeps the first route given for a code: adding the same code again changes
        // nothing and raises no error.
        const auto add = [&t](Code code, Route r) { t.emplace(protocol::codeText(code), r); };
        // Joining and the player list.
        add(Code::PlayerName, route<protocol::readPlayerWord, &GameClient::onPlayerName>);
        add(Code::OwnSlot, route<incoming::ownSlot, &GameClient::onOwnSlot>);
        add(Code::PlayerCount, route<protocol::readPayloadNumber, &GameClient::onPlayerCount>);
        add(Code::Ping, route<incoming::connection, &GameClient::onPing>);
        add(Code::ServerText, route<protocol::readPayloadText, &GameClient::onServerText>);
        // Three refusals end in one handler, so what readRefusal returns is the handler's only way
        // to tell them apart.
        add(Code::GameFull, route<protocol::readRefusal, &GameClient::onRefused>);
        add(Code::NameTaken, route<protocol::readRefusal, &GameClient::onRefused>);
        add(Code::WrongVersion, route<protocol::readRefusal, &GameClient::onRefused>);
        add(Code::LogName, route<protocol::readPayloadText, &GameClient::onLogName>);
        add(Code::StartWait, route<protocol::readReadyWait, &GameClient::onReadyWait>);
        add(Code::BreakWait, route<protocol::readReadyWait, &GameClient::onReadyWait>);
        add(Code::WaitCancelled, routeBare<&GameClient::onReadyCancelled>);
        add(Code::ReadyState, route<protocol::readReadyState, &GameClient::onReadyState>);
        // A question and its answer.
        add(Code::QuestionAnnounced, routeBare<&GameClient::onQuestionAnnounced>);
        add(Code::Answering, route<protocol::readAnswerMode, &GameClient::onAnswerMode>);
        add(Code::Resting, route<protocol::readAnswerMode, &GameClient::onAnswerMode>);
        add(Code::QuestionHeader,
            route<protocol::readQuestionHeader, &GameClient::onQuestionHeader>);
        add(Code::Level, route<protocol::readShownNumber, &GameClient::onLevel>);
        add(Code::Difficulty, route<protocol::readShownNumber, &GameClient::onDifficulty>);
        add(Code::QuestionText, route<protocol::readPayloadText, &GameClient::onQuestionText>);
        add(Code::Countdown, routeBare<&GameClient::onCountdown>);
        add(Code::Answered, route<protocol::readPayloadNumber, &GameClient::onAnswered>);
        // Judging and scores.
        add(Code::Solution, route<protocol::readPayloadText, &GameClient::onSolution>);
        add(Code::AnswerResult, route<protocol::readAnswerResult, &GameClient::onAnswerResult>);
        add(Code::Judged, route<protocol::readJudged, &GameClient::onJudged>);
        // Roulette.
        add(Code::PlusRoulette, route<incoming::rouletteDraw, &GameClient::onRouletteDraw>);
        add(Code::MinusRoulette, route<incoming::rouletteDraw, &GameClient::onRouletteDraw>);
        add(Code::NoRoulette, route<incoming::rouletteDraw, &GameClient::onRouletteDraw>);
        add(Code::RouletteStop, route<protocol::readRouletteStop, &GameClient::onRouletteStop>);
        add(Code::RouletteEnd, routeBare<&GameClient::onRouletteEnd>);
        add(Code::Rejoined, routeBare<&GameClient::onNextQuestionWait>);
        // Results and the end.
        add(Code::Results, routeBare<&GameClient::onResults>);
        add(Code::OwnRank, route<protocol::readPayloadNumber, &GameClient::onOwnRank>);
        add(Code::End, route<incoming::connection, &GameClient::onEnd>);
        // Coming last, the families cannot replace a route added above.
        addFamilyRoutes(t);
        return t;
    }();
    return table;
}

// Takes one message without its separator. Logging uses the name held before the handler runs, so
// the message that turns the log on is not in it, while the one that turns it off is.
void GameClient::handleMessage(int handle, const std::string& piece) {
    if (!m_logFileName.empty())
        logLine("receive:" + piece);
    const wire::WireMessage message = wire::splitMessage(piece);
    // The race is told before the handler runs and before the lookup, so it also gets codes the
    // table lacks.
    m_race.onMessage(message.code, message.payload);
    const auto& table = messageTable();
    if (const auto found = table.find(message.code); found != table.end()) {
        // Received carries the code as well as the payload, since the readers of families and
        // roulettes depend on it, and the handle for replies.
        incoming::Received received;
        received.code = message.code;
        received.payload = message.payload;
        received.handle = handle;
        found->second(*this, received);
    }
}

}  // namespace numora::client
