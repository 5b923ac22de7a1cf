/*
 * Joins the parts of the server and routes calls between them. Socket events go to the registry
 * and the dispatcher, timers to the registry or the engine, and the operator's commands to
 * OperatorCommands. The engine and the registry call back through CoreGameHost, which passes
 * sending, logging, answers, results and button states to the part in charge. When a game starts,
 * the answers file is told first, then the review questions are prepared, then the button states
 * change. When it ends, the results are written at once, or left to the class for one of its
 * tables.
 */
#include "servercore.h"

#include "gameengine.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "resultsfile.h"

namespace numora::server {

// Feeds the race with the messages it hears; the chart given to gameChart is drawn from this race.
void RaceListener::heard(const std::string& message) {
    wire::splitMessage(message, m_heard);  // into buffers kept from message to message
    m_race.onMessage(m_heard.code, m_heard.payload);
}

// The engine's view of the server, and the registry's way to the operator's
// commands: each call goes to the part that does it.
class CoreGameHost : public GameHost, public RegistryEvents {
  public:
    // The engine and the registry take this host in their constructors, so it is made before them
    // and may only store the reference here.
    explicit CoreGameHost(ServerCore& core) : m_core(core) {}

    void sendToGames(const std::string& text) override {
        m_core.m_registry.sendToClients(text, -1, false, true);
    }
    void sendToChats(const std::string& text) override {
        m_core.m_registry.sendToClients(text, -1, true, false);
    }
    void sendToEachPlayer(
        const std::function<std::optional<std::string>(int slot)>& make) override {
        m_core.m_registry.sendToEachPlayer(make);
    }
    void appendLog(const std::string& line) override { m_core.m_log.appendLog(line); }
    void questionOver(const QuestionOver& question) override { m_core.m_answers.write(question); }
    void gameResults(const std::array<int, 4>& slotOfRank) override {
        // Every answer of the game is in its file before the game's results are.
        m_core.m_answers.settle();
        // A table of a class hands over its ranks and stops here: no rows are written and
        // gameChart is not called. The rows follow through writeClassResults.
        if (m_core.m_config.classTable) {
            // Written with the class's places once the last table is done.
            if (m_core.m_config.classTable->gameFinished)
                m_core.m_config.classTable->gameFinished(slotOfRank);
            return;
        }
        // The rows carry the stamp the answers were kept under, so that both files name the same
        // game.
        m_core.m_results.write(slotOfRank, m_core.m_answers.game());
        if (m_core.m_config.gameChart)
            m_core.m_config.gameChart(m_core.m_race.race().chart());
    }
    void commandStates(CommandEvent event) override {
        // All this comes before the button states and the class's hook: the answers get their
        // stamp, then prepareReview gives the engine its questions.
        if (event == CommandEvent::GameStarted) {
            // A class race's tables keep their answers under the race's one stamp.
            if (m_core.m_classStamp.empty())
                m_core.m_answers.gameStarted();
            else
                m_core.m_answers.gameStarted(m_core.m_classStamp);
            m_core.prepareReview();
        }
        // The operator's states change first, so the class's hook is called with them already in
        // force.
        m_core.m_operator.commandStates(event);
        if (m_core.m_config.classTable && m_core.m_config.classTable->stateChanged)
            m_core.m_config.classTable->stateChanged(event);
    }
    bool pauseRequested() override { return m_core.m_operator.pauseRequested(); }
    void dropPlayer(int slot) override {
        // Goes from the slot to the client number and from there to the socket handle, which
        // dropConnection needs. A slot without a connection is left alone.
        const int clientNo = m_core.m_registry.findByPlayer(slot);
        if (clientNo >= 0)
            m_core.m_registry.dropConnection(m_core.connections().entries[clientNo].HandleNo);
    }

    void fourthPlayerJoined() override {
        // The states must be set before startGame, which does nothing while the start button is
        // off.
        m_core.m_operator.commandStates(CommandEvent::FourthPlayerRegistered);
        // A table of a class starts with the others, on the class's start.
        if (!m_core.m_config.classTable)
            m_core.m_operator.startGame();
    }
    void lostOutsideGame(const std::string& name) override {
        // Takes the operator's path for a release, so the log, the windows, the button states and
        // the class's placeFreed hook all learn of it.
        m_core.m_operator.releasePlayer(name);
    }

