#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The small interfaces through which the cores act on the world. The programs
// give them real implementations; the tests give them virtual ones.
namespace numora {

// The millisecond clock (a 32-bit counter: take differences modulo 2^32) and a
// sleep of the calling thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::uint32_t now() = 0;
    virtual void sleep(std::uint32_t ms) = 0;
};

// Receives timer events by id.
class TimerEvents {
public:
    virtual ~TimerEvents() = default;
    virtual void onTimer(int id) = 0;
};

// Window timers with numeric ids: a timer fires every intervalMs until it is
// killed; setting an id that runs restarts it with the new interval.
class Timers {
public:
    virtual ~Timers() = default;
    virtual void setEvents(TimerEvents* events) = 0;
    virtual void setTimer(int id, int intervalMs) = 0;
    virtual void killTimer(int id) = 0;
};

// Modal message boxes with fixed texts (CP932). Further socket and timer events
// are handled while one is open.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void info(const std::string& text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool ask(const std::string& text) = 0;
};

// Told when a sound that the program waits for has played to its end.
class SoundEvents {
public:
    virtual ~SoundEvents() = default;
    virtual void onSoundFinished() = 0;
};

// WAV playback. A new sound cuts the one playing; a missing file beeps.
class Sounds {
public:
    virtual ~Sounds() = default;
    virtual void setEvents(SoundEvents* events) = 0;
    // Loads the sounds ahead of their first play. Until then a program that
    // may never play one (its player cancels the connect dialog) pays nothing.
    virtual void prepare() = 0;
    virtual void playAsync(const std::string& path) = 0;
    // Plays the sound and returns at once; onSoundFinished follows when it has
    // played to its end. The wait lasts the sound's length even where nothing
    // can be heard, so the game keeps the same pace on every machine.
    virtual void playToEnd(const std::string& path) = 0;
};

// Starting other programs without waiting, and opening documents.
class Processes {
public:
    virtual ~Processes() = default;
    virtual bool startDetached(const std::string& program,
                               const std::vector<std::string>& arguments = {}) = 0;
    virtual bool openDocument(const std::string& path) = 0;
};

// A view that shows texts and states by control id. Texts are CP932; the view
// converts them and shows them as plain text.
class ControlView {
public:
    virtual ~ControlView() = default;
    virtual void setEnabled(int id, bool enabled) = 0;
    virtual void setText(int id, const std::string& text) = 0;
    virtual std::string text(int id) = 0;
    virtual void setChecked(int id, bool checked) = 0;
    virtual bool isChecked(int id) = 0;
};

// A view without a screen: keeps every state and text it is given, for the
// headless server and for tests.
class MemoryControlView : public ControlView {
public:
    void setEnabled(int id, bool enabled) override { m_enabled[id] = enabled; }
    void setText(int id, const std::string& text) override { m_text[id] = text; }
    std::string text(int id) override { return m_text[id]; }
    void setChecked(int id, bool checked) override { m_checked[id] = checked; }
    bool isChecked(int id) override { return m_checked[id]; }

    bool enabled(int id) const {
        auto it = m_enabled.find(id);
        return it != m_enabled.end() && it->second;
    }
    bool hasEnabledState(int id) const { return m_enabled.count(id) != 0; }

private:
    std::map<int, bool> m_enabled;
    std::map<int, std::string> m_text;
    std::map<int, bool> m_checked;
};

}  // namespace numora
