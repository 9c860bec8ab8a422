#include "play/options_menu.h"

#include <algorithm>

#include "records/options.h"

const char* const OPTIONS_HELP_TEXT =
    "Opciones. Flecha arriba y flecha abajo eligen una opción, flecha izquierda y flecha derecha cambian su "
    "valor, que se guarda al momento. Escape vuelve al menú principal. H o F1 repiten esta ayuda.";

void OptionsMenu::key_down(Key key) {
    switch (key) {
    case Key::up: move(-1); return;
    case Key::down: move(1); return;
    case Key::left: change(-1); return;
    case Key::right:
    case Key::enter:
    case Key::space: change(1); return;
    case Key::h: ctx.speak(help_text()); return;
    case Key::escape:
    case Key::backspace:
        ctx.host.clear_list_text();
        ctx.host.show_menu(false);
        return;
    default: return;
    }
}

void OptionsMenu::show() {
    take_over();
    index_ = 0;
    show_list();
    ctx.speak(std::string(OPTIONS_HELP_TEXT) + " " + option_text(*rows().front(), ctx.settings));
}

void OptionsMenu::show_list() {
    std::string text;
    const auto table = rows();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i) text += "\n";
        text += static_cast<int>(i) == index_ ? "> " : "  ";
        text += option_text(*table[i], ctx.settings);
    }
    ctx.host.set_list_text(text);
    ctx.set_label("phase", phase_display_name(phase()));
}

void OptionsMenu::move(int delta) {
    const int n = static_cast<int>(rows().size());
    index_ = ((index_ + delta) % n + n) % n;
    show_list();
    ctx.speak(option_text(*rows().at(static_cast<std::size_t>(index_)), ctx.settings));
}

void OptionsMenu::change(int delta) {
    const OptionDef& option = *rows().at(static_cast<std::size_t>(index_));
    const std::size_t current = option.get(ctx.settings);
    const auto last = static_cast<long long>(option.choices.size()) - 1;
    const auto wanted = std::clamp(static_cast<long long>(current) + delta, 0LL, last);
    const auto chosen = static_cast<std::size_t>(wanted);
    if (chosen != current) {
        option.set(ctx.settings, chosen);
        save_option(option, ctx.settings, ctx.data_dir());
        apply_output_options(ctx.settings, ctx.audio(), ctx.paced_speech);
        show_list();
    }
    // At either end the value is said again, so the player hears the limit.
    ctx.speak(option.choices.at(chosen).spoken);
    sample(option);
}

std::vector<const OptionDef*> OptionsMenu::rows() const { return menu_options(ctx.services.voice_choice); }

void OptionsMenu::sample(const OptionDef& option) {
    const std::string& member = option.member;
    AudioOutput& audio = ctx.audio();
    if (member == "effects_volume") {
        audio.play_one_shot("pins_hit", 0.0, 0.9);
    } else if (member == "cues_volume") {
        audio.play_bell(1000.0, 0.0, 0.16);
    } else if (member == "music_volume" && !audio.menu_music_playing()) {
        audio.start_menu_music();
    }
}

void apply_output_options(const PlayerSettings& settings, AudioOutput& audio, SpeechOutput& speech) {
    audio.set_group_volume(SoundGroup::effects, settings.effects_volume / 100.0);
    audio.set_group_volume(SoundGroup::music, settings.music_volume / 100.0);
    audio.set_group_volume(SoundGroup::cues, settings.cues_volume / 100.0);
    speech.set_rate(settings.speech_rate);
    speech.use_voice(settings.voice);
}
