/*
 * Runs the options menu as a single list: the host's options first, then any record actions the
 * host supports. Both parts are recomputed on every call, so the row count can change between
 * keys. Left and Right step the chosen option's value without wrapping. The new value is then
 * saved, the volumes, rate and voice are pushed to the outputs, and a sample of the changed group
 * plays. On an action row, Right, Enter or Space export the records or ask the host for a file.
 * The text of that file is imported later through import_chosen.
 */
#include "play/options_menu.h"

#include <algorithm>

#include "records/options.h"
#include "records/record_transfer.h"

const char* const OPTIONS_HELP_TEXT =
    "Opciones. Flecha arriba y flecha abajo eligen una opción, flecha izquierda y flecha derecha cambian su "
    "valor, que se guarda al momento. Escape vuelve al menú principal. H o F1 repiten esta ayuda.";
const char* const EXPORT_RECORDS_TEXT = "Exportar registros";
const char* const IMPORT_RECORDS_TEXT = "Importar registros";
const char* const RECORDS_EXPORTED_TEXT = "Registros exportados.";
const char* const RECORDS_IMPORTED_TEXT = "Registros importados.";
const char* const NOT_A_RECORDS_COPY_TEXT =
    "El archivo no es una copia de los registros de Ecopista; no se cambió nada.";

namespace {

constexpr const char* EXPORT_HELP_TEXT = "Enter en Exportar registros entrega una copia de tus registros.";
constexpr const char* IMPORT_HELP_TEXT = "Enter en Importar registros los reemplaza por los de una copia.";

}  // namespace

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

std::string OptionsMenu::help_text() const {
    std::string text = OPTIONS_HELP_TEXT;
    // Each record row the host offers adds its own sentence after the general help.
    for (RecordAction action : record_actions())
        text += std::string(" ") + (action == RecordAction::export_records ? EXPORT_HELP_TEXT : IMPORT_HELP_TEXT);
    return text;
}

std::vector<OptionsMenu::RecordAction> OptionsMenu::record_actions() const {
    std::vector<RecordAction> actions;
    // An action is offered only when its host service is set, and export always comes before
    // import.
    if (ctx.services.offer_download) actions.push_back(RecordAction::export_records);
    if (ctx.services.pick_file) actions.push_back(RecordAction::import_records);
    return actions;
}

std::vector<const OptionDef*> OptionsMenu::options() const {
    // The voice-choice service is called only when it is set. Its answer decides whether
    // menu_options includes the voice row.
    return menu_options(ctx.services.voice_choice && ctx.services.voice_choice());
}

// Rows are counted with the options first. row_text and change map any index at or past the option
// count to an action.
std::size_t OptionsMenu::row_count() const { return options().size() + record_actions().size(); }

std::string OptionsMenu::row_text(std::size_t row) const {
    const auto table = options();
    if (row < table.size()) return option_text(*table[row], ctx.settings);
    return record_actions().at(row - table.size()) == RecordAction::export_records ? EXPORT_RECORDS_TEXT
                                                                                   : IMPORT_RECORDS_TEXT;
}

void OptionsMenu::show() {
    take_over();
    index_ = 0;
    show_list();
    ctx.speak(help_text() + " " + row_text(0));
}

void OptionsMenu::show_list() {
    std::string text;
    for (std::size_t i = 0; i < row_count(); ++i) {
        if (i) text += "\n";
        text += static_cast<int>(i) == index_ ? "> " : "  ";
        text += row_text(i);
    }
    ctx.host.set_list_text(text);
    // The phase label is refreshed on every redraw.
    ctx.set_label("phase", phase_display_name(phase()));
}

void OptionsMenu::move(int delta) {
    const int n = static_cast<int>(row_count());
    // A row may have gone since the last key (the "Voz" row is withdrawn).
    index_ = std::min(index_, n - 1);
    index_ = ((index_ + delta) % n + n) % n;
    show_list();
    ctx.speak(row_text(static_cast<std::size_t>(index_)));
}

