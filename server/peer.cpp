/*
 * Holds what every kind of connection shares. That is its log line, an outbox of lines gathered
 * for the player, its deadlines and its one-time close. Subclasses supply shut, owed_by,
 * expire_owed and unread. The hall is told through note_dirty when the outbox first fills, and
 * through watch when a deadline appears. A turn runs begin_turn, then the session's work, then
 * end_turn, then turn_written. These reuse the hall's single scratch result, so each turn's output
 * must be written before the next turn begins.
 */
#include "peer.h"

#include <chrono>

#include "hall_server_impl.h"

namespace hall {

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Peer::Peer(HallServer::Impl& hall, ConnectionId id, std::string peer, std::string address, Admission admission)
    : hall_(hall), id_(id), peer_(std::move(peer)), address_(std::move(address)), admission_(admission) {}

const HallLimits& Peer::limits() const { return hall_.limits; }

void Peer::log(const std::string& text) { hall_.log_line(id_, peer_, text); }

// A droppable line is skipped when the backlog is already at footstep_output or this line would
// push it past unread_allowed(). note_dirty is called only for the first line since the last
// flush.
void Peer::gather(std::string_view line, bool droppable) {
    if (closed_ || close_after_) return;
    const std::size_t waiting = unread() + outbox_.size();
    if (droppable && (waiting >= limits().footstep_output || waiting + line.size() > unread_allowed())) return;
    if (outbox_.empty() && !dirty_) {
        dirty_ = true;
        hall_.note_dirty(id_);
    }
    outbox_.append(line);
}

// The lane that disconnected() frees is named in the log. The outbox's memory is released, and the
// hall is told last.
void Peer::close(const std::string& reason) {
    if (closed_) return;
    closed_ = true;
    std::string text = "closed (" + reason + ")";
    if (session_) {
        auto freed = session_->disconnected();
        if (!freed.empty()) text += ", lane " + std::to_string(freed.front()) + " freed";
    }
    log(text);
    shut();
    std::string().swap(outbox_);
    hall_.closed(*this, address_, admission_);
}

std::optional<double> Peer::deadline() const {
    auto at = owed_by();
    if (close_after_ && (!at || drain_deadline_ < *at)) at = drain_deadline_;
    return at;
}

// Returns true while the deadline is still ahead. With no deadline, the peer stops being watched.
// A passed drain deadline closes the peer even if the owed deadline has not come.
bool Peer::check_deadline(double now) {
    if (closed_) return false;
    auto at = deadline();
    if (!at) {
        watched_ = false;
        return false;
    }
    if (now < *at) return true;
    if (close_after_ && now >= drain_deadline_) {
        close(close_reason_ + "; parting reply not read");
        return false;
    }
    return expire_owed(now);
}

// Once greeted, the greeting's reply size is allowed on top of max_output.
std::size_t Peer::unread_allowed() const { return limits().max_output + greeting_allowance_; }

void Peer::keep_watched() {
    if (watched_ || closed_ || !deadline()) return;
    watched_ = true;
    hall_.watch(id_);
}

void Peer::start_parting(std::string reason) {
    close_after_ = true;
    close_reason_ = std::move(reason);
    drain_deadline_ = monotonic_seconds() + limits().line_timeout;
    keep_watched();
}

HallSession::Result& Peer::begin_turn() {
    auto& out = hall_.scratch;
    out.output.clear();
    // What others did earlier in this turn goes before the replies.
    if (!outbox_.empty()) {
        out.output.swap(outbox_);
        outbox_.clear();
    }
    out.events.clear();
    out.close = false;
    return out;
}

void Peer::end_turn(HallSession::Result& out, bool was_greeted) {
    if (!was_greeted && session_->greeted()) {
        greeting_allowance_ = out.output.size();
        hall_.note_arrival();
    }
    for (const auto& event : out.events)
        if (worth_logging(event)) log(event);
}

void Peer::turn_written(HallSession::Result& out) {
    // A flood's worth of replies is not kept for everyone after it.
    if (out.output.capacity() > kKeptScratch) std::string().swap(out.output);
}

// Only the first player denial on a connection is logged; later ones are dropped.
bool Peer::worth_logging(const std::string& event) {
    if (event.find(" denied: player ") == std::string::npos) return true;
    if (player_refusal_logged_) return false;
    player_refusal_logged_ = true;
    return true;
}

}  // namespace hall
