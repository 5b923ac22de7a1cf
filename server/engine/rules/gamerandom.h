#pragma once

#include <cstdint>
#include <random>

namespace numora::server {

// The engine's one random source: the 32-bit Mersenne Twister MT19937 with the
// standard initialisation and tempering. Every random decision of a game draws
// from it in the order the steps run, so a fixed seed replays a whole game.
// A generator used before it was seeded behaves as if seeded with 5489.
//
// nextUint32() is virtual so that a test can script single draws; the two
// uniform draws are always derived from it.
class GameRandom {
  public:
    static constexpr std::uint32_t kDefaultSeed = 5489u;

    GameRandom() = default;
    explicit GameRandom(std::uint32_t seed) { this->seed(seed); }
    virtual ~GameRandom() = default;

    void seed(std::uint32_t seed) { m_engine.seed(seed); }

    // The next raw 32-bit output.
    virtual std::uint32_t nextUint32() { return static_cast<std::uint32_t>(m_engine()); }

    // y / 4294967296: a value in [0, 1).
    double uniformHalfOpen() { return nextUint32() / 4294967296.0; }
    // y / 4294967295: a value in [0, 1].
    double uniformClosed() { return nextUint32() / 4294967295.0; }

  private:
    std::mt19937 m_engine{kDefaultSeed};
};

}  // namespace numora::server
