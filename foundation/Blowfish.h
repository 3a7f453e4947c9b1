// The Blowfish block cipher (16 rounds, 64-bit blocks) and its CBC mode, used to
// store passwords as hex text.
#pragma once

#include <cstddef>
#include <cstdint>

// The key schedule: 18 P words and four S tables, 4,168 bytes. Callers keep it
// on their stack and wipe it (WipeMemory) when done.
struct BlowfishKey {
    uint32_t P[18];
    uint32_t S[4][256];
};

// Builds the schedule from the standard initial values and the key bytes,
// cycled over P; at most the first 72 key bytes count. A zero length leaves
// the initial values unkeyed.
void BlowfishSetKey(BlowfishKey* schedule, unsigned keyLength, const unsigned char* key);

// One block, as two big-endian halves, encrypted or decrypted in place.
void BlowfishEncrypt(uint32_t* left, uint32_t* right, const BlowfishKey* schedule);
void BlowfishDecrypt(uint32_t* left, uint32_t* right, const BlowfishKey* schedule);

// CBC over the whole 8-byte blocks of in (a trailing partial block is left
// out); in and out may be the same buffer. iv is updated to the last cipher
// block, so a second call continues the chain.
void BlowfishCbc(const unsigned char* in, unsigned char* out, unsigned length,
                 const BlowfishKey* schedule, unsigned char* iv, bool encrypt);

// Overwrites memory with zeros in a way the compiler may not drop.
void WipeMemory(void* data, size_t length);
