/*
 * Turns lines typed by an operator into actions on the tables of a class and decides when the
 * server may stop. command() splits off the first word and either acts on the whole class through
 * ClassFront or passes the line to tableCommand(), for one table or for each in turn. Replies and
 * complaints go to the error stream. Once input has ended, inputEnded() notes whether a game was
 * under way, and finished() is then polled until play and the linger time are over.
 */
#include "classoperator.h"

#include "gameengine.h"
#include "numora/text.h"
#include "operatorline.h"
#include "serveroptions.h"

namespace numora::server {

namespace {

using operatorline::firstWord;
using operatorline::trim;
using operatorline::words;

}  // namespace

// The stream is kept by reference and has to outlive this object. The name is expected in CP932
// already and is not converted here.
ClassOperator::ClassOperator(ClassFront& front, Clock& clock, std::string operatorNameCp932,
                             std::uint32_t lingerMs, std::ostream& err)
    : m_front(front),
      m_clock(clock),
      m_operatorName(std::move(operatorNameCp932)),
      m_lingerMs(lingerMs),
      m_err(err) {}

std::string ClassOperator::commandHelp() {
    return "commands of a class (--tables):\n"
           "  start              fill every table that has a pupil with CPU players and\n"
           "                     start those tables together\n"
           "  table K COMMAND    force, release NAME, pause on|off or players at table K\n"
           "  force              force every table on\n"
           "  release NAME       release a player at whichever table seats it\n"
           "  pause on|off       tick or clear the pause box of every table\n"
           "  players            list the places of every table\n"
           "  ping               ping every game window\n"
           "  say TEXT           chat line to every table's chat windows\n"
           "  end                send \"ED\" to everybody and end the server\n";
}

bool ClassOperator::isTableCommand(const std::string& word) const {
    return word == "force" || word == "release" || word == "pause" || word == "players";
}

// Returns true only for "end", which tells the caller to stop; blank, unknown and malformed lines
// return false.
bool ClassOperator::command(const std::string& rawLine) {
    const std::string line = trim(rawLine);
    if (line.empty())
        return false;
    auto [word, rest] = firstWord(line);
    if (word == "table") {
        const auto [number, command] = firstWord(rest);
        int table = 0;
        auto [tableWord, tableRest] = firstWord(command);
        // Tables are typed from 1 and counted from 0 inside, so with 3 tables "table 3 force"
        // reaches index 2, while 0 and 4 are turned down.
        if (!parseNumber(number, table) || table < 1 || table > m_front.tables() ||
            !isTableCommand(tableWord)) {
            m_err << "table: say table K force|release NAME|pause on|off|players (K from 1 to "
                  << m_front.tables() << ")\n";
        } else {
            tableCommand(table - 1, tableWord, words(tableRest), tableRest);
        }
    } else if (isTableCommand(word)) {
        for (int table = 0; table < m_front.tables(); ++table)
            tableCommand(table, word, words(rest), rest);
    } else if (word == "start") {
        if (m_front.startRace() == 0)
            m_err << "start: no table could start (a table needs a pupil, and no race may run)\n";
        else if (m_front.reviewRace())
            m_err << "start: a review race: each table asks its own players' misses, so the "
                     "class ranking is left out\n";
    } else if (word == "say") {
        say(rest);
    } else if (word == "ping") {
        m_front.atEveryTable([](int, ClassFront::TableAccess& t) { t.core.ping(); });
    } else if (word == "end") {
        m_front.endAll();
        return true;
    } else if (word == "help") {
        m_err << commandHelp();
    } else {
        m_err << "unknown command: " << word << " (help lists the commands)\n";
    }
    m_err << std::flush;
    return false;
}

// args serves commands with fixed words, rest those with free text: a name may contain spaces, so
// release uses all of rest. Arguments are checked before the table is entered.
void ClassOperator::tableCommand(int table, const std::string& word,
                                 const std::vector<std::string>& args, const std::string& rest) {
    const std::string at = "table " + std::to_string(table + 1) + " ";
    std::string out;
    if (word == "pause" && (args.size() != 1 || (args[0] != "on" && args[0] != "off"))) {
        m_err << "pause: say pause on or pause off\n";
        return;
    }
    std::optional<std::string> name;
    if (word == "release") {
        // Names are compared in CP932, so one that cannot be converted is turned down like an
        // empty one.
        name = text::toCp932(rest);
        if (rest.empty() || !name) {
            m_err << "release: name the player\n";
            return;
        }
    }
    // The callback collects its reply in out, captured by reference, and the stream is written
    // after atTable() returns. A return inside leaves only the callback, so a table that does
    // nothing adds no text.
    m_front.atTable(table, [&](ClassFront::TableAccess& t) {
        if (word == "players") {
            const auto names = t.core.slotNames();
            for (int slot = 0; slot < 4; ++slot)
                out +=
                    at + "place " + std::to_string(slot) + ": " + text::toUtf8(names[slot]) + "\n";
        } else if (word == "pause") {
            t.view.setChecked(ids::kPause, args[0] == "on");
        } else if (word == "force") {
            if (!t.view.enabled(ids::kForce) || !t.core.engine().mayForceNow())
                return;
            t.boxes.answer = true;
            t.core.forceProgress();
            out += at + "forced\n";
        } else if (word == "release") {
            // A negative index means that the player is not seated here. That is passed over
            // silently, because a plain "release NAME" asks each table in turn.
            if (t.core.engine().findPlayer(*name) < 0)
                return;
            t.core.releaseCommand(*name);
            out += at + "release " + rest + "\n";
        }
    });
    m_err << out;
}

void ClassOperator::say(const std::string& textUtf8) {
    // chatText() may give no text, and then nothing is sent.
    if (const auto text = operatorline::chatText(textUtf8, m_err))
        m_front.sayAll(m_operatorName, *text);
}

void ClassOperator::inputEnded() {
    // A second call must not overwrite m_playingOut, which records the state at the moment input
    // ended.
    if (m_inputEnded)
        return;
    m_inputEnded = true;
    m_playingOut = m_front.anyUnderWay();
}

// Without a game to play out it is true as soon as nothing runs. Otherwise the first quiet poll
// starts the linger time: with m_lingerMs = 5000 and that poll at 12000, it turns true from 17000
// on.
bool ClassOperator::finished() {
    if (!m_inputEnded || m_front.anyUnderWay() || m_front.raceRunning())
        return false;
    if (!m_playingOut)
        return true;
    const std::uint32_t now = m_clock.now();
    if (!m_playedOutAt)
        m_playedOutAt = now;
    return now - *m_playedOutAt >= m_lingerMs;
}

void ClassOperator::endNow() {
    m_front.endAll();
}

}  // namespace numora::server
