// Roulette (its outcome texts are shared, in common): who spins which roulette, the own roulette
// spun, stopped by a key or by its countdown, the others' stops as they come,
// the named targets and the phase's end.
#include <cstdint>

#include "gameclient.h"
#include "numora/text.h"
#include "soundfiles.h"
#include "wholechars.h"

namespace numora::client {

using text::format;

// Runs one roulette phase around m_rouletteKinds, which holds what each slot is spinning. The
// first draw clears the kinds and later draws add to them; a draw for the own slot also starts the
// animation and the ten-second countdown. animateRoulette changes the line of every slot in use
// that has a kind, and a stop sets that slot back to kNoRoulette, which freezes its line.
// onRouletteEnd kills both timers and clears the two phase flags, without which the next draw
// would not start afresh.
void GameClient::onRouletteDraw(const incoming::RouletteDraw& m) {
    beginRoulettePhase();
    if (!m.slot || *m.slot < 0 || *m.slot > 3)
        return;
    m_rouletteKinds[*m.slot] = m.kind;
    if (*m.slot == m_ownSlot)
        ownRouletteStart();
}

void GameClient::beginRoulettePhase() {
    // Clears once per phase: with draws for slots 0 and 2, the second must not wipe the kind
    // stored by the first.
    if (m_roulettePhaseBegun)
        return;
    for (int i = 0; i < usedSlots(); ++i)
        m_rouletteKinds[i] = incoming::kNoRoulette;
    m_roulettePhaseBegun = true;
}

void GameClient::ownRouletteStart() {
    // A repeated own draw must not restart the countdown of a roulette already running.
    if (m_rouletteRunning)
        return;
    m_rouletteRunning = true;
    m_ports.timers.setTimer(timers::kAnimation, 100);
    setText(ids::kHeaderLine, SJ("【　ルーレット決定 】"));
    setText(ids::kQuestionLine, SJ("いずれかの解答ボタンで止めて下さい。"));
    for (int k = 0; k < 4; ++k) {
        setText(ids::kAnswerButtons[k],
                format(SJ("【　%s　】").c_str(), m_players[k].name.c_str()));
    }
    for (int k = 0; k < 4; ++k)
        setText(ids::kChoiceLine0 + k, SJ("未受信"));
    // During the phase the four choice lines stand for player slots, so the own slot is the line
    // to mark.
    m_blueChoice = m_ownSlot;
    m_state = ClientState::RouletteSpinning;
    // No outcome yet; the first animation tick that draws a plus or minus outcome sets it.
    m_ownRouletteIndex = -1;
    m_redChoice = -1;
    m_countdown = 10;
    setText(ids::kTimeField, "10");
    m_ports.timers.setTimer(timers::kRoulette, 1000);
    play(sounds::kPuu51);
}

// Every spinning roulette shows a new outcome; the own one remembers where it
// stands, to be sent when it stops.
void GameClient::animateRoulette() {
    for (int i = 0; i < usedSlots(); ++i) {
        const int kind = m_rouletteKinds[i];
        if (kind == incoming::kNoRoulette)
            continue;
        // Scales a 32-bit random number to 0..29 without a modulo: 0x80000000 * 30 >> 32 is 15.
        // The product needs 64 bits.
        const auto index = static_cast<int>((static_cast<std::uint64_t>(m_random()) * 30) >> 32);
        std::string outcome;
        if (kind == incoming::kPlusRoulette)
            outcome = plusOutcomes()[index];
        else if (kind == incoming::kMinusRoulette)
            outcome = minusOutcomes()[index];
        else if (kind == incoming::kRestRoulette)
            outcome = SJ("＊ 休み ＊");
        // A rest has no outcome to report, so it leaves the index alone.
        if (i == m_ownSlot && kind != incoming::kRestRoulette)
            m_ownRouletteIndex = index;
        setText(ids::kChoiceLine0 + i, outcome);
    }
}

void GameClient::rouletteTick() {
    --m_countdown;
    setText(ids::kTimeField, std::to_string(m_countdown));
    play(sounds::kClock01);
    if (m_countdown > 0)
        return;
    m_ports.timers.killTimer(timers::kRoulette);
    // A stop by key leaves this timer running, but has already set the kind to kNoRoulette, so
    // zero does not send a second stop. A rest just runs out.
    const int kind = rouletteKindOf(m_ownSlot);
    if (kind == incoming::kPlusRoulette || kind == incoming::kMinusRoulette)
        stopOwnRoulette();
}

void GameClient::stopOwnRoulette() {
    // Cleared first so the animation leaves the line alone and the screen keeps the outcome whose
    // index is sent.
    if (m_ownSlot >= 0 && m_ownSlot <= 3)
        m_rouletteKinds[m_ownSlot] = incoming::kNoRoulette;
    m_state = ClientState::RouletteStopped;
    send(protocol::rouletteStopped(m_ownRouletteIndex), true);
    play(sounds::kClick04);
}

void GameClient::onRouletteStop(const incoming::RouletteStop& m) {
    // The own stop is already on screen.
    if (m.slot == m_ownSlot)
        return;
    play(sounds::kClick04);
    if (m.slot < 0 || m.slot > 3) {
        notice(SJ("ルーレット経過表示エラー"));
        return;
    }
    std::string outcome;
    // An index outside 0..29, or a slot with no plus or minus roulette, leaves the outcome empty
    // and blanks the line.
    if (m.index >= 0 && m.index < 30) {
        if (m_rouletteKinds[m.slot] == incoming::kPlusRoulette)
            outcome = plusOutcomes()[m.index];
        if (m_rouletteKinds[m.slot] == incoming::kMinusRoulette)
            outcome = minusOutcomes()[m.index];
    }
    setText(ids::kChoiceLine0 + m.slot, outcome);
    // Only after the lookup above, which needs the kind to choose between the two outcome tables.
    m_rouletteKinds[m.slot] = incoming::kNoRoulette;
}

// The player an outcome for "someone" fell on, named in that line.
void GameClient::onRouletteTarget(const incoming::Line& m) {
    if (m.text.empty())
        return;
    const int id = ids::kChoiceLine0 + m.index;
    // Works on the text already in the line, so the outcome has to be there before its target is
    // named.
    setText(id, replaceAll(textOf(id), SJ("誰か一人"), "[ " + m.text + " ]"));
}

void GameClient::onRouletteEnd() {
    m_ports.timers.killTimer(timers::kAnimation);
    m_ports.timers.killTimer(timers::kRoulette);
    setText(ids::kQuestionLine, SJ("ルーレット決定！"));
    setText(ids::kJudgeGroup, SJ("ルーレット決算"));
    m_rouletteRunning = false;
    m_roulettePhaseBegun = false;
    // The judge lines now stand for slots as well. The own one turns blue, and
    // m_rouletteResultMode keeps judgeColour from colouring the others until questionStart resets
    // it.
    m_blueJudge = m_ownSlot;
    m_purpleLimit = -1;
    m_rouletteResultMode = true;
    applyColours();
    m_ports.view.repaint();
}

void GameClient::onNextQuestionWait() {
    setText(ids::kHeaderLine, SJ("＊　次の問題までお待ち下さい　＊"));
}

int GameClient::rouletteKindOf(int slot) const {
    // The own slot may be unset or out of range, and then counts as having no roulette.
    return slot >= 0 && slot <= 3 ? m_rouletteKinds[slot] : incoming::kNoRoulette;
}

}  // namespace numora::client
