/*
 * Keeps each spoken message in a bounded deque and passes it to the wrapped voice; the walk moves
 * cursor_ and reads through read_at, which speaks to the voice directly, so log readouts are not
 * kept.
 */
#include "voice/message_log.h"

const char* const NO_MESSAGES_TEXT = "Todavía no hay mensajes.";

void MessageLog::speak(const std::string& text, bool interrupt) {
    if (text.empty()) return;
    keep(text);
    voice_.speak(text, interrupt);
}

void MessageLog::keep(const std::string& text) {
    if (text.empty()) return;
    messages_.push_back(text);
    // Dropping the oldest shifts every index down by one; resetting cursor_ right after keeps it
    // valid.
    if (messages_.size() > MESSAGE_LOG_SIZE) messages_.pop_front();
    cursor_ = messages_.size() - 1;
}

void MessageLog::repeat_last() {
    voice_.speak(messages_.empty() ? std::string(NO_MESSAGES_TEXT) : messages_.back(), true);
}

void MessageLog::older() {
    // An empty log goes to read_at, which says NO_MESSAGES_TEXT instead of indexing.
    if (messages_.empty()) return read_at(0);
    read_at(cursor_ == 0 ? 0 : cursor_ - 1);
}

void MessageLog::newer() {
    if (messages_.empty()) return read_at(0);
    read_at(cursor_ + 1 < messages_.size() ? cursor_ + 1 : cursor_);
}

void MessageLog::read_at(std::size_t index) {
    if (messages_.empty()) {
        voice_.speak(NO_MESSAGES_TEXT, true);
        return;
    }
    cursor_ = index;
    voice_.speak(std::to_string(index + 1) + " de " + std::to_string(messages_.size()) + ": " + messages_[index],
                 true);
}
