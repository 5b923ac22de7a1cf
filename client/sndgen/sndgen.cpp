// Writes the game window's sound effects as 16-bit mono WAV files into the
// folder given as the first argument. Every sound is synthesized here.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

using Samples = std::vector<double>;

Samples silence(double seconds) {
    return Samples(static_cast<std::size_t>(seconds * kRate), 0.0);
}

// A tone whose partials decay exponentially: bells, chimes and plucks.
Samples tone(double freq, double seconds, double decay, const std::vector<double>& partials,
             double attack = 0.004) {
    Samples out = silence(seconds);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double v = 0;
        for (std::size_t p = 0; p < partials.size(); ++p) {
            v += partials[p] * std::sin(2 * kPi * freq * static_cast<double>(p + 1) * t);
        }
        const double env = std::min(1.0, t / attack) * std::exp(-decay * t);
        out[i] = v * env;
    }
    return out;
}

// A pitch sweep from f0 to f1 with a soft square-ish timbre.
Samples sweep(double f0, double f1, double seconds, double decay) {
    Samples out = silence(seconds);
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double f = f0 + (f1 - f0) * t / seconds;
        phase += 2 * kPi * f / kRate;
        const double v = std::sin(phase) + 0.3 * std::sin(3 * phase) + 0.15 * std::sin(5 * phase);
        const double env =
            std::min(1.0, t / 0.01) * std::exp(-decay * t) * std::min(1.0, (seconds - t) / 0.03);
        out[i] = v * env;
    }
    return out;
}

Samples noiseBurst(double seconds, double decay, double lowpass, unsigned seed) {
    Samples out = silence(seconds);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    double state = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        state += lowpass * (uniform(random) - state);
        out[i] = state * std::exp(-decay * t);
    }
    return out;
}

// Adds b into a, starting at the given second.
void mix(Samples& a, const Samples& b, double at, double gain = 1.0) {
    const auto start = static_cast<std::size_t>(at * kRate);
    if (a.size() < start + b.size())
        a.resize(start + b.size(), 0.0);
    for (std::size_t i = 0; i < b.size(); ++i)
        a[start + i] += gain * b[i];
}

void write(const std::string& path, Samples samples, double volume) {
    double peak = 1e-9;
    for (double s : samples)
        peak = std::max(peak, std::abs(s));
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(std::lround(samples[i] / peak * volume * 32767.0));
    }
    const auto dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(dataBytes);
    out.write(reinterpret_cast<const char*>(pcm.data()), dataBytes);
    if (!out) {
        std::fprintf(stderr, "sndgen: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

double note(int semitonesFromA4) {
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sndgen <folder>\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto file = [&](const char* name) { return dir + "/" + name; };
    const std::vector<double> bell = {1.0, 0.0, 0.45, 0.0, 0.2, 0.0, 0.08};
    const std::vector<double> soft = {1.0, 0.25, 0.1};

    // Before an ordinary question: one clear bell.
    write(file("bell00.wav"), tone(note(12), 0.9, 4.0, bell), 0.7);

    // Before a roulette question: two quick high beeps.
    Samples beeps;
    mix(beeps, tone(1200, 0.12, 6.0, {1.0, 0.3}, 0.003), 0.0);
    mix(beeps, tone(1200, 0.12, 6.0, {1.0, 0.3}, 0.003), 0.17);
    write(file("beep12.wav"), beeps, 0.6);

    // The question appears: a short percussive hit.
    Samples hit = tone(note(-12), 0.3, 14.0, {1.0, 0.5, 0.25});
    mix(hit, noiseBurst(0.08, 40.0, 0.5, 7), 0.0, 0.6);
    mix(hit, tone(note(19), 0.2, 18.0, soft), 0.0, 0.5);
    write(file("ohit01.wav"), hit, 0.8);

    // Every countdown tick.
    Samples tick = tone(2400, 0.05, 90.0, {1.0, 0.2}, 0.0005);
    mix(tick, noiseBurst(0.01, 300.0, 0.9, 3), 0.0, 0.4);
    write(file("clock01.wav"), tick, 0.5);

    // Own answer or stop, and another player's stop.
    Samples click = tone(1500, 0.05, 110.0, {1.0, 0.4}, 0.0005);
    mix(click, noiseBurst(0.015, 250.0, 0.8, 4), 0.0, 0.5);
    write(file("click04.wav"), click, 0.7);

    // Another player has answered: a softer, lower click.
    write(file("click07.wav"), tone(900, 0.07, 70.0, soft, 0.001), 0.5);

    // Correct: a rising major chime.
    Samples good;
    mix(good, tone(note(15), 0.5, 6.0, bell), 0.0);
    mix(good, tone(note(19), 0.5, 6.0, bell), 0.09);
    mix(good, tone(note(22), 0.7, 5.0, bell), 0.18);
    write(file("good2.wav"), good, 0.7);

    // Farthest choice or time-out: a dull low blast.
    Samples bom = noiseBurst(0.7, 6.0, 0.08, 11);
    mix(bom, sweep(110, 45, 0.6, 5.0), 0.0, 0.8);
    write(file("bom17_a.wav"), bom, 0.8);

    // Wrong: a short descending buzzer.
    write(file("ng.wav"), sweep(330, 220, 0.45, 3.0), 0.55);

    // Own roulette starts: a rising "puu".
    write(file("puu51.wav"), sweep(380, 760, 0.5, 1.5), 0.5);

    // Waiting for readiness: a two-note bell.
    Samples ding;
    mix(ding, tone(note(19), 0.7, 4.5, bell), 0.0);
    mix(ding, tone(note(15), 0.9, 4.0, bell), 0.25);
    write(file("bell02.wav"), ding, 0.7);

    // End of the game: a short brass-like fanfare.
    const std::vector<double> brass = {1.0, 0.7, 0.5, 0.35, 0.2, 0.12};
    struct Note {
        int pitch;
        double at;
        double length;
    };
    const Note fanfare[] = {{3, 0.00, 0.16},  {3, 0.18, 0.16}, {3, 0.36, 0.16},  {7, 0.54, 0.45},
                            {-2, 1.02, 0.45}, {3, 1.50, 0.20}, {10, 1.72, 0.20}, {15, 1.94, 1.00}};
    Samples fan;
    for (const Note& n : fanfare) {
        Samples part = tone(note(n.pitch), n.length + 0.15, 2.5, brass, 0.02);
        const std::size_t fadeFrom = static_cast<std::size_t>(n.length * kRate);
        for (std::size_t i = fadeFrom; i < part.size(); ++i) {
            part[i] *= std::exp(-30.0 * static_cast<double>(i - fadeFrom) / kRate);
        }
        mix(fan, part, n.at);
        mix(fan, tone(note(n.pitch - 12), n.length + 0.15, 3.0, soft, 0.02), n.at, 0.4);
    }
    write(file("FAN2.WAV"), fan, 0.75);
    return 0;
}
