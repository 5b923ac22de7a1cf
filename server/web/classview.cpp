/*
 * Follows several tables of one class and turns them into a single JSON snapshot for a spectator
 * screen. Each table has its own state object, and an incoming message is handed to the one it is
 * numbered for; nothing is merged until a snapshot is asked for. The class ranking is worked out
 * afresh from the tables' scores each time and exists only once every table that raced shows its
 * results. Tables still waiting count neither for nor against that.
 */
#include "classview.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>

#include "numora/text.h"

namespace numora::spectator {

namespace {

// Names arrive as CP932 bytes and pass through UTF-8, since JSON needs real text.
QString fromCp932(const std::string& cp932) {
    return QString::fromStdString(text::toUtf8(cp932));
}

// Gives the colour in CSS form, so 255, 128, 0 becomes "#ff8000". The slot is used as an index
// unchecked; the callers here pass 0 to 3.
QString colourOf(int slot) {
    const race::Rgb& c = race::slotColours()[slot];
    return QString::asprintf("#%02x%02x%02x", c.r, c.g, c.b);
}

bool showsQuestion(Phase phase) {
    return phase == Phase::Question || phase == Phase::Judged || phase == Phase::Roulette;
}

// One table at a glance: its places and scores, its question and its phase.
// Never a choice, a question's text or a judge line: only what the players
// around the table can all see of each other.
QJsonObject tableAtAGlance(int number, const SpectatorState& table) {
    const Phase phase = table.phase();
    QJsonObject o;
    o["table"] = number;
    o["phase"] = phaseName(phase);
    o["racing"] = ClassView::racing(table);
    const QuestionView& question = table.question();
    // Outside the question phases the numbers are sent as 0, so a question left over in the
    // table's state does not show up on the screen.
    const bool asked = showsQuestion(phase);
    o["number"] = asked ? question.number : 0;
    o["total"] = asked ? question.total : 0;
    o["roulette"] = asked && question.type == 1;
    QJsonArray players;
    for (int slot = 0; slot < 4; ++slot) {
        const PlayerView& player = table.players()[slot];
        QJsonObject p;
        p["slot"] = slot;
        p["name"] = fromCp932(player.name);
        p["colour"] = colourOf(slot);
        p["cpu"] = player.cpu;
        p["dropped"] = player.dropped;
        // The flag counts only in its own phase, as does "ready" below, so a leftover value from
        // an earlier phase is sent as false.
        p["answered"] = phase == Phase::Question && player.answered;
        p["ready"] = (phase == Phase::Ready || phase == Phase::Break) && player.ready;
        // A missing score becomes JSON null, which keeps "no score yet" apart from a score of 0.
        p["score"] = player.score ? QJsonValue(*player.score) : QJsonValue();
        players.append(p);
    }
    o["players"] = players;
    return o;
}

}  // namespace

ClassView::ClassView(Clock& clock, int tables) {
    // There is at least one table whatever was asked for: 0 or a negative number gives 1, and
    // anything above kMaxTables is cut to it.
    const int n = std::clamp(tables, 1, kMaxTables);
    for (int k = 0; k < n; ++k)
        m_tables.push_back(std::make_unique<SpectatorState>(clock));
}

void ClassView::setAddress(const std::string& address, int gamePort) {
    m_address = address;
    m_gamePort = gamePort;
    for (auto& table : m_tables)
        table->setAddress(address, gamePort);
}

bool ClassView::onMessage(int table, const std::string& code, const std::string& payload,
                          bool toGameWindows, bool toChatWindows) {
    // Tables are numbered from 1 for callers and from 0 in the vector. A number outside the range
    // is refused with false and changes nothing.
    if (table < 1 || table > tableCount())
        return false;
    return m_tables[table - 1]->onMessage(code, payload, toGameWindows, toChatWindows);
}

bool ClassView::racing(const SpectatorState& table) {
    return table.phase() != Phase::Waiting;
}

// One racing table short of its results makes this false. If all tables are still waiting nothing
// has raced, and the answer is false too.
bool ClassView::over() const {
    bool anyRaced = false;
    for (const auto& table : m_tables) {
        if (!racing(*table))
            continue;
        if (table->phase() != Phase::Results)
            return false;
        anyRaced = true;
    }
    return anyRaced;
}

std::vector<ClassRank> ClassView::ranking() const {
    std::vector<ClassRank> ranks;
    // Empty until the race is over, so half-finished scores are never ranked.
    if (!over())
        return ranks;
    for (int k = 0; k < tableCount(); ++k) {
        if (!racing(*m_tables[k]))
            continue;
        for (int slot = 0; slot < 4; ++slot) {
            const PlayerView& player = m_tables[k]->players()[slot];
            // Free places and CPU players take no rank. A human without a score is ranked with 0.
            if (player.name.empty() || player.cpu)
                continue;
            ranks.push_back({0, k + 1, slot, player.name, player.score.value_or(0)});
        }
    }
    // Stable: equal scores stay in table and place order.
    std::stable_sort(ranks.begin(), ranks.end(),
                     [](const ClassRank& a, const ClassRank& b) { return a.score > b.score; });
    // Equal scores share a rank and the next one is skipped: 50, 40, 40, 30 become 1, 2, 2, 4.
    // This works only on the sorted list, as each entry is compared with the one before it.
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        const bool tied = i > 0 && ranks[i].score == ranks[i - 1].score;
        ranks[i].rank = tied ? ranks[i - 1].rank : static_cast<int>(i) + 1;
    }
    return ranks;
}

std::string ClassView::snapshot() const {
    QJsonObject root;
    root["mode"] = "class";
    root["address"] = QString::fromStdString(m_address);
    root["port"] = m_gamePort;
    bool ended = false;
    QJsonArray tables;
    for (int k = 0; k < tableCount(); ++k) {
        tables.append(tableAtAGlance(k + 1, *m_tables[k]));
        // One ended table is enough to mark the whole class as ended.
        ended = ended || m_tables[k]->ended();
    }
    root["ended"] = ended;
    root["tables"] = tables;
    root["over"] = over();
    // The "ranking" key is left out entirely until then, so a reader has to look at "over" first.
    if (over()) {
        QJsonArray ranks;
        for (const ClassRank& r : ranking()) {
            QJsonObject o;
            o["rank"] = r.rank;
            o["table"] = r.table;
            o["slot"] = r.slot;
            o["name"] = fromCp932(r.name);
            o["colour"] = colourOf(r.slot);
            o["score"] = r.score;
            ranks.append(o);
        }
        root["ranking"] = ranks;
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

// The soonest change among the tables, or nothing if no table expects one. With 900, none and 300
// the result is 300.
std::optional<std::uint32_t> ClassView::changeIn() const {
    std::optional<std::uint32_t> soonest;
    for (const auto& table : m_tables) {
        const auto next = table->changeIn();
        if (next && (!soonest || *next < *soonest))
            soonest = next;
    }
    return soonest;
}

}  // namespace numora::spectator
