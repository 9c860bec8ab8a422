/*
 * Builds the Spanish texts the activities speak and show: the controls help, with its Escape
 * sentence swapped for the multiplayer hall, and helpers that round, capitalize, pair a count with
 * its singular or plural noun, and join lists and names.
 */
#include "play/frontend_text.h"

#include <cctype>
#include <cmath>

const char* const CONTROLS_TEXT =
    "Controles durante una tirada: C cambia el estilo de bola. P cambia el peso de la bola: más libras pegan "
    "más fuerte pero cuestan más de controlar. Flecha izquierda y flecha derecha ajustan la puntería, cinco "
    "grados por pulsación. Cero deja la puntería recta hacia el objetivo. El lanzamiento se hace en tres "
    "toques de espacio. Primer toque: empieza a sonar un tono que sube y baja repitiendo, esa es la potencia. "
    "Segundo toque: la fijas donde esté en ese momento, cuanto más arriba la tomes, más fuerte sale la bola. "
    "Tercer toque: durante el tictac que se mueve de lado a lado, sueltas en el instante justo, cuanto más "
    "centrado, más recta sale. I repite el estado actual de la tirada. M silencia o activa el ambiente. "
    "R repite el último mensaje, y coma y punto recorren los últimos cincuenta mensajes, hacia atrás y hacia "
    "adelante. H o F1 repiten estos controles. Escape vuelve al menú principal. Mientras estás listo para tirar se escucha un "
    "pulso: su lado indica hacia dónde conviene corregir la puntería, y se acelera cuando los pines que quedan "
    "están más separados y es más difícil acertarles.";

// Only the first exact occurrence is replaced; if that sentence is worded differently in
// CONTROLS_TEXT, the text comes back unchanged.
std::string controls_text(bool in_hall) {
    std::string text = CONTROLS_TEXT;
    if (in_hall) {
        const std::string menu = "Escape vuelve al menú principal.";
        const auto at = text.find(menu);
        if (at != std::string::npos) text.replace(at, menu.size(), "Escape vuelve al salón multijugador.");
    }
    return text;
}

// nearbyint follows the current rounding mode; under the default, 2.5 gives 2, 3.5 gives 4 and
// -0.5 gives 0.
long long round_half_even(double value) {
    return static_cast<long long>(std::nearbyint(value));  // default FE_TONEAREST: ties to even
}

std::string capitalize_text(const std::string& text) {
    // ASCII and the Latin-1 letters of Spanish (two-byte UTF-8 sequences
    // starting with 0xC3) are the only case pairs the game's texts use.
    std::string out;
    out.reserve(text.size());
    // Only the very first character is raised; every later one, even after a space or full stop,
    // is lowered.
    bool first = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // For lead byte 0xC3 with a follower, the second byte moves by 0x20 between its upper and
        // lower ranges: 0xA1 becomes 0x81 when first. 0xB7 and 0x97 are left as they are.
        if (c == 0xC3 && i + 1 < text.size()) {
            auto d = static_cast<unsigned char>(text[i + 1]);
            if (first && d >= 0xA0 && d <= 0xBE && d != 0xB7) d = static_cast<unsigned char>(d - 0x20);
            else if (!first && d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(d));
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(first ? std::toupper(c) : std::tolower(c)));
        } else {
            out.push_back(static_cast<char>(c));
            // Continuation bytes of other sequences are copied untouched.
            if ((c & 0xC0) == 0x80) continue;
            first = false;
            continue;
        }
        first = false;
    }
    return out;
}

std::string count_text(long long n, const std::string& one, const std::string& many) {
    // -1 takes the singular too: count_text(-1, "pin", "pines") gives "-1 pin".
    return std::to_string(n) + " " + (n == 1 || n == -1 ? one : many);
}

std::string pins_text(long long n) { return count_text(n, "pin", "pines"); }
std::string points_text(long long n) { return count_text(n, "punto", "puntos"); }

std::string join_texts(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

std::string join_names(const std::vector<std::string>& names) {
    // No names give an empty string, and one name is returned alone.
    if (names.size() <= 1) return names.empty() ? std::string() : names.front();
    // All but the last are joined by commas: Ana, Luis, Eva gives "Ana, Luis" plus " y Eva".
    const std::vector<std::string> head(names.begin(), names.end() - 1);
    return join_texts(head, ", ") + " y " + names.back();
}
