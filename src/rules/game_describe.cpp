// Spoken descriptions of the lane, the aim and the standing pins, and the
// tempo of the aim beacon. Phrases start in lower case and carry no full stop;
// callers capitalise them or build them into sentences.

#include "rules/game.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Spread of a leave: distance across the lane between its outermost pins.
double spread_of(const PinSet& pins) {
    if (pins.empty()) return 0.0;
    auto [lo, hi] = std::minmax_element(pins.begin(), pins.end(),
                                        [](int a, int b) { return PIN_POSITIONS[a] < PIN_POSITIONS[b]; });
    return PIN_POSITIONS[*hi] - PIN_POSITIONS[*lo];
}

// Where a leave stands across the lane, by the middle of its pins (pin
// spacings from the centre line): below CENTRE_SIDE it is in the centre,
// below SLIGHT_SIDE a little to one side, from FAR_SIDE on far to one side.
constexpr double CENTRE_SIDE = 0.25;
constexpr double SLIGHT_SIDE = 0.75;
constexpr double FAR_SIDE = 1.25;

constexpr double WIDE_SPREAD = 1.8;    // from here on a leave is "muy separados"
constexpr double TIGHT_SPREAD = 0.6;   // up to here a leave is "juntos"
constexpr double BEACON_SLOWEST_MS = 650.0;
constexpr double BEACON_FASTEST_MS = 320.0;
constexpr double BEACON_MS_PER_SPREAD = 150.0;

}  // namespace

std::string describe_lane(const LaneCondition& condition) {
    if (condition == "seca") return "pista seca, la bola va a enganchar fuerte";
    if (condition == "engrasada") return "pista engrasada, la bola va a ir más derecha de lo normal";
    if (condition == "normal") return "pista en condiciones normales";
    if (condition == "deportiva")
        return "patrón deportivo de torneo: el aceite parejo no deja que la bola corrija con el gancho, así que "
               "cualquier error de puntería se nota el doble";
    if (condition == "rayada")
        return "pista con el aceite desparejo de tanto uso: a veces la bola engancha de golpe y a veces no, es "
               "difícil de predecir";
    return std::string();
}

std::string aim_description(int deg) {
    if (deg == 0) return "recta hacia el blanco";
    return std::to_string(std::abs(deg)) + " grados a la " + (deg > 0 ? "derecha" : "izquierda");
}

std::string describe_standing_pins(const PinSet& standing_pins) {
    if (standing_pins.empty()) return "no queda ningún pin en pie";
    if (standing_pins == FULL_RACK) return "los diez pines en pie";

    std::string list;
    for (int pin : standing_pins) {
        if (!list.empty()) list += ", ";
        list += std::to_string(pin);
    }

    std::string remark;
    auto split = standing_pins.count(1) ? SPLIT_NAMES.end() : SPLIT_NAMES.find(standing_pins);
    const double spread = spread_of(standing_pins);
    if (split != SPLIT_NAMES.end())
        remark = ", " + split->second;
    else if (standing_pins.size() == 1)
        remark.clear();
    else if (spread >= WIDE_SPREAD)
        remark = ", muy separados: va a ser difícil convertirlo";
    else if (spread <= TIGHT_SPREAD)
        remark = ", juntos";

    if (standing_pins.size() == 1) return "queda en pie el pin " + list + remark;
    return "quedan en pie los pines " + list + remark;
}

std::string describe_leave(const PinSet& standing_pins) {
    const std::string pins = describe_standing_pins(standing_pins);
    if (standing_pins.empty() || standing_pins == FULL_RACK) return pins;

    auto [lo, hi] = std::minmax_element(standing_pins.begin(), standing_pins.end(),
                                        [](int a, int b) { return PIN_POSITIONS[a] < PIN_POSITIONS[b]; });
    // A wide leave across the centre has no one side to aim at: its middle
    // may be empty lane.
    if (PIN_POSITIONS[*lo] < 0.0 && PIN_POSITIONS[*hi] > 0.0 && spread_of(standing_pins) >= WIDE_SPREAD)
        return "a los dos lados " + pins;

    const double middle = _target_x(standing_pins);
    const double distance = std::fabs(middle);
    if (distance < CENTRE_SIDE) return "en el centro " + pins;
    const std::string side = middle < 0.0 ? "a la izquierda " : "a la derecha ";
    if (distance < SLIGHT_SIDE) return "un poco " + side + pins;
    if (distance >= FAR_SIDE) return "muy " + side + pins;
    return side + pins;
}

std::string describe_standing_pins(const PinSet& standing_pins, const DifficultyLevel& difficulty) {
    return difficulty.aim_at_leave ? describe_leave(standing_pins) : describe_standing_pins(standing_pins);
}

double beacon_tempo_ms(const PinSet& standing_pins) {
    if (standing_pins.empty() || standing_pins == FULL_RACK) return BEACON_SLOWEST_MS;
    return std::max(BEACON_FASTEST_MS, BEACON_SLOWEST_MS - spread_of(standing_pins) * BEACON_MS_PER_SPREAD);
}
