// MD5 as RFC 1321 publishes it, and HMAC-MD5 over it.
#include "mail/auth/md5.h"

#include <cstring>

namespace {

// 4294967296 * abs(sin(i)), i = 1..64.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation of each round's four steps.
const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t Rotate(uint32_t x, int n) {
    // n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined; the kShift
    // entries run from 4 to 23.
    return (x << n) | (x >> (32 - n));
}

void Wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n--)
        *v++ = 0;
}

const char kHex[] = "0123456789abcdef";

void ToHex(const unsigned char* digest, char* hex) {
    for (int i = 0; i < MD5DIGLEN; ++i) {
        // The high half of the byte comes first, so 0x3f becomes "3f". The buffer needs 33 bytes
        // with the closing NUL.
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xf];
    }
    hex[2 * MD5DIGLEN] = '\0';
}

}  // namespace

void md5_init(MD5CONTEXT* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count = 0;
}

void md5_update(MD5CONTEXT* ctx, const unsigned char* data, unsigned long len) {
    // Returning here keeps memcpy from being reached with a null data pointer when there is
    // nothing to add.
    if (!len)
        return;
    // The fill level of buf is not stored but follows from count, so it has to be read before
    // count grows.
    size_t used = static_cast<size_t>(ctx->count % MD5BLKLEN);
    ctx->count += len;
    if (used) {
        // Tops up the partial block first. With 60 bytes held and 10 arriving, take is 4, the full
        // block is transformed, and the remaining 6 go to the start of buf.
        size_t take = MD5BLKLEN - used < len ? MD5BLKLEN - used : len;
        memcpy(ctx->buf + used, data, take);
        data += take;
        len -= take;
        if (used + take < MD5BLKLEN)
            return;
        md5_transform(ctx->state, ctx->buf);
    }
    // Whole blocks are hashed straight from the caller's memory without passing through buf.
    for (; len >= MD5BLKLEN; data += MD5BLKLEN, len -= MD5BLKLEN)
        md5_transform(ctx->state, data);
    if (len)
        memcpy(ctx->buf, data, len);
}

void md5_final(unsigned char* digest, MD5CONTEXT* ctx) {
    // Must be taken before the padding, since md5_update adds the padding bytes to count as well.
    uint64_t bits = ctx->count * 8;
    static const unsigned char pad[MD5BLKLEN] = {0x80};
    size_t used = static_cast<size_t>(ctx->count % MD5BLKLEN);
    // Pads to 8 bytes short of a block boundary, leaving room for the length. With 3 bytes held it
    // adds 53 to reach 56; with 60 held there is no room, so it adds 60 to reach 120 in the
    // following block. The amount runs from 1 to 64, so pad is long enough and its 0x80 byte is
    // always included.
    md5_update(ctx, pad, used < 56 ? 56 - used : 120 - used);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    // These 8 bytes, low byte first, complete the last block, so the state is final when it is
    // encoded below.
    md5_update(ctx, length, 8);
    md5_encode(digest, ctx->state, MD5DIGLEN);
    Wipe(ctx, sizeof *ctx);
}

void md5_transform(uint32_t* state, const unsigned char* block) {
    uint32_t x[16];
    md5_decode(x, block, MD5BLKLEN);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Each step computes one new word and shifts the other three along, so after four steps every
    // word has been replaced once.
    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0:
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                // Each later round reads the sixteen words in another order: this one starts 1, 6,
                // 11, the next 5, 8, 11, and the last 0, 7, 14.
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                k = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                k = (7 * i) % 16;
        }
        uint32_t next = b + Rotate(a + f + x[k] + kSine[i], kShift[round][i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state instead of replacing it chains this block to the ones before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    Wipe(x, sizeof x);
}

void md5_encode(unsigned char* dst, const uint32_t* src, unsigned long len) {
    // Takes the low byte of each word first whatever the machine's byte order: 0x67452301 is
    // written as 01 23 45 67.
    for (unsigned long i = 0; i < len; ++i)
        dst[i] = static_cast<unsigned char>(src[i / 4] >> (8 * (i % 4)));
}

void md5_decode(uint32_t* dst, const unsigned char* src, unsigned long len) {
    // The casts come before the shifts because a byte would otherwise be promoted to signed int,
    // where a value of 0x80 or more shifted by 24 does not fit.
    for (unsigned long i = 0; i < len / 4; ++i)
        dst[i] = static_cast<uint32_t>(src[4 * i]) | (static_cast<uint32_t>(src[4 * i + 1]) << 8) |
                 (static_cast<uint32_t>(src[4 * i + 2]) << 16) |
                 (static_cast<uint32_t>(src[4 * i + 3]) << 24);
}

void md5_hex(const unsigned char* data, unsigned long len, char* hex) {
    MD5CONTEXT ctx;
    unsigned char digest[MD5DIGLEN];
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_final(digest, &ctx);
    ToHex(digest, hex);
    Wipe(digest, sizeof digest);
}

char* hmac_md5(const char* text, unsigned long tl, const char* key, unsigned long kl) {
    static char hex[2 * MD5DIGLEN + 1];
    // The zero fill of k is what pads a short key to a full block; a hashed key fills 16 bytes and
    // leaves 48 zeros.
    unsigned char k[MD5BLKLEN] = {0}, pad[MD5BLKLEN], digest[MD5DIGLEN];
    MD5CONTEXT ctx;
    if (kl > MD5BLKLEN) {
        md5_init(&ctx);
        md5_update(&ctx, reinterpret_cast<const unsigned char*>(key), kl);
        md5_final(k, &ctx);
    } else if (kl) {
        memcpy(k, key, kl);
    }
    for (int i = 0; i < MD5BLKLEN; ++i)
        pad[i] = k[i] ^ 0x36;
    md5_init(&ctx);
    md5_update(&ctx, pad, MD5BLKLEN);
    md5_update(&ctx, reinterpret_cast<const unsigned char*>(text), tl);
    md5_final(digest, &ctx);
    for (int i = 0; i < MD5BLKLEN; ++i)
        pad[i] = k[i] ^ 0x5c;
    // md5_final has wiped the context, so the outer hash needs a fresh start.
    md5_init(&ctx);
    md5_update(&ctx, pad, MD5BLKLEN);
    md5_update(&ctx, digest, MD5DIGLEN);
    // digest can be both input and output, because md5_update has already copied its bytes into
    // the context.
    md5_final(digest, &ctx);
    ToHex(digest, hex);
    Wipe(k, sizeof k);
    Wipe(pad, sizeof pad);
    Wipe(digest, sizeof digest);
    return hex;
}