void OptionsMenu::change(int delta) {
    // This is the same clamp as in move, because the rows may have shrunk since the last key.
    index_ = std::min(index_, static_cast<int>(row_count()) - 1);
    const auto row = static_cast<std::size_t>(index_);
    const auto table = options();
    if (row >= table.size()) {
        act(record_actions().at(row - table.size()), delta);
        return;
    }
    const OptionDef& option = *table[row];
    const std::size_t current = option.get(ctx.settings);
    const auto last = static_cast<long long>(option.choices.size()) - 1;
    // Unlike move, this does not wrap. With four choices, Left at index 0 asks for -1 and stays at
    // 0, and Right at index 3 stays at 3.
    const auto wanted = std::clamp(static_cast<long long>(current) + delta, 0LL, last);
    const auto chosen = static_cast<std::size_t>(wanted);
    // When the value did not change, nothing is saved or applied.
    if (chosen != current) {
        option.set(ctx.settings, chosen);
        save_option(option, ctx.settings, ctx.records);
        // All output options are pushed together, whichever one changed.
        apply_output_options(ctx.settings, ctx.audio(), ctx.paced_speech);
        show_list();
    }
    // At either end the value is said again, so the player hears the limit.
    ctx.speak(option.choices.at(chosen).spoken);
    sample(option);
}

void OptionsMenu::act(RecordAction action, int delta) {
    if (delta < 0) {
        // Left has nothing to lower on an action: the row is said again.
        ctx.speak(action == RecordAction::export_records ? EXPORT_RECORDS_TEXT : IMPORT_RECORDS_TEXT);
        return;
    }
    if (action == RecordAction::export_records) {
        // Export hands the result of export_records to the host and confirms right away.
        ctx.services.offer_download(export_records(ctx.records));
        ctx.speak(RECORDS_EXPORTED_TEXT);
        return;
    }
    // The menu lives as long as the host, so the answer may come whenever
    // the player has chosen a file, even after leaving the menu.
    ctx.services.pick_file([this](std::string file_text) { import_chosen(file_text); });
}

void OptionsMenu::import_chosen(const std::string& file_text) {
    // This is read before importing. The last branch needs to know whether the records had already
    // refused, and so whether the player has already been told.
    const bool refused_before = ctx.records.refused();
    const RecordImport result = import_records(ctx.records, file_text);
    if (result.outcome == RecordImport::Outcome::not_a_copy) {
        ctx.speak(NOT_A_RECORDS_COPY_TEXT);
        return;
    }
    // Even a copy written only in part is now what the records say.
    ctx.read_settings();
    // The list is redrawn only while this menu holds the keys, because the answer may arrive after
    // the player has left it.
    if (is_current()) show_list();
    if (result.outcome == RecordImport::Outcome::imported) {
        ctx.speak(RECORDS_IMPORTED_TEXT);
    } else if (refused_before) {
        // This refusal was not the run's first, which has said so already:
        // the player still hears what became of the import they asked for.
        ctx.speak(ctx.services.records_unsaved_text);
    }
}

void OptionsMenu::sample(const OptionDef& option) {
    const std::string& member = option.member;
    AudioOutput& audio = ctx.audio();
    // Volume rows are recognized by their member name, and any other option plays no sample. The
    // music is started only when it is silent.
    if (member == "effects_volume") {
        audio.play_one_shot("pins_hit", 0.0, 0.9);
    } else if (member == "cues_volume") {
        audio.play_bell(1000.0, 0.0, 0.16);
    } else if (member == "music_volume" && !audio.menu_music_playing()) {
        audio.start_menu_music();
    }
}

void apply_output_options(const PlayerSettings& settings, AudioOutput& audio, SpeechOutput& speech) {
    // Each volume setting is divided by 100 before it is handed over, so a setting of 75 becomes
    // 0.75.
    audio.set_group_volume(SoundGroup::effects, settings.effects_volume / 100.0);
    audio.set_group_volume(SoundGroup::music, settings.music_volume / 100.0);
    audio.set_group_volume(SoundGroup::cues, settings.cues_volume / 100.0);
    speech.set_rate(settings.speech_rate);
    speech.use_voice(settings.voice);
}