  private:
    ServerCore& m_core;
};

namespace {

std::filesystem::path inWorkingFolder(const ServerCoreConfig& config, const std::string& name) {
    const std::filesystem::path file = name;
    // With the working directory "data", "results.csv" becomes "data/results.csv"; an absolute
    // path is used as it is.
    return file.is_relative() ? std::filesystem::path(config.workingDirectory) / file : file;
}

// The configuration with the system's local time as the results files' clock
// when none is given, so that every part asks the same clock.
ServerCoreConfig withWallClock(ServerCoreConfig config) {
    // The configuration is taken by value and changed before the core stores it, so later users
    // can call wallClock without a check.
    if (!config.wallClock)
        config.wallClock = results::isoNow;
    return config;
}

}  // namespace

std::filesystem::path resultsPath(const ServerCoreConfig& config) {
    return inWorkingFolder(config, config.resultsFile);
}

std::filesystem::path answersPath(const ServerCoreConfig& config) {
    return inWorkingFolder(config, config.answersFile);
}

std::uint32_t ServerCore::seedOf(const ServerCoreConfig& config, Clock& clock) {
    // A seed taken from the clock is not put back into the configuration, so the seed column of
    // the results stays empty for such a game.
    return config.randomSeed ? *config.randomSeed : clock.now();
}

// The parts are built on one another: the log needs the files, the engine needs the host, and the
// registry needs the engine. The initializers read m_config, not the parameter, which has been
// moved from. Operator and results writer keep a reference to m_config, so it has to live as long
// as they do.
ServerCore::ServerCore(SocketControl& sockets, Clock& clock, Timers& timers, MessageBoxes& boxes,
                       ControlView& view, ServerCoreConfig config)
    : m_sockets(sockets),
      m_clock(clock),
      m_timers(timers),
      m_config(withWallClock(std::move(config))),
      m_files(m_config.files ? *m_config.files : diskFiles()),
      m_log(m_config.workingDirectory, m_files),
      m_host(std::make_unique<CoreGameHost>(*this)),
      m_engine(std::make_unique<GameEngine>(*m_host, timers, clock, boxes,
                                            m_config.workingDirectory, seedOf(m_config, clock),
                                            m_files)),
      m_guard(clock, m_log),
      m_registry(sockets, clock, boxes, m_log, *m_engine, m_guard, *m_host),
      m_chat(m_registry, m_guard, m_log),
      m_dispatcher(sockets, clock, m_log, *m_engine, m_registry, m_guard, m_chat),
      m_operator(sockets, clock, timers, boxes, view, m_log, *m_engine, m_registry,
                 m_dispatcher.pings(), m_config),
      m_answers(
          answersPath(m_config), m_files,
          [this](const std::string& line) { m_log.appendLog(line); }, m_config.wallClock),
      m_results(m_config, *m_engine, m_log, m_files) {
    m_log.keepLines(m_config.keepLogLines);
    m_review = m_config.review;
    // Tables count from 0 in the hooks but from 1 in the files: the first table is written as 1,
    // and 0 is left for a game outside a class.
    if (m_config.classTable)
        m_answers.setTable(m_config.classTable->table + 1);
    if (m_config.answersOnOwnThread)
        m_answers.appendOnOwnThread();
    // The race listens in every configuration, also when no gameChart is set.
    m_registry.addGameWindowListener(m_race);
    if (m_config.everyWindowHears)
        m_registry.setEveryWindowHears(m_config.everyWindowHears);
    // The core signs up for events last, so that none reaches it before all its parts are set up.
    m_sockets.setEvents(this);
    m_timers.setEvents(this);
}

ServerCore::~ServerCore() {
    // Events are cut off before the members are destroyed, as the sockets and timers belong to the
    // caller and may outlive the core.
    m_sockets.setEvents(nullptr);
    m_timers.setEvents(nullptr);
}

bool ServerCore::gameRunning() const {
    return m_engine->gameRunning();
}
int ServerCore::playerCount() const {
    return m_engine->playerCount();
}
int ServerCore::cpuCount() const {
    return m_engine->cpuCount();
}

// --- The operator's commands -------------------------------------------------------

void ServerCore::windowCreated() {
    m_operator.windowCreated();
}
void ServerCore::beginListen() {
    m_operator.beginListen();
}
bool ServerCore::startListening() {
    return m_operator.startListening();
}
LevelSettings ServerCore::settingsPreset() {
    // The operator's part knows only the levels and the question count; the review setting lives
    // in this class and is added here.
    LevelSettings preset = m_operator.settingsPreset();
    preset.review = m_review;
    return preset;
}
bool ServerCore::settingsValid(const LevelSettings& settings) const {
    return m_operator.settingsValid(settings);
}
bool ServerCore::applySettings(const LevelSettings& settings) {
    // Refused settings leave m_review as it was. An accepted change takes effect at the next start
    // of a game, when prepareReview reads it.
    if (!m_operator.applySettings(settings))
        return false;
    m_review = settings.review;
    return true;
}
bool ServerCore::settingsCommandAllowed() const {
    return m_operator.settingsCommandAllowed();
}
void ServerCore::settingsChanged() {
    m_operator.settingsChanged();
}
CpuAddResult ServerCore::addCpuPlayer(const CpuChoice& choice) {
    return m_operator.addCpuPlayer(choice);
}
bool ServerCore::addCpuPlayers(const std::vector<CpuChoice>& choices) {
    return m_operator.addCpuPlayers(choices);
}
std::array<std::string, 4> ServerCore::slotNames() const {
    return m_operator.slotNames();
}
void ServerCore::releaseCommand(const std::string& name) {
    m_operator.releaseCommand(name);
}
bool ServerCore::releasePlayer(const std::string& name) {
    return m_operator.releasePlayer(name);
}
void ServerCore::startGame() {
    m_operator.startGame();
}
void ServerCore::forceProgress() {
    m_operator.forceProgress();
}
void ServerCore::ping() {
    m_operator.ping();
}
bool ServerCore::operatorChat(const std::string& operatorName, const std::string& text) {
    return m_chat.operatorChat(operatorName, text);
}
bool ServerCore::endCommand() {
    return m_operator.endCommand();
}
void ServerCore::closeBox() {
    m_operator.closeBox();
}

void ServerCore::prepareReview() {
    std::optional<reviewrace::Reading> given;
    // Takes a reading handed over beforehand and leaves m_raceReview empty, so that it serves one
    // game only, even if review turns out to be off.
    given.swap(m_raceReview);
    m_answers.setReview(m_review);
    if (!m_review) {
        // The empty list clears the questions an earlier review game may have left in the engine.
        m_engine->setReviewItems({});
        return;
    }
    std::vector<std::string> names;
    for (const PlayerSlot& p : m_engine->players()) {
        // CPU players are left out: only the misses of humans are asked again. The names are
        // turned into UTF-8, as readPools expects.
        if (p.occupied && !p.isCpu)
            names.push_back(text::toUtf8(p.name));
    }
    const std::filesystem::path file = answersPath(m_config);
    // A reading already given saves the file access. Otherwise the file is read here, and the
    // start of the game waits for it, up to the limit of kReadWithinMs.
    const reviewrace::Reading reading =
        given ? std::move(*given)
              : reviewrace::readPools(file, {names.begin(), names.end()},
                                      [this] { return m_clock.now(); });
    std::vector<ReviewItem> items;
    if (reading.pools) {
        items = reviewrace::itemsFor(*reading.pools, names, m_engine->startLevel(),
                                     m_engine->endLevel(), m_engine->questionsPerLevel());
    }
    // Called with an empty list too when there are no pools, so that the game is an ordinary one
    // and no old questions remain.
    m_engine->setReviewItems(items);
    // A class says once why its race is an ordinary one.
    if (reading.pools || !given)
        m_log.appendLog(reviewrace::logLine(reading, file, items.size()));
}

// --- Events ------------------------------------------------------------------------

void ServerCore::OnAccept(int /*listenerHandle*/, int newHandle) {
    m_registry.accepted(newHandle);
}
void ServerCore::OnConnect(int handle) {
    m_registry.connected(handle);
}
void ServerCore::OnDataArrival(int handle) {
    m_dispatcher.dispatchMessages(handle);
}
void ServerCore::OnError(int handle, int /*errorCode*/) {
    // A socket error is treated as the loss of the connection, whatever its code.
    m_registry.dropConnection(handle);
}

void ServerCore::onTimer(int id) {
    // The guard timer is the server's own and must not reach the engine; other ids are passed on
    // to it.
    if (id == kGuardTimer) {
        m_registry.closeOverdue();
        return;
    }
    m_engine->onTimer(id);
}

// --- Registry and sending ------------------------------------------------------------

void ServerCore::sendToClients(const std::string& text, int target, bool toChat, bool toGame) {
    m_registry.sendToClients(text, target, toChat, toGame);
}
int ServerCore::findByHandle(int handle, bool quiet) {
    return m_registry.findByHandle(handle, quiet);
}
int ServerCore::findByPlayer(int playerNo) {
    return m_registry.findByPlayer(playerNo);
}
void ServerCore::registerChatWindow(int clientNo, const std::string& payload) {
    m_registry.registerChatWindow(clientNo, payload);
}
void ServerCore::registerGameWindow(int clientNo, const std::string& payload) {
    m_registry.registerGameWindow(clientNo, payload);
}
void ServerCore::dispatchMessages(int handle) {
    m_dispatcher.dispatchMessages(handle);
}
void ServerCore::dropConnection(int handle) {
    m_registry.dropConnection(handle);
}
void ServerCore::writeResults(const std::array<int, 4>& slotOfRank) {
    // No class table is given, so the rows get table 0 and no class ranks.
    m_results.write(slotOfRank, m_answers.game());
}
void ServerCore::writeClassResults(const std::array<int, 4>& slotOfRank,
                                   const std::array<std::optional<int>, 4>& classRankOfSlot) {
    // Uses the same count from 1 as the answers file: table 2 of the hooks is written as 3, and 0
    // stands for a core without a class.
    const int table = m_config.classTable ? m_config.classTable->table + 1 : 0;
    // The places are read from the engine now, not when the game ended, so this has to run before
    // the table's players or scores change.
    m_results.write(slotOfRank, m_answers.game(), ClassTable{table, classRankOfSlot});
}

}  // namespace numora::server
