/*
 * Encrypts and decrypts 8-byte blocks with Blowfish, a 16-round Feistel network, and chains them
 * in CBC mode. BlowfishSetKey must fill a schedule before the other functions use it, and it runs
 * BlowfishEncrypt on the half-built schedule to derive the final values. Bytes are loaded and
 * stored big-endian, so the result does not depend on the machine's byte order. What lasts between
 * calls is in the caller's schedule and iv.
 */
#include "foundation/Blowfish.h"

#include <cstring>

namespace {
#include "foundation/BlowfishTables.inc"

inline uint32_t Round(const BlowfishKey* k, uint32_t x) {
    return ((k->S[0][x >> 24] + k->S[1][(x >> 16) & 0xFF]) ^ k->S[2][(x >> 8) & 0xFF]) +
           k->S[3][x & 0xFF];
}

inline uint32_t LoadBig(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void StoreBig(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}
}  // namespace

void BlowfishEncrypt(uint32_t* left, uint32_t* right, const BlowfishKey* k) {
    uint32_t l = *left, r = *right;
    for (int i = 0; i < 16; i += 2) {
        l ^= k->P[i];
        r ^= Round(k, l);
        r ^= k->P[i + 1];
        l ^= Round(k, r);
    }
    // Two rounds per pass take the place of swapping the halves after each round, so the halves
    // are crossed once, on the way out. BlowfishDecrypt crosses them alike and uses P from 17 down
    // to 0, which undoes these steps in reverse.
    l ^= k->P[16];
    r ^= k->P[17];
    *left = r;
    *right = l;
}

void BlowfishDecrypt(uint32_t* left, uint32_t* right, const BlowfishKey* k) {
    uint32_t l = *left, r = *right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= k->P[i];
        r ^= Round(k, l);
        r ^= k->P[i - 1];
        l ^= Round(k, r);
    }
    l ^= k->P[1];
    r ^= k->P[0];
    *left = r;
    *right = l;
}

void BlowfishSetKey(BlowfishKey* k, unsigned keyLength, const unsigned char* key) {
    memcpy(k->P, kInitialP, sizeof k->P);
    memcpy(k->S[0], kInitialS0, sizeof k->S[0]);
    memcpy(k->S[1], kInitialS1, sizeof k->S[1]);
    memcpy(k->S[2], kInitialS2, sizeof k->S[2]);
    memcpy(k->S[3], kInitialS3, sizeof k->S[3]);
    // P takes 18 words of 4 bytes, so a key byte past the 72nd would not be reached.
    if (keyLength > 72)
        keyLength = 72;
    if (keyLength > 0 && key) {
        unsigned j = 0;
        for (int i = 0; i < 18; ++i) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                // A short key wraps around within a word: the key "abc" gives the words "abca",
                // "bcab" and so on.
                word = (word << 8) | key[j];
                j = (j + 1) % keyLength;
            }
            k->P[i] ^= word;
        }
    }
    // l and r run on from P into the S tables, and each encryption already uses the entries
    // replaced before it. The order of these 9 + 512 encryptions is therefore part of the result.
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        BlowfishEncrypt(&l, &r, k);
        k->P[i] = l;
        k->P[i + 1] = r;
    }
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 256; i += 2) {
            BlowfishEncrypt(&l, &r, k);
            k->S[s][i] = l;
            k->S[s][i + 1] = r;
        }
    }
}

void BlowfishCbc(const unsigned char* in, unsigned char* out, unsigned length, const BlowfishKey* k,
                 unsigned char* iv, bool encrypt) {
    uint32_t chainL = LoadBig(iv), chainR = LoadBig(iv + 4);
    for (unsigned off = 0; off + 8 <= length; off += 8) {
        uint32_t l = LoadBig(in + off), r = LoadBig(in + off + 4);
        if (encrypt) {
            l ^= chainL;
            r ^= chainR;
            BlowfishEncrypt(&l, &r, k);
            chainL = l;
            chainR = r;
        } else {
            // The cipher block is saved first, because the next block is chained to it, while
            // decryption overwrites l and r and, when in and out are the same buffer, the store
            // below overwrites the input.
            uint32_t cl = l, cr = r;
            BlowfishDecrypt(&l, &r, k);
            l ^= chainL;
            r ^= chainR;
            chainL = cl;
            chainR = cr;
        }
        StoreBig(out + off, l);
        StoreBig(out + off + 4, r);
    }
    StoreBig(iv, chainL);
    StoreBig(iv + 4, chainR);
}

void WipeMemory(void* data, size_t length) {
    if (data && length)
        explicit_bzero(data, length);
}
