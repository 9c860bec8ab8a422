#include "play/calibration.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "play/frontend_text.h"
#include "records/settings.h"
#include "rules/game.h"
#include "sound/cues.h"

namespace {

constexpr int CALIBRATION_ATTEMPTS = 5;
// Largest correction kept, in seconds either way: a few wild taps must not
// throw every later release off by more than about half a swing.
constexpr double CALIBRATION_BIAS_LIMIT = 0.35;
// Below this many milliseconds the result is worded as "nothing to adjust";
// the bias is saved and used all the same.
constexpr long long CALIBRATION_QUIET_MS = 15;

// Seconds of one full swing of the calibration tick: the first style's, so
// the tick sounds exactly like the default throw's.
double calibration_period() { return BALL_STYLES.at(0).period; }
// The tick is back at the centre for the first time after half a swing.
double calibration_target_t() { return calibration_period() / 2.0; }

}  // namespace

void Calibration::key_down(Key key) {
    if (phase_ == Phase::calibration_complete) {
        ctx.host.show_menu(true);
        return;
    }
    if (key == Key::escape) cancel();
    else if (key == Key::space) {
        if (running_) tap();
        else start_attempt();
    } else if (key == Key::h) {
        ctx.speak(help_text());
    }
}

std::string Calibration::help_text() const {
    if (phase_ == Phase::calibration_complete) return "Calibración terminada. Pulsa cualquier tecla para volver al menú.";
    return "Calibración: pulsa espacio para empezar un intento, y cuando el tictac vuelva al centro por primera vez "
           "pulsa espacio otra vez. Son " +
           std::to_string(CALIBRATION_ATTEMPTS) +
           " intentos. Escape saltea la calibración y vuelve al menú. H o F1 repiten esta ayuda.";
}

void Calibration::cancel_timer() {
    if (timer_ != Scheduler::kNoTask) {
        ctx.scheduler().cancel(timer_);
        timer_ = Scheduler::kNoTask;
    }
}

void Calibration::start(bool first_start) {
    take_over();
    ctx.audio().stop_ambience();
    ctx.audio().stop_menu_music();
    cancel_timer();
    phase_ = Phase::calibrating;
    attempt_ = 0;
    samples_.clear();
    running_ = false;
    ctx.host.show_lane_board();
    const std::string intro = first_start ? "Antes de empezar, " : "";
    const std::string skip =
        first_start ? " O pulsa Escape para saltear la calibración y jugar sin ajustar." : "";
    ctx.speak(intro +
              "vamos a calibrar la sincronización de tu lanzamiento a tu tiempo de reacción. Vas a escuchar un "
              "tictac que se mueve de lado a lado, igual que en el juego: déjalo salir hacia un lado y pulsa "
              "espacio justo cuando vuelva al centro por primera vez. Lo repetimos " +
              std::to_string(CALIBRATION_ATTEMPTS) + " veces. Pulsa espacio para empezar el primer intento." +
              skip + " Puedes recalibrar cuando quieras desde el menú.");
}

void Calibration::cancel() {
    cancel_timer();
    running_ = false;
    samples_.clear();
    ctx.speak_leaving("Calibración salteada. Puedes hacerla más tarde desde el menú.", true);
    ctx.host.show_menu(true);
}

void Calibration::start_attempt() {
    if (!calibrating() || running_) return;
    running_ = true;
    attempt_start_ = ctx.now();
    tick();
}

void Calibration::tick() {
    timer_ = Scheduler::kNoTask;
    if (!calibrating() || !running_) return;
    const double position = std::sin(2.0 * std::numbers::pi * (ctx.now() - attempt_start_) / calibration_period());
    play_timing_tick(ctx.audio(), position);
    timer_ = ctx.scheduler().call_later(110, [this] { tick(); });
}

void Calibration::tap() {
    if (!calibrating() || !running_) return;
    cancel_timer();
    const double t = ctx.now() - attempt_start_;
    running_ = false;
    samples_.push_back(t - calibration_target_t());
    ++attempt_;
    ctx.host.show_lane_board();
    if (attempt_ >= CALIBRATION_ATTEMPTS) {
        finish();
        return;
    }
    ctx.speak("Intento " + std::to_string(attempt_) + " de " + std::to_string(CALIBRATION_ATTEMPTS) +
              " registrado. Pulsa espacio para el siguiente.");
}

void Calibration::finish() {
    const double mean = samples_.empty() ? 0.0
                                         : std::accumulate(samples_.begin(), samples_.end(), 0.0) /
                                               static_cast<double>(samples_.size());
    const double bias = std::clamp(mean, -CALIBRATION_BIAS_LIMIT, CALIBRATION_BIAS_LIMIT);
    save_timing_bias(bias, ctx.records);
    save_timing_calibrated(true, ctx.records);
    ctx.settings.timing_bias = bias;
    const long long ms = round_half_even(std::abs(bias) * 1000.0);
    std::string adjustment;
    if (ms < CALIBRATION_QUIET_MS) {
        adjustment = "no hacía falta ajustar nada, tu sincronización ya está muy centrada";
    } else {
        adjustment = "sueltas en promedio " + std::to_string(ms) + " milisegundos " +
                     (bias > 0 ? "un poco tarde" : "un poco temprano") +
                     ", así que de ahora en más el juego lo compensa";
    }
    phase_ = Phase::calibration_complete;
    ctx.host.show_lane_board();
    ctx.speak("Calibración terminada: " + adjustment + ". Pulsa cualquier tecla para volver al menú.");
}
