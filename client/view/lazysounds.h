#pragma once

#include <QLibrary>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "numora/platform.h"
#include "qtsounds.h"

namespace numora::client {

// The client's sounds, played by the sound module (numora_sounds.so, QtSounds
// on Qt Multimedia) that is loaded when the player connects: Qt Multimedia and
// the audio libraries behind it would cost the client's start megabytes before
// any sound is needed. Without the module every sound is the system beep, and a
// sound played to its end still lasts the length its file gives.
class LazySounds : public QObject, public Sounds {
    Q_OBJECT
  public:
    static constexpr const char* kModuleName = "numora_sounds.so";
    // A missing file's stand-in lasts as long as the module's does.
    static constexpr int kBeepMs = QtSounds::kBeepMs;

    // baseFolder: where snd/ is; moduleFolders: where to look for the module, in order.
    LazySounds(QString baseFolder, QStringList moduleFolders, QObject* parent = nullptr);
    ~LazySounds() override;

    void setEvents(SoundEvents* events) override;
    void prepare() override;
    void playAsync(const std::string& path) override;
    void playToEnd(const std::string& path) override;

    // Whether the module was found and gave its sounds.
    bool hasModule() const { return m_real != nullptr; }

  private:
    QString m_base;
    QStringList m_folders;
    QLibrary m_library;
    std::unique_ptr<Sounds> m_real;
    bool m_tried = false;
    SoundEvents* m_events = nullptr;
    QTimer m_toEnd;
};

}  // namespace numora::client
