#include "qtsounds.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

namespace numora::client {

namespace {

// The playing time of a PCM WAV file, from its header; 0 when unknown.
int wavDurationMs(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray header = f.read(64);
    if (header.size() < 44 || !header.startsWith("RIFF"))
        return 0;
    const auto byteRate = qFromLittleEndian<quint32>(header.constData() + 28);
    if (byteRate == 0)
        return 0;
    return static_cast<int>((f.size() - 44) * 1000 / byteRate);
}

}  // namespace

QtSounds::QtSounds(QString baseFolder, QObject* parent)
    : QObject(parent), m_base(std::move(baseFolder)) {
    // Load every sound now, so the first play of each is not late.
    const QDir snd(QDir(m_base).filePath(QStringLiteral("snd")));
    for (const QString& name :
         snd.entryList({QStringLiteral("*.wav"), QStringLiteral("*.WAV")}, QDir::Files)) {
        effect(snd.filePath(name));
    }
}

QSoundEffect* QtSounds::effect(const QString& file) {
    QSoundEffect*& e = m_effects[file];
    if (!e) {
        e = new QSoundEffect(this);
        e->setSource(QUrl::fromLocalFile(file));
    }
    return e;
}

QSoundEffect* QtSounds::takeOver(const std::string& path) {
    const QString file = QDir(m_base).filePath(QString::fromStdString(path));
    if (m_current)
        m_current->stop();
    m_current = nullptr;
    if (!QFileInfo::exists(file)) {
        QApplication::beep();
        return nullptr;
    }
    return effect(file);
}

void QtSounds::playAsync(const std::string& path) {
    m_current = takeOver(path);
    if (m_current)
        m_current->play();
}

void QtSounds::playSync(const std::string& path) {
    QSoundEffect* e = takeOver(path);
    if (!e)
        return;
    QEventLoop loop;
    connect(e, &QSoundEffect::playingChanged, &loop, [&] {
        if (!e->isPlaying())
            loop.quit();
    });
    connect(e, &QSoundEffect::statusChanged, &loop, [&] {
        if (e->status() == QSoundEffect::Error)
            loop.quit();
    });
    // Bounded by the file's length, so a silent machine does not hang here.
    QTimer::singleShot(wavDurationMs(e->source().toLocalFile()) + 300, &loop, &QEventLoop::quit);
    e->play();
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    e->stop();
}

}  // namespace numora::client
