// Results and the end: the fanfare the window waits for, the results'
// heading after it, the own rank, and the server closing the game.
#include "gameclient.h"
#include "numora/text.h"
#include "soundfiles.h"

namespace numora::client {

void GameClient::onResults() {
    // The heading, and everything after "GF", waits for the fanfare's end.
    // A "GF" that came while it played has had its fanfare.
    if (m_handlingHeld)
        return;
    m_waitingForSound = true;
    m_ports.sounds.playToEnd(sounds::kFan2);
}

void GameClient::showResultsHeading() {
    setText(ids::kHeaderLine, "");
    setText(ids::kQuestionLine, SJ("【　結果発表　】"));
    setText(ids::kAnswerButtons[0], SJ("【　第１位　】"));
    setText(ids::kAnswerButtons[1], SJ("【　第２位　】"));
    setText(ids::kAnswerButtons[2], SJ("【　第３位　】"));
    setText(ids::kAnswerButtons[3], SJ("【　第４位　】"));
}

// The own line of the ranking, in the colour of a right answer.
void GameClient::onOwnRank(int position) {
    m_blueChoice = position;
    m_redChoice = -1;
    applyColours();
    m_ports.view.repaint();
}

void GameClient::onEnd(const incoming::Connection& m) {
    m_ports.socket.Close(m.handle);
    endWindow();
}

}  // namespace numora::client
