#pragma once

#include <string>

#include "numora/racechart.h"
#include "numora/wire.h"

namespace numora::server {

// Hears what every game window hears: each message the server sends to all of
// them at once, unescaped, code first ("PI0 ken"), before it goes out. It is
// told nothing else, and sends nothing.
class GameWindowListener {
  public:
    virtual ~GameWindowListener() = default;
    virtual void heard(const std::string& message) = 0;
};

// The race so far, as every game window has been told it.
class RaceListener : public GameWindowListener {
  public:
    void heard(const std::string& message) override;
    const race::RaceRecorder& race() const { return m_race; }

  private:
    race::RaceRecorder m_race;
    wire::WireMessage m_heard;
};

}  // namespace numora::server
