/*
 * Puts a SpectatorService behind the calls the server makes, and tells the log how opening the
 * screen went. start() hands the service the address viewers are to type, asks it to listen and
 * keeps the port it got; stop() clears that port. setRecords() belongs before start(), because the
 * web side takes its copy of the paths when it starts.
 */
#include "spectatorfeed.h"

#include "numora/text.h"

namespace numora::server::web {

SpectatorFeed::SpectatorFeed(WebLimits limits) : m_service(limits) {}

std::optional<int> SpectatorFeed::defaultPort(int gamePort) {
    // 65535 is refused because no port follows it; 50000 gives 50001.
    if (gamePort < 1 || gamePort >= 65535)
        return std::nullopt;
    return gamePort + 1;
}

void SpectatorFeed::setRecords(const std::filesystem::path& results,
                               const std::filesystem::path& answers) {
    // Absolute now: the pages are read later, from another thread.
    std::error_code error;
    records::Paths files{std::filesystem::absolute(results, error),
                         std::filesystem::absolute(answers, error)};
    m_service.setRecords(std::move(files));
}

bool SpectatorFeed::start(int webPort, int gamePort, ServerLog& log) {
    if (m_service.running())
        return true;
    const QString host = hostAddress();
    m_service.setAddress(host.toStdString(), gamePort);
    QString why;
    // 0 means failure. A port out of range never reaches the service and leaves why empty.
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
    const QString line = QStringLiteral("観戦画面: http://%1:%2/").arg(host).arg(listened);
    log.appendLog(text::toCp932(line.toStdString()).value_or(std::string()));
    return true;
}

void SpectatorFeed::stop() {
    m_service.stop();
    m_port = 0;
}

}  // namespace numora::server::web
