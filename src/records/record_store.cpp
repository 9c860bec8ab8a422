/*
 * Backs records with a sorted map whose refuse_writes flag makes every replace and remove fail
 * with nothing changed, and latches the first failed write that the wrapper passes on.
 */
#include "records/record_store.h"

std::optional<std::string> MemoryRecordStore::read(std::string_view name) const {
    const auto it = records.find(name);
    if (it == records.end()) return std::nullopt;
    return it->second;
}

bool MemoryRecordStore::replace(std::string_view name, std::string_view text) {
    if (refuse_writes) return false;
    records.insert_or_assign(std::string(name), std::string(text));
    return true;
}

bool MemoryRecordStore::remove(std::string_view name) {
    if (refuse_writes) return false;
    if (const auto it = records.find(name); it != records.end()) records.erase(it);
    return true;
}

bool RefusalNoticingStore::noticed(bool ok) {
    if (!ok && !refused_) {
        refused_ = true;
        // refused_ is set before the callback runs, so a write that fails inside the callback
        // cannot call it a second time.
        if (on_first_refusal_) on_first_refusal_();
    }
    return ok;
}
