#include "qtsounds.h"

#include <QApplication>
#include <QDir>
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
    m_toEnd.setSingleShot(true);
    m_toEnd.setTimerType(Qt::PreciseTimer);
    connect(&m_toEnd, &QTimer::timeout, this, [this] {
        if (m_events)
            m_events->onSoundFinished();
    });
}

void QtSounds::prepare() {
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

void QtSounds::playToEnd(const std::string& path) {
    m_current = takeOver(path);
    m_toEnd.start(m_current ? wavDurationMs(m_current->source().toLocalFile()) : kBeepMs);
    if (m_current)
        m_current->play();
}

}  // namespace numora::client
