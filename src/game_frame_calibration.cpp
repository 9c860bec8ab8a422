// Timing calibration: five taps against the same swinging tick as the throw
// measure how late (or early) the player releases; the mean offset becomes the
// timing bias that every later third tap subtracts.

#include "game_frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "settings.h"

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

void GameFrame::start_calibration(bool auto_start) {
    stop_beacon();
    audio.stop_ambience();
    audio.stop_menu_music();
    if (calib_timer != Scheduler::kNoTask) {
        services.scheduler.cancel(calib_timer);
        calib_timer = Scheduler::kNoTask;
    }
    phase = "calibrating";
    calib_attempt = 0;
    calib_samples.clear();
    calib_running = false;
    _refresh_labels();
    const std::string intro = auto_start ? "Antes de empezar, " : "";
    const std::string skip =
        auto_start ? " O presiona Escape para saltear la calibración y jugar sin ajustar." : "";
    speak(intro +
          "vamos a calibrar la sincronización de tu lanzamiento a tu tiempo de reacción. Vas a escuchar un tictac "
          "que se mueve de lado a lado, igual que en el juego: déjalo salir hacia un lado y presiona espacio justo "
          "cuando vuelva al centro por primera vez. Lo repetimos " +
          std::to_string(CALIBRATION_ATTEMPTS) + " veces. Presiona espacio para empezar el primer intento." + skip +
          " Puedes recalibrar cuando quieras desde el menú.");
}

void GameFrame::cancel_calibration() {
    if (calib_timer != Scheduler::kNoTask) {
        services.scheduler.cancel(calib_timer);
        calib_timer = Scheduler::kNoTask;
    }
    calib_running = false;
    calib_samples.clear();
    speak("Calibración salteada. Puedes hacerla más tarde desde el menú.");
    show_menu(true);
}

void GameFrame::_calib_start_attempt() {
    if (phase != "calibrating" || calib_running) return;
    calib_running = true;
    calib_start = services.clock.now();
    _calib_tick();
}

void GameFrame::_calib_tick() {
    calib_timer = Scheduler::kNoTask;
    if (phase != "calibrating" || !calib_running) return;
    const double position =
        std::sin(2.0 * std::numbers::pi * (services.clock.now() - calib_start) / calibration_period());
    audio.play_tone(620.0, std::nullopt, 0.05, "square", position, 0.16);
    calib_timer = services.scheduler.call_later(110, [this] { _calib_tick(); });
}

void GameFrame::_calib_tap() {
    if (phase != "calibrating" || !calib_running) return;
    if (calib_timer != Scheduler::kNoTask) {
        services.scheduler.cancel(calib_timer);
        calib_timer = Scheduler::kNoTask;
    }
    const double t = services.clock.now() - calib_start;
    calib_running = false;
    calib_samples.push_back(t - calibration_target_t());
    ++calib_attempt;
    _refresh_labels();
    if (calib_attempt >= CALIBRATION_ATTEMPTS) {
        _finish_calibration();
        return;
    }
    speak("Intento " + std::to_string(calib_attempt) + " de " + std::to_string(CALIBRATION_ATTEMPTS) +
          " registrado. Presiona espacio para el siguiente.");
}

void GameFrame::_finish_calibration() {
    const double mean = calib_samples.empty()
                            ? 0.0
                            : std::accumulate(calib_samples.begin(), calib_samples.end(), 0.0) /
                                  static_cast<double>(calib_samples.size());
    const double bias = std::clamp(mean, -CALIBRATION_BIAS_LIMIT, CALIBRATION_BIAS_LIMIT);
    save_timing_bias(bias, services.data_dir);
    save_timing_calibrated(true, services.data_dir);
    timing_bias = bias;
    const long long ms = round_half_even(std::abs(bias) * 1000.0);
    std::string adjustment;
    if (ms < CALIBRATION_QUIET_MS) {
        adjustment = "no hacía falta ajustar nada, tu sincronización ya está muy centrada";
    } else {
        adjustment = "sueltas en promedio " + std::to_string(ms) + " milisegundos " +
                     (bias > 0 ? "un poco tarde" : "un poco temprano") +
                     ", así que de ahora en más el juego lo compensa";
    }
    phase = "calibrationComplete";
    _refresh_labels();
    speak("Calibración terminada: " + adjustment + ". Pulsa cualquier tecla para volver al menú.");
}
