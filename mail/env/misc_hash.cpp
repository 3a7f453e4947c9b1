// A string-keyed hash table with chained buckets. Entries keep the key
// pointer they were given (the caller keeps the key alive) and a run of data
// words: the caller's value, then zeroed extra words.
#include <cstdint>
#include <cstring>

#include "mail/access/mail.h"

// Returns a table of size empty buckets (at least one), or null.
HASHTAB* hash_create(size_t size) {
    if (!size)
        size = 1;
    if (size > (SIZE_MAX - sizeof(HASHTAB)) / sizeof(HASHENT*)) {
        fatal("Out of memory");
        return nullptr;
    }
    size_t bytes = sizeof(HASHTAB) + size * sizeof(HASHENT*);
    HASHTAB* hashtab = static_cast<HASHTAB*>(fs_get(bytes));
    if (!hashtab)
        return nullptr;
    memset(static_cast<void*>(hashtab), 0, bytes);
    hashtab->size = size;
    return hashtab;
}

// Frees every entry and the table, leaving *hashtab null.
void hash_destroy(HASHTAB** hashtab) {
    if (!*hashtab)
        return;
    hash_reset(*hashtab);
    fs_give(hashtab);
}

// Frees every entry; all buckets are left empty.
void hash_reset(HASHTAB* hashtab) {
    for (size_t i = 0; i < hashtab->size; ++i) {
        HASHENT* ent = hashtab->table[i];
        while (ent) {
            HASHENT* next = ent->next;
            fs_give(&ent);
            ent = next;
        }
        hashtab->table[i] = nullptr;
    }
}

// The bucket of key: h = h * 29 + byte over the key's bytes taken as signed
// 8-bit values, in 32-bit unsigned arithmetic, modulo the table size.
unsigned long hash_index(HASHTAB* hashtab, const char* key) {
    uint32_t h = 0;
    for (const char* s = key; *s; ++s)
        h = h * 29u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
    return static_cast<unsigned long>(h % hashtab->size);
}

// The data words of the first entry whose key equals key, or null.
void** hash_lookup(HASHTAB* hashtab, const char* key) {
    for (HASHENT* ent = hashtab->table[hash_index(hashtab, key)]; ent; ent = ent->next)
        if (!strcmp(key, ent->name))
            return ent->data;
    return nullptr;
}

// A new entry first in key's bucket, holding data and extra zeroed words;
// null when memory ran out.
HASHENT* hash_add(HASHTAB* hashtab, const char* key, void* data, long extra) {
    if (extra < 0)
        extra = 0;
    size_t words = 1 + static_cast<size_t>(extra);
    if (words > (SIZE_MAX - sizeof(HASHENT)) / sizeof(void*)) {
        fatal("Out of memory");
        return nullptr;
    }
    size_t bytes = sizeof(HASHENT) + words * sizeof(void*);
    HASHENT* ent = static_cast<HASHENT*>(fs_get(bytes));
    if (!ent)
        return nullptr;
    memset(static_cast<void*>(ent), 0, bytes);
    unsigned long i = hash_index(hashtab, key);
    ent->name = key;
    ent->data[0] = data;
    ent->next = hashtab->table[i];
    hashtab->table[i] = ent;
    return ent;
}

// The data words of key's entry, made by hash_add when there is none yet.
void** hash_lookup_and_add(HASHTAB* hashtab, const char* key, void* data, long extra) {
    if (void** found = hash_lookup(hashtab, key))
        return found;
    HASHENT* ent = hash_add(hashtab, key, data, extra);
    return ent ? ent->data : nullptr;
}
