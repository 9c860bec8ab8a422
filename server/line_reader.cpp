/*
 * Sits between a socket's bytes and a HallSession. feed cuts the bytes into lines with LineFramer
 * and passes each line to the session until the session finishes. feed records in partial_since_
 * when an unfinished line began. deadline and expire then weigh that time against the session's
 * own deadline.
 */
#include "line_reader.h"

#include <string>

namespace hall {

void LineReader::feed(std::string_view bytes, double now, HallSession::Result& out) {
    if (session_.finished()) return;
    const bool had_partial = framer_.pending() > 0;
    bool any_line = false;
    const bool fits = framer_.feed_each(bytes, [&](std::string_view line) {
        any_line = true;
        session_.request(line, now, out);
        return !session_.finished();
    });
    if (session_.finished()) return;
    if (!fits) {
        session_.cut_off("Línea demasiado larga. Conexión cerrada.", "cut off: line too long", out);
        return;
    }
    // A new unfinished line starts its clock now; one that only grew keeps
    // the time of its first byte.
    if (framer_.pending() > 0 && (!had_partial || any_line)) partial_since_ = now;
}

std::optional<double> LineReader::deadline() const {
    if (session_.finished()) return std::nullopt;
    auto at = session_.deadline();
    if (framer_.pending() > 0) {
        const double line_at = partial_since_ + line_timeout_;
        if (!at || line_at < *at) at = line_at;
    }
    return at;
}

HallSession::Result LineReader::expire(double now) {
    HallSession::Result out;
    if (session_.finished()) return out;
    if (framer_.pending() > 0 && now >= partial_since_ + line_timeout_) {
        session_.cut_off("Línea sin terminar durante demasiado tiempo. Conexión cerrada.",
                         "cut off: unfinished line held for " + seconds_text(line_timeout_), out);
        return out;
    }
    return session_.expire(now);
}

}  // namespace hall
