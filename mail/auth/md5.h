// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), the toolkit's own, for CRAM-MD5
// and APOP.
#pragma once

#include <cstdint>

#define MD5BLKLEN 64  // bytes of one block
#define MD5DIGLEN 16  // bytes of a digest

struct MD5CONTEXT {
    uint32_t state[4];             // A, B, C, D
    uint64_t count;                // bytes taken so far
    unsigned char buf[MD5BLKLEN];  // a block being filled
};

void md5_init(MD5CONTEXT* ctx);
void md5_update(MD5CONTEXT* ctx, const unsigned char* data, unsigned long len);
// The 16-byte digest of everything taken; the context is wiped.
void md5_final(unsigned char* digest, MD5CONTEXT* ctx);

// Block functions: one 64-byte block into the state; words to and from
// little-endian bytes (len in bytes, a multiple of 4).
void md5_transform(uint32_t* state, const unsigned char* block);
void md5_encode(unsigned char* dst, const uint32_t* src, unsigned long len);
void md5_decode(uint32_t* dst, const unsigned char* src, unsigned long len);

// The MD5 digest of data as 32 lower-case hexadecimal digits into hex (33 bytes).
void md5_hex(const unsigned char* data, unsigned long len, char* hex);

// HMAC-MD5 of text keyed with key, as 32 lower-case hexadecimal digits in a
// static buffer that the next call overwrites. Keys longer than 64 bytes are
// replaced by their MD5 digest first.
char* hmac_md5(const char* text, unsigned long tl, const char* key, unsigned long kl);
