#include "play/activity.h"

#include "play/options_menu.h"
#include "records/achievements.h"
#include "records/options.h"
#include "records/settings.h"
#include "rules/game.h"

ActivityContext::ActivityContext(HostServices services_in, ActivityHost& host_in)
    : services(std::move(services_in)),
      host(host_in),
      lines(services.rng),
      pacer(services.speech, services.scheduler, services.clock),
      paced_speech(pacer, services.speech),
      messages(paced_speech),
      records(services.records, [this] {
          // Posted, so that what answers the key or event that wrote goes
          // first: it may interrupt, and would otherwise drop the notice.
          services.scheduler.post([this] { speak(services.records_unsaved_text, false); });
      }) {
    pacer.on_quiet_change([&audio = services.audio](bool quiet) { audio.duck_music(!quiet); });
    read_settings();
}

void ActivityContext::read_settings() {
    settings = PlayerSettings{};
    settings.unlocked_achievements = load_unlocked(records);
    settings.bumpers = load_bumpers(records);
    settings.timing_bias = load_timing_bias(records);
    settings.touch_timing_bias = load_touch_timing_bias(records);
    settings.difficulty = load_difficulty(records);
    load_options(settings, records);
    // Through the pacer, which times messages at the rate set.
    apply_output_options(settings, services.audio, paced_speech);
}

ActivityContext::~ActivityContext() {
    // The sound engine outlives the host: it must not stay ducked.
    pacer.on_quiet_change({});
    services.audio.duck_music(false);
}

double ActivityContext::press_time() const {
    const double handled = now();
    if (!input.time || !(*input.time <= handled) || handled - *input.time > MAX_INPUT_AGE) return handled;
    return *input.time;
}

double ActivityContext::timing_bias(InputKind kind) const {
    if (kind == InputKind::touch && settings.touch_timing_bias) return *settings.touch_timing_bias;
    return settings.timing_bias;
}

void ActivityContext::speak_leaving(const std::string& text, bool interrupt) {
    speak(text, interrupt);
    if (holding_) return;
    holding_ = true;
    // Posted tasks run once the current key, timer or network callback has
    // returned: by then the next activity has said what it says on arrival.
    services.scheduler.post([this] { holding_ = false; });
}

const DifficultyLevel& ActivityContext::difficulty() const { return get_difficulty_by_id(settings.difficulty); }

std::string phase_display_name(Phase phase) {
    switch (phase) {
    case Phase::menu: return "Menú principal";
    case Phase::player_setup: return "Eligiendo jugadores";
    case Phase::alley_select: return "Eligiendo bolera";
    case Phase::sound_school: return "Aprendiendo los sonidos";
    case Phase::idle: return "Listo para tirar";
    case Phase::charging: return "Cargando potencia";
    case Phase::timing: return "Sincronizando el lanzamiento";
    case Phase::resolving: return "Bola en la pista";
    case Phase::frame_complete: return "Cuadro completado";
    case Phase::waiting_turn: return "Esperando turno";
    case Phase::game_complete: return "Partida terminada";
    case Phase::calibrating: return "Calibrando sincronización";
    case Phase::calibration_complete: return "Calibración terminada";
    case Phase::naming: return "Eligiendo apodo";
    case Phase::walking_to_hall: return "Caminando hacia el salón multijugador";
    case Phase::choosing_hall: return "Eligiendo salón";
    case Phase::in_hall: return "En el salón multijugador";
    case Phase::options: return "Opciones";
    }
    return {};
}

bool is_play_phase(Phase phase) {
    return phase == Phase::idle || phase == Phase::charging || phase == Phase::timing ||
           phase == Phase::resolving || phase == Phase::frame_complete || phase == Phase::waiting_turn;
}
