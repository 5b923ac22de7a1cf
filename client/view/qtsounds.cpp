#include "qtsounds.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include "wavlength.h"

namespace numora::client {

namespace {

QtMessageHandler passOn = nullptr;
bool toldNoDevice = false;

// Qt Multimedia says "No audio device detected" for every sound it loads, a
// dozen times at each start on a machine without sound; once says it.
void sayNoDeviceOnce(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message == QLatin1String("No audio device detected")) {
        if (toldNoDevice)
            return;
        toldNoDevice = true;
    }
    if (passOn)
        passOn(type, context, message);
}

}  // namespace

QtSounds::QtSounds(QString baseFolder, QObject* parent)
    : QObject(parent), m_base(std::move(baseFolder)) {
    // The module stays loaded once it is (see LazySounds), so the handler may live here.
    if (QtMessageHandler previous = qInstallMessageHandler(sayNoDeviceOnce);
        previous != sayNoDeviceOnce)
        passOn = previous;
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

// The entry point of the sound module (see lazysounds.h).
extern "C" Q_DECL_EXPORT numora::Sounds* numora_make_sounds(const char* baseFolderUtf8) {
    return new numora::client::QtSounds(QString::fromUtf8(baseFolderUtf8));
}
