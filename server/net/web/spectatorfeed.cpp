/*
 * Turns game messages into the spectators' page. hear() gives each message to the state, and a
 * change the state reports goes out through publish() as a whole snapshot. The state also takes
 * messages while the service is stopped, when publish() returns at once, so the first view start()
 * sends holds what came before. A single-shot timer calls publish() again when a held-back part of
 * the question is due.
 */
#include "spectatorfeed.h"

#include "numora/text.h"

namespace numora::server::web {

SpectatorFeed::SpectatorFeed(Clock& clock, WebLimits limits)
    : m_state(clock), m_service(limits) {
    m_reveal.setSingleShot(true);
    QObject::connect(&m_reveal, &QTimer::timeout, [this] { publish(); });
}

void SpectatorFeed::publish() {
    if (!m_service.running())
        return;
    m_service.publish(m_state.snapshot());
    // Each publish() may restart the timer, so the latest snapshot sets the moment.
    if (const auto reveal = m_state.revealIn(); reveal && m_state.question().startedAt)
        m_reveal.start(static_cast<int>(*reveal));
}

std::optional<int> SpectatorFeed::defaultPort(int gamePort) {
    // 65535 has no port after it; 12020 gives 12021.
    if (gamePort < 1 || gamePort >= 65535)
        return std::nullopt;
    return gamePort + 1;
}

bool SpectatorFeed::start(int webPort, int gamePort, ServerLog& log) {
    if (m_service.running())
        return true;
    const QString host = hostAddress();
    m_state.setAddress(host.toStdString(), gamePort);
    QString why;
    // An out-of-range port never reaches the service, so why stays empty.
    const quint16 listened =
        webPort < 0 || webPort > 65535 ? 0 : m_service.start(static_cast<quint16>(webPort), &why);
    if (listened == 0) {
        if (why.isEmpty())
            why = QStringLiteral("no such port");
        const QString line = QStringLiteral("観戦画面を開けません（ポート%1: %2）。ゲームはそのまま続けられます。")
                                 .arg(webPort)
                                 .arg(why);
        log.appendLog(text::toCp932(line.toStdString()).value_or(std::string()));
        return false;
    }
    m_port = listened;
    publish();
    const QString line = QStringLiteral("観戦画面: http://%1:%2/").arg(host).arg(listened);
    log.appendLog(text::toCp932(line.toStdString()).value_or(std::string()));
    return true;
}

void SpectatorFeed::stop() {
    m_service.stop();
    m_port = 0;
}

void SpectatorFeed::hear(const std::string& code, const std::string& payload, bool toGameWindows,
                         bool toChatWindows) {
    if (m_state.onMessage(code, payload, toGameWindows, toChatWindows))
        publish();
}

}  // namespace numora::server::web
