/*
 * Passes sound requests on to an object made by a library that is loaded at the first prepare() or
 * play, and beeps when there is none. A timer then stands in for the end of playback, so
 * onSoundFinished() still arrives.
 */
#include "lazysounds.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "wavlength.h"

namespace numora::client {

namespace {
using MakeSounds = Sounds* (*)(const char* baseFolderUtf8);
}  // namespace

LazySounds::LazySounds(QString baseFolder, QStringList moduleFolders, QObject* parent)
    : QObject(parent), m_base(std::move(baseFolder)), m_folders(std::move(moduleFolders)) {
    m_toEnd.setSingleShot(true);
    m_toEnd.setTimerType(Qt::PreciseTimer);
    // m_events is read when the timer fires, so a receiver set or cleared during the wait counts.
    connect(&m_toEnd, &QTimer::timeout, this, [this] {
        if (m_events)
            m_events->onSoundFinished();
    });
}

LazySounds::~LazySounds() {
    // The module's object goes before the module could.
    m_real.reset();
}

void LazySounds::setEvents(SoundEvents* events) {
    m_events = events;
    if (m_real)
        m_real->setEvents(events);
}

void LazySounds::prepare() {
    // Once: the module, when found, loads every sound now.
    if (m_tried)
        return;
    // Set before the search, so a failed one is not repeated at every play.
    m_tried = true;
    for (const QString& folder : m_folders) {
        const QString file = QDir(folder).filePath(QString::fromLatin1(kModuleName));
        if (!QFileInfo::exists(file))
            continue;
        m_library.setFileName(file);
        const auto make = reinterpret_cast<MakeSounds>(m_library.resolve("numora_make_sounds"));
        if (!make)
            continue;
        // The UTF-8 buffer lives only until make returns; m_real owns the result.
        m_real.reset(make(m_base.toUtf8().constData()));
        break;
    }
    if (!m_real)
        return;
    // Hands on a receiver set before the module was loaded.
    m_real->setEvents(m_events);
    m_real->prepare();
}

void LazySounds::playAsync(const std::string& path) {
    prepare();
    if (m_real)
        m_real->playAsync(path);
    else
        QApplication::beep();
}

void LazySounds::playToEnd(const std::string& path) {
    prepare();
    if (m_real) {
        m_real->playToEnd(path);
        return;
    }
    QApplication::beep();
    const QString file = QDir(m_base).filePath(QString::fromStdString(path));
    const int length = wavDurationMs(file);  // 0 for a missing file too
    // A call during the wait restarts the timer, so both calls end in one onSoundFinished().
    m_toEnd.start(length > 0 ? length : kBeepMs);
}

}  // namespace numora::client
