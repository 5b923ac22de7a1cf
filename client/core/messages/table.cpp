// The table of the server's messages: for each code, the reader of its
// payload and the handler that takes what was read. A code not in the table
// is ignored; every message, known or not, is logged and goes to the race.
#include "gameclient.h"
#include "numora/wire.h"

namespace numora::client {

template <auto Read, auto Handle>
void GameClient::route(GameClient& client, const incoming::Received& message) {
    if (auto read = Read(message))
        (client.*Handle)(*read);
}

template <auto Handle>
void GameClient::routeBare(GameClient& client, const incoming::Received&) {
    (client.*Handle)();
}

const std::map<std::string, GameClient::Route, std::less<>>& GameClient::messageTable() {
    static const auto table = [] {
        std::map<std::string, Route, std::less<>> t = {
            // Joining and the player list.
            {"PI", route<incoming::playerName, &GameClient::onPlayerName>},
            {"YI", route<incoming::ownSlot, &GameClient::onOwnSlot>},
            {"PN", route<incoming::payloadNumber, &GameClient::onPlayerCount>},
            {"PG", route<incoming::connection, &GameClient::onPing>},
            {"SD", route<incoming::payloadText, &GameClient::onServerText>},
            {"CF", route<incoming::refusal, &GameClient::onRefused>},
            {"HE", route<incoming::refusal, &GameClient::onRefused>},
            {"VE", route<incoming::refusal, &GameClient::onRefused>},
            {"DF", route<incoming::payloadText, &GameClient::onLogName>},
            {"WS", route<incoming::readyWait, &GameClient::onReadyWait>},
            {"WG", route<incoming::readyWait, &GameClient::onReadyWait>},
            {"WC", routeBare<&GameClient::onReadyCancelled>},
            {"SR", route<incoming::readyState, &GameClient::onReadyState>},
            // A question and its answer.
            {"GS", routeBare<&GameClient::onQuestionAnnounced>},
            {"NO", route<incoming::answerMode, &GameClient::onAnswerMode>},
            {"NN", route<incoming::answerMode, &GameClient::onAnswerMode>},
            {"QT", route<incoming::questionHeader, &GameClient::onQuestionHeader>},
            {"L:", route<incoming::shownNumber, &GameClient::onLevel>},
            {"N:", route<incoming::shownNumber, &GameClient::onDifficulty>},
            {"Q:", route<incoming::payloadText, &GameClient::onQuestionText>},
            {"RG", routeBare<&GameClient::onCountdown>},
            {"PA", route<incoming::payloadNumber, &GameClient::onAnswered>},
            // Judging and scores.
            {"QD", route<incoming::payloadText, &GameClient::onSolution>},
            {"AW", route<incoming::answerResult, &GameClient::onAnswerResult>},
            {"PP", route<incoming::judged, &GameClient::onJudged>},
            // Roulette.
            {"GR", route<incoming::rouletteDraw, &GameClient::onRouletteDraw>},
            {"BR", route<incoming::rouletteDraw, &GameClient::onRouletteDraw>},
            {"RY", route<incoming::rouletteDraw, &GameClient::onRouletteDraw>},
            {"RE", route<incoming::rouletteStop, &GameClient::onRouletteStop>},
            {"RF", routeBare<&GameClient::onRouletteEnd>},
            {"RC", routeBare<&GameClient::onNextQuestionWait>},
            // Results and the end.
            {"GF", routeBare<&GameClient::onResults>},
            {"YR", route<incoming::payloadNumber, &GameClient::onOwnRank>},
            {"ED", route<incoming::connection, &GameClient::onEnd>},
        };
        // The families of four, one code per line or slot.
        for (const char digit : {'1', '2', '3', '4'}) {
            t[{digit, 'A'}] = route<incoming::leadLine, &GameClient::onChoice>;
            t[{digit, 'D'}] = route<incoming::leadLine, &GameClient::onDifference>;
            t[{'R', digit}] = route<incoming::tailLine, &GameClient::onJudgeLine>;
            t[{'P', digit}] = route<incoming::tailLine, &GameClient::onStatusLine>;
            t[{'Y', digit}] = route<incoming::tailLine, &GameClient::onRestLine>;
            t[{'B', digit}] = route<incoming::tailLine, &GameClient::onBonusLine>;
            t[{'G', digit}] = route<incoming::score, &GameClient::onScore>;
            t[{'S', digit}] = route<incoming::tailLine, &GameClient::onCorrectionLine>;
            t[{'O', digit}] = route<incoming::tailLine, &GameClient::onRouletteTarget>;
        }
        return t;
    }();
    return table;
}

void GameClient::handleMessage(int handle, const std::string& piece) {
    if (!m_logFileName.empty())
        logLine("receive:" + piece);
    const wire::WireMessage message = wire::splitMessage(piece);
    m_race.onMessage(message.code, message.payload);
    const auto& table = messageTable();
    if (const auto found = table.find(message.code); found != table.end())
        found->second(*this, {handle, message.code, message.payload});
}

}  // namespace numora::client
