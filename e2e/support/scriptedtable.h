#pragma once

#include <QProcess>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numora/socketcontrol.h"

namespace numora::e2e {

// Human players played by a script over the real socket control. One table
// coordinates them so that a game runs the same way every time: players answer,
// stop their roulettes and declare readiness one after the other in slot
// order, each waiting until the server has announced the one before.
class ScriptedTable : public SocketEvents {
public:
    struct Player {
        std::string name;
        int handle = -1;
        int slot = -1;
        bool connected = false;
        bool answering = false;
        bool parts[7] = {};
        bool gotRg = false;
        bool gotWait = false;
        int rouletteKind = 0;  // 1 plus, -1 minus, 0 none
        bool gotRoulette = false;
        int playerCount = 0;
        int questionNumber = 0;
        bool finished = false;   // "GF" seen
        int finalPosition = -1;  // from "YR"
        bool ended = false;      // "ED", "YI-1", or the connection is gone
        bool chat = false;       // a chat window: only listens
        // Came back during a game: sits out until the next question or wait.
        bool waitingForNext = false;
        int reconnections = 0;
        std::vector<std::string> transcript;  // every message received, in order
    };

    explicit ScriptedTable(SocketControl& control);
    ~ScriptedTable() override;

    // Connects a new player; the handshake goes out on OnConnect.
    Player& join(const std::string& name, const std::string& host, int port);
    // Connects a chat window that only records what it is told.
    Player& joinChat(const std::string& name, const std::string& host, int port);
    // Connects the same name again, as a player who comes back after a drop.
    Player& rejoin(Player& player, const std::string& host, int port);
    // Breaks the player's connection from the client side.
    void drop(Player& player);

    std::vector<std::unique_ptr<Player>>& players() { return m_players; }
    // Called after each message a player has handled (the test's hook: drop a
    // player at a chosen moment, say).
    std::function<void(Player&, const std::string&)> afterMessage;
    bool allFinished() const;

    void OnAccept(int, int) override {}
    void OnConnect(int handle) override;
    void OnDataArrival(int handle) override;
    void OnError(int handle, int code) override;

private:
    Player* byHandle(int handle);
    void onMessage(Player& p, const std::string& message);
    void send(Player& p, const std::string& message);
    void advanceQueue();
    void startRoundWhenAllHaveIt();
    std::vector<Player*> live();
    static bool canMove(const Player* p) {
        return p->connected && !p->ended && !p->waitingForNext && !p->chat;
    }

    SocketControl& m_control;
    std::vector<std::unique_ptr<Player>> m_players;
    // What the table waits for before the next player's move.
    enum class Phase { None, Answers, Roulette, Ready } m_phase = Phase::None;
    // The question whose answers the table has begun, so that a player whose
    // "RG" is read late joins them instead of starting them again.
    int m_answersFor = -1;
    std::vector<Player*> m_queue;
    std::string m_awaited;  // the server's message that shows the head of the queue moved
};

// The headless server from the game folder, on a port of its own.
class HeadlessServer {
public:
    HeadlessServer();
    ~HeadlessServer();
    // Starts bin/numora_s --headless with the arguments in workingDirectory, a
    // scratch folder (never the game folder: the server writes its results
    // there); false if it is missing or does not come up listening.
    bool start(const QStringList& arguments, int port, const QString& workingDirectory);
    void command(const std::string& line);
    // Waits (spinning the event loop) until the server's output holds text.
    bool waitForOutput(const QString& text, int limitMs);
    QString output() const { return m_output; }
    qint64 pid() const;
    bool finish(int limitMs);

    static QString distDir();
    static int freePort();

private:
    QProcess m_process;
    QString m_output;
};

// Spins the Qt event loop until done() or the limit passes.
bool spinUntil(const std::function<bool()>& done, int limitMs);

}  // namespace numora::e2e
