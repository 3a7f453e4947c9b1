// The toolkit's memory functions and its fatal-error path. Every block the
// toolkit hands out comes from here and goes back through fs_give, on the one
// heap of the library.
#include <cstdlib>

#include "mail/access/mail.h"

// Returns a block of size bytes (one byte for 0), or null after reporting
// "Out of memory" through fatal; the caller gives up its operation.
void* fs_get(size_t size) {
    void* block = malloc(size ? size : 1);
    if (!block)
        fatal("Out of memory");
    return block;
}

// Resizes *block through the pointer (one byte for 0) and returns 1. When the
// block cannot be resized, *block still holds the old block, "Can't resize
// memory" goes through fatal and 0 is returned: a caller that keeps its old
// size never indexes a lost array.
long fs_resize(void** block, size_t size) {
    void* grown = realloc(*block, size ? size : 1);
    if (!grown) {
        fatal("Can't resize memory");
        return 0;
    }
    *block = grown;
    return 1;
}

// Frees *block (null is fine) and leaves it null.
void fs_give(void** block) {
    free(*block);
    *block = nullptr;
}

// Reports the text to the application, which must return; the caller then
// abandons what it was doing and returns its failure value.
void fatal(const char* string) {
    mm_fatal(string);
}
