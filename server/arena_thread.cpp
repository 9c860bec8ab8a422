/*
 * Each accessor makes its arena thread once, on first call, then shares it.
 */
#include "arena_thread.h"

namespace hall {

ArenaThread& passing_arena() {
    static ArenaThread thread;
    return thread;
}

ArenaThread& socket_arena() {
    static ArenaThread thread;
    return thread;
}

}  // namespace hall
