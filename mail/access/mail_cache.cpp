// The default cache manager: a stream's message cache is two parallel arrays
// of `cachesize` slots, elements and sort-cache entries, indexed by message
// number - 1.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mail/access/mail.h"

namespace {

const unsigned long CACHEINCREMENT = 250;

// A cleared array of slots straight from the allocator: a count the server
// merely claims (one "* 99999999 EXISTS") then costs address space, not
// memory, since untouched pages stay unmapped. The first old slots are
// copied over; the old array is freed.
template <typename T>
bool grow_slots(T*** array, unsigned long old, unsigned long slots) {
    T** grown = static_cast<T**>(calloc(slots, sizeof(T*)));
    if (!grown)
        return false;
    if (old)
        memcpy(grown, *array, old * sizeof(T*));
    fs_give(array);
    *array = grown;
    return true;
}

// Grows both arrays to hold at least n messages. A resize that fails leaves
// the cache as it was (fatal has reported it).
bool size_cache(MAILSTREAM* stream, unsigned long n) {
    if (stream->cache && n <= stream->cachesize)
        return true;
    if (n > SIZE_MAX / sizeof(void*) - CACHEINCREMENT) {
        fatal("Can't resize memory");
        return false;
    }
    unsigned long slots = n + CACHEINCREMENT;
    unsigned long old = stream->cache ? stream->cachesize : 0;
    if (!stream->cache) {
        if (!grow_slots(&stream->cache, 0, slots) || !grow_slots(&stream->sc, 0, slots)) {
            fs_give(&stream->cache);
            fs_give(&stream->sc);
            stream->cachesize = 0;
            fatal("Out of memory");
            return false;
        }
    } else if (!grow_slots(&stream->sc, old, slots) || !grow_slots(&stream->cache, old, slots)) {
        // An array grown alone is longer than cachesize says: harmless.
        fatal("Can't resize memory");
        return false;
    }
    stream->cachesize = slots;
    return true;
}

void free_sortcache(SORTCACHE** slot) {
    SORTCACHE* s = *slot;
    if (!s)
        return;
    fs_give(&s->from);
    fs_give(&s->to);
    fs_give(&s->cc);
    fs_give(&s->subject);
    fs_give(&s->original_subject);
    if (s->unique != s->message_id)
        fs_give(&s->unique);
    fs_give(&s->message_id);
    mail_free_stringlist(&s->references);
    fs_give(slot);
}

}  // namespace

// Returns the element (CH_MAKEELT, CH_ELT), the sort-cache entry
// (CH_SORTCACHE), or null; see the CH_ codes in mail.h.
void* mail_cache_manager(MAILSTREAM* stream, unsigned long msgno, long op) {
    bool inrange = stream->cache && msgno >= 1 && msgno <= stream->cachesize;
    unsigned long i = msgno - 1;
    switch (op) {
        case CH_INIT:
            if (stream->cache) {
                for (unsigned long n = stream->cachesize; n; --n) {
                    mail_free_elt(&stream->cache[n - 1]);
                    free_sortcache(&stream->sc[n - 1]);
                }
                fs_give(&stream->cache);
                fs_give(&stream->sc);
                stream->nmsgs = 0;
            }
            stream->cachesize = 0;
            return nullptr;
        case CH_SIZE:
            size_cache(stream, msgno);
            return nullptr;
        case CH_MAKEELT:
        case CH_ELT:
        case CH_SORTCACHE:
        case CH_FREE:
        case CH_FREESORTCACHE:
        case CH_EXPUNGE:
            // Slots exist only for the numbers the cache was sized for.
            if (!inrange) {
                fatal("Bad msgno in mm_cache");
                return nullptr;
            }
            break;
        default:
            fatal("Bad mm_cache op");
            return nullptr;
    }
    switch (op) {
        case CH_MAKEELT:
            if (!stream->cache[i])
                stream->cache[i] = mail_new_cache_elt(msgno);
            return stream->cache[i];
        case CH_ELT:
            return stream->cache[i];
        case CH_SORTCACHE:
            if (!stream->sc[i]) {
                stream->sc[i] = static_cast<SORTCACHE*>(fs_get(sizeof(SORTCACHE)));
                if (stream->sc[i])
                    memset(static_cast<void*>(stream->sc[i]), 0, sizeof(SORTCACHE));
            }
            return stream->sc[i];
        case CH_FREE:
            mail_free_elt(&stream->cache[i]);
            return nullptr;
        case CH_FREESORTCACHE:
            free_sortcache(&stream->sc[i]);
            return nullptr;
        case CH_EXPUNGE:
            for (unsigned long n = msgno; n < stream->cachesize; ++n) {
                stream->cache[n - 1] = stream->cache[n];
                if (stream->cache[n - 1])
                    stream->cache[n - 1]->msgno = n;
                stream->sc[n - 1] = stream->sc[n];
            }
            stream->cache[stream->cachesize - 1] = nullptr;
            stream->sc[stream->cachesize - 1] = nullptr;
            return nullptr;
    }
    return nullptr;
}
