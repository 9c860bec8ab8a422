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
    return "Calibración: " + press_words() +
           " para empezar un intento, y cuando el tictac vuelva al centro por primera vez " +
           std::string(ctx.services.touch_controls ? "pulsa otra vez" : "pulsa espacio otra vez") + ". Son " +
           std::to_string(CALIBRATION_ATTEMPTS) +
           " intentos. Escape saltea la calibración y vuelve al menú. H o F1 repiten esta ayuda.";
}

std::string Calibration::press_words(bool sentence_start) const {
    std::string words = ctx.services.touch_controls ? "pulsa espacio o el botón Lanzar" : "pulsa espacio";
    if (sentence_start) words[0] = 'P';
    return words;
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
    for (auto& samples : samples_) samples.clear();
    running_ = false;
    ctx.host.show_lane_board();
    const std::string intro = first_start ? "Antes de empezar, " : "";
    const std::string skip =
        first_start ? " O pulsa Escape para saltear la calibración y jugar sin ajustar." : "";
    // Where the player may tap by touch too, each way is calibrated apart:
    // the run learns the one the player taps with.
    const std::string apart =
        ctx.services.touch_controls
            ? " Calibra con lo que uses para jugar: el teclado y el botón Lanzar se calibran por separado."
            : "";
    ctx.speak(intro +
              "vamos a calibrar la sincronización de tu lanzamiento a tu tiempo de reacción. Vas a escuchar un "
              "tictac que se mueve de lado a lado, igual que en el juego: déjalo salir hacia un lado y " +
              press_words() + " justo cuando vuelva al centro por primera vez. Lo repetimos " +
              std::to_string(CALIBRATION_ATTEMPTS) + " veces." + apart + " " + press_words(true) +
              " para empezar el primer intento." + skip + " Puedes recalibrar cuando quieras desde el menú.");
}

void Calibration::cancel() {
    cancel_timer();
    running_ = false;
    for (auto& samples : samples_) samples.clear();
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
    // The tick started sounding when the attempt was handled; the tap counts
    // from when it was made.
    const double t = ctx.press_time() - attempt_start_;
    running_ = false;
    const InputKind kind = ctx.input.kind;
    std::vector<double>& samples = samples_[static_cast<std::size_t>(kind)];
    samples.push_back(t - calibration_target_t());
    const int attempt = static_cast<int>(samples.size());
    ctx.host.show_lane_board();
    if (attempt >= CALIBRATION_ATTEMPTS) {
        finish(kind);
        return;
    }
    ctx.speak("Intento " + std::to_string(attempt) + " de " + std::to_string(CALIBRATION_ATTEMPTS) +
              " registrado. " + press_words(true) + " para el siguiente.");
}

void Calibration::finish(InputKind kind) {
    const std::vector<double>& samples = samples_[static_cast<std::size_t>(kind)];
    const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    const double bias = std::clamp(mean, -CALIBRATION_BIAS_LIMIT, CALIBRATION_BIAS_LIMIT);
    if (kind == InputKind::touch) {
        save_touch_timing_bias(bias, ctx.records);
        ctx.settings.touch_timing_bias = bias;
    } else {
        save_timing_bias(bias, ctx.records);
        ctx.settings.timing_bias = bias;
    }
    save_timing_calibrated(true, ctx.records);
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
    const std::string done = kind == InputKind::touch ? "Calibración del toque terminada: " : "Calibración terminada: ";
    ctx.speak(done + adjustment + ". Pulsa cualquier tecla para volver al menú.");
}
