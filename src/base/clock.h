#pragma once
// Monotonic time seam: the throw and the calibration read positions from the
// clock at the moment of a tick or tap, never by counting timer firings.

#include <chrono>

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Seconds since an arbitrary fixed origin; never goes backwards.
    virtual double now() const = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
};
