#pragma once
// The one source of randomness of the program. Every consumer (roll physics,
// lane draw, line pools, footstep noise, ids) takes a RandomSource& from its
// caller, so a game can be replayed from a seed and a test can script draws.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

class RandomSource {
public:
    virtual ~RandomSource() = default;

    // Uniform real in [0, 1).
    virtual double random() = 0;

    // Uniform real in [a, b). Subclasses that script draws override it.
    virtual double uniform(double a, double b) { return a + (b - a) * random(); }

    // Uniform index in [0, n); n must be at least 1.
    virtual std::size_t choice_index(std::size_t n);

    // Index i with probability weights[i] / sum(weights); weights non-negative
    // with a positive sum.
    virtual std::size_t weighted_index(std::span<const double> weights);

    template <class T>
    const T& choice(const std::vector<T>& items) {
        if (items.empty()) throw std::invalid_argument("choice from an empty list");
        return items[choice_index(items.size())];
    }
};

// Mersenne-Twister source; the same seed gives the same sequence of draws.
class SeededRandom final : public RandomSource {
public:
    explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
    // Seeded from the operating system's entropy.
    static SeededRandom from_entropy();

    double random() override;

private:
    std::mt19937_64 engine_;
};

// A source whose draws are written in advance, for tests. Every call takes the
// next scripted value as its result: random() and uniform() return it as is
// (uniform() does not rescale it), choice_index() and weighted_index() take it
// as the index. When the script runs out, draws come from a fixed-seed
// generator so long flows stay deterministic; `remaining()` lets a test check
// that the script was consumed exactly.
class ScriptedRandom final : public RandomSource {
public:
    ScriptedRandom() = default;
    explicit ScriptedRandom(std::vector<double> script) : script_(script.begin(), script.end()) {}

    void push(double value) { script_.push_back(value); }
    void push(std::initializer_list<double> values) { script_.insert(script_.end(), values); }
    std::size_t remaining() const { return script_.size(); }
    std::size_t draws() const { return draws_; }

    double random() override;
    double uniform(double a, double b) override;
    std::size_t choice_index(std::size_t n) override;
    std::size_t weighted_index(std::span<const double> weights) override;

private:
    bool next(double& out);
    std::deque<double> script_;
    std::size_t draws_ = 0;
    SeededRandom fallback_{0x5EED};
};
