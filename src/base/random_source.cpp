/*
 * Supplies the index draws that RandomSource builds on random(), a Mersenne-Twister double in [0,
 * 1), and the scripted source that serves queued values before a fixed-seed generator. Each
 * ScriptedRandom draw goes through next(), which counts it even when the script is empty, so
 * draws() counts every call, scripted or not.
 */
#include "base/random_source.h"

#include <cmath>
#include <numeric>

std::size_t RandomSource::choice_index(std::size_t n) {
    if (n == 0) throw std::invalid_argument("choice from an empty list");
    // Truncation maps [0, 1) evenly onto [0, n): with n = 4, a draw of 0.74 gives 2.
    auto i = static_cast<std::size_t>(random() * static_cast<double>(n));
    return i < n ? i : n - 1;  // guards a random() that rounds up to 1.0
}

std::size_t RandomSource::weighted_index(std::span<const double> weights) {
    double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    if (weights.empty() || !(total > 0.0)) throw std::invalid_argument("weights need a positive sum");
    // The index is the first whose running sum exceeds r: weights {1, 0, 3}, total 4, draw 0.3
    // gives r = 1.2, past 1 and 1, below 4, so index 2; a zero weight never takes a draw.
    double r = random() * total;
    double running = 0.0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        running += weights[i];
        if (r < running) return i;
    }
    // Rounding can leave r at the very top: the last entry with weight takes it.
    for (std::size_t i = weights.size(); i-- > 0;)
        if (weights[i] > 0.0) return i;
    return weights.size() - 1;
}

SeededRandom SeededRandom::from_entropy() {
    std::random_device device;
    std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    return SeededRandom(seed);
}

double SeededRandom::random() {
    // 53 random bits mapped onto [0, 1).
    return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

bool ScriptedRandom::next(double& out) {
    ++draws_;
    if (script_.empty()) return false;
    out = script_.front();
    script_.pop_front();
    return true;
}

double ScriptedRandom::random() {
    double v;
    return next(v) ? v : fallback_.random();
}

double ScriptedRandom::uniform(double a, double b) {
    double v;
    return next(v) ? v : fallback_.uniform(a, b);
}

std::size_t ScriptedRandom::choice_index(std::size_t n) {
    double v;
    if (!next(v)) return fallback_.choice_index(n);
    // The scripted value is an index, not a fraction: 2.9 picks index 2.
    auto i = static_cast<std::size_t>(v);
    if (i >= n) throw std::out_of_range("scripted choice index out of range");
    return i;
}

std::size_t ScriptedRandom::weighted_index(std::span<const double> weights) {
    double v;
    if (!next(v)) return fallback_.weighted_index(weights);
    auto i = static_cast<std::size_t>(v);
    if (i >= weights.size()) throw std::out_of_range("scripted weighted index out of range");
    return i;
}
