#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <map>

#include "numora/platform.h"

class QSoundEffect;

namespace numora::client {

// Sounds on QSoundEffect, with paths relative to the base folder. A new sound
// cuts the one playing; a missing file beeps. A sound played to its end is
// reported finished after the length its file gives, whether or not a device
// plays it, so the wait is the same on a silent machine.
class QtSounds : public QObject, public Sounds {
    Q_OBJECT
  public:
    // Where a file is missing, the beep stands in for this long.
    static constexpr int kBeepMs = 300;

    explicit QtSounds(QString baseFolder, QObject* parent = nullptr);
    void setEvents(SoundEvents* events) override { m_events = events; }
    void prepare() override;
    void playAsync(const std::string& path) override;
    void playToEnd(const std::string& path) override;

  private:
    QSoundEffect* effect(const QString& file);
    // Stops what plays and finds the sound of the file; a missing file beeps
    // and gives nothing.
    QSoundEffect* takeOver(const std::string& path);

    QString m_base;
    std::map<QString, QSoundEffect*> m_effects;
    QSoundEffect* m_current = nullptr;
    SoundEvents* m_events = nullptr;
    QTimer m_toEnd;
};

}  // namespace numora::client
