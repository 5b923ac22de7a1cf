#pragma once

#include <QObject>
#include <QString>
#include <map>

#include "numora/platform.h"

class QSoundEffect;

namespace numora::client {

// Sounds on QSoundEffect, with paths relative to the base folder. An
// asynchronous sound cuts the one playing; a synchronous one plays to its end
// while the window takes no input and no socket events. A missing file beeps.
class QtSounds : public QObject, public Sounds {
    Q_OBJECT
  public:
    explicit QtSounds(QString baseFolder, QObject* parent = nullptr);
    void playAsync(const std::string& path) override;
    void playSync(const std::string& path) override;

  private:
    QSoundEffect* effect(const QString& file);
    // Stops what plays and finds the sound of the file; a missing file beeps
    // and gives nothing.
    QSoundEffect* takeOver(const std::string& path);

    QString m_base;
    std::map<QString, QSoundEffect*> m_effects;
    QSoundEffect* m_current = nullptr;
};

}  // namespace numora::client
