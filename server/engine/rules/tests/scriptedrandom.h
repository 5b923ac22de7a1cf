#pragma once

#include <cmath>
#include <cstdint>
#include <deque>
#include <stdexcept>

#include "gamerandom.h"

namespace numora::server::testing {

// A random source that hands out the raw outputs a test lines up, so that a
// test can follow the engine's draws one by one. Running dry is a test error.
class ScriptedRandom : public GameRandom {
  public:
    std::uint32_t nextUint32() override {
        if (m_outputs.empty())
            throw std::runtime_error("scripted random ran dry");
        std::uint32_t y = m_outputs.front();
        m_outputs.pop_front();
        return y;
    }

    ScriptedRandom& raw(std::uint32_t y) {
        m_outputs.push_back(y);
        return *this;
    }
    // An output whose uniformHalfOpen() x n truncates to k (0 <= k < n).
    ScriptedRandom& pick(int k, int n) {
        return raw(static_cast<std::uint32_t>(std::ceil(k * (4294967296.0 / n))));
    }
    // An output whose uniformClosed() is about v.
    ScriptedRandom& closed(double v) {
        return raw(static_cast<std::uint32_t>(std::llround(v * 4294967295.0)));
    }
    // The sign draw of a choice: an even or an odd trunc(10000 x uniformClosed).
    ScriptedRandom& plus() { return raw(0); }
    ScriptedRandom& minus() { return raw(429497u); }  // trunc(10000 x y / (2^32 - 1)) = 1

    std::size_t left() const { return m_outputs.size(); }

  private:
    std::deque<std::uint32_t> m_outputs;
};

}  // namespace numora::server::testing
