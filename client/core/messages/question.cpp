// A question and its answer: the parts of a question as they come, the
// confirmation once all are in, the 3-2-1 before it shows and the answer
// time after, and who has answered.
#include "gameclient.h"
#include "numora/text.h"
#include "soundfiles.h"

namespace numora::client {

using text::format;

void GameClient::onQuestionAnnounced() {
    m_state = ClientState::Announced;
    for (int part = kQuestion; part <= kChoice4; ++part)
        m_parts[part] = false;
}

void GameClient::onAnswerMode(const incoming::AnswerMode& m) {
    m_answering = m.answering;
    m_parts[kAnswerMode] = true;
    deliveryCheck();
}

void GameClient::onQuestionHeader(const incoming::QuestionHeader& m) {
    m_questionType = m.type;
    const std::string& kind = m_questionType == 1 ? SJ("【ルーレット問題　") : SJ("【通常問題　");
    setText(ids::kHeaderLine, kind + format(SJ("(%d/%d問目)】").c_str(), m.number, m.total));
    setText(ids::kQuestionLine, m_questionType == 1 ? SJ("制限時間５秒／得点１．５倍") : "");
    for (int k = 0; k < 4; ++k) {
        setText(ids::kChoiceLine0 + k, "");
        setText(ids::kStatusLines[k], "");
    }
    setText(ids::kAnswerButtons[0], SJ("【　１ ( Z )　】"));
    setText(ids::kAnswerButtons[1], SJ("【　２ ( X )　】"));
    setText(ids::kAnswerButtons[2], SJ("【　３ ( C )　】"));
    setText(ids::kAnswerButtons[3], SJ("【　４ ( V )　】"));
    m_parts[kType] = true;
    deliveryCheck();
}

void GameClient::onLevel(const incoming::ShownNumber& m) {
    m_level = m.value;
    setText(ids::kLevelField, m.text);
    // Wide enough for any number a server may send.
    setText(ids::kPointsField, format("%lld pts.", m_level * 100LL));
}

void GameClient::onDifficulty(const incoming::ShownNumber& m) {
    m_difficulty = m.value;
    setText(ids::kDifficultyField, m.text);
    setText(ids::kBonusField, format("+ %lld pts.", m_difficulty * 10LL));
}

void GameClient::onQuestionText(const std::string& text) {
    m_questionText = text;
    m_parts[kQuestion] = true;
    deliveryCheck();
}

void GameClient::onChoice(const incoming::Line& m) {
    m_choiceTexts[m.index] = m.text;
    m_parts[kChoice1 + m.index] = true;
    deliveryCheck();
}

void GameClient::deliveryCheck() {
    for (bool part : m_parts) {
        if (!part)
            return;
    }
    send(protocol::message(protocol::Code::QuestionReceived), true);
}

void GameClient::onCountdown() {
    setText(ids::kTimeGroup, SJ("次の問題まで…"));
    m_countdown = 3;
    setText(ids::kTimeField, "3");
    if (m_questionType == 0)
        play(sounds::kBell00);
    if (m_questionType == 1)
        play(sounds::kBeep12);
    // The keys of a chat line still being typed must not become answers:
    // then the window only comes to the top.
    if (m_ports.view.isChecked(ids::kAutoActive))
        m_ports.view.bringToFront(!m_ports.view.chatBeingTyped());
    m_ports.timers.setTimer(timers::kCountdown, 1000);
}

void GameClient::countdownTick() {
    --m_countdown;
    setText(ids::kTimeField, std::to_string(m_countdown));
    if (m_countdown <= 0) {
        m_ports.timers.killTimer(timers::kCountdown);
        questionStart();
    }
}

void GameClient::questionStart() {
    play(sounds::kOhit01);
    setText(ids::kQuestionLine, m_questionText);
    for (int k = 0; k < 4; ++k)
        setText(ids::kChoiceLine0 + k, m_choiceTexts[k]);
    setText(ids::kJudgeGroup, SJ("早押し判定結果"));
    for (int k = 0; k < 4; ++k)
        setText(ids::kJudgeLine0 + k, "");
    setText(ids::kTimeGroup, SJ("制限時間"));
    m_countdown = m_questionType == 1 ? 5 : 10;
    setText(ids::kTimeField, std::to_string(m_countdown));
    m_ports.timers.setTimer(timers::kAnswer, 1000);
    m_ownChoice = -1;
    m_blueChoice = m_redChoice = m_blueJudge = m_purpleLimit = -1;
    m_rouletteResultMode = false;
    if (!m_answering)
        setText(ids::kHeaderLine, SJ("＊　休み　＊"));
    // The colours are reset before the paint, so the question shows in plain colours;
    // the answer time counts from the moment it is on screen.
    applyColours();
    m_ports.view.repaint();
    m_questionStart = m_ports.clock.now();
    m_state = ClientState::Answering;
}

void GameClient::answerTick() {
    --m_countdown;
    setText(ids::kTimeField, std::to_string(m_countdown));
    play(sounds::kClock01);
    if (m_countdown > 0)
        return;
    m_ports.timers.killTimer(timers::kAnswer);
    if (m_answering && m_ownChoice == -1) {
        m_ports.socket.Send(m_handle, "`" + protocol::message(protocol::Code::TimeOver));
        if (!m_logFileName.empty())
            logLine("send:TO");
        m_state = ClientState::Answered;
        play(sounds::kBom17a);
    }
}

void GameClient::onAnswered(int slot) {
    if (slot < 0 || slot > 3) {
        notice(SJ("回答状況表示エラー"));
        return;
    }
    setText(ids::kStatusLines[slot], SJ("＜解答済み＞"));
    if (slot != m_ownSlot)
        play(sounds::kClick07);
}

}  // namespace numora::client
