/*
 * Checks the Blowfish key set-up, the single-block cipher, its CBC mode and WipeMemory, largely
 * against known vectors. Keys, plain texts and results are written as hex: FromHex turns them into
 * bytes, and results are compared as upper-case hex text. The ECB tests go through EncryptBlock,
 * which also decrypts every block again. The CBC tests share one key, IV, plain text and cipher
 * text, and each loads a fresh IV because BlowfishCbc changes the one it is given.
 */
#include "foundation/Blowfish.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Takes two digits at a time and drops an odd one at the end: "0A1" gives the single byte 0x0A.
std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Upper case, because the expected texts are compared letter for letter.
std::string ToHex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// The plain text must have at least 16 digits, as eight bytes are read without a check. The round
// trip is checked here, so each vector tests decryption as well.
std::string EncryptBlock(const std::string& keyHex, const std::string& plainHex) {
    std::vector<unsigned char> key = FromHex(keyHex), plain = FromHex(plainHex);
    BlowfishKey k;
    BlowfishSetKey(&k, static_cast<unsigned>(key.size()), key.data());
    // The halves are loaded with the highest byte first: 0123456789ABCDEF gives l = 0x01234567 and
    // r = 0x89ABCDEF.
    uint32_t l =
        (uint32_t)plain[0] << 24 | (uint32_t)plain[1] << 16 | (uint32_t)plain[2] << 8 | plain[3];
    uint32_t r =
        (uint32_t)plain[4] << 24 | (uint32_t)plain[5] << 16 | (uint32_t)plain[6] << 8 | plain[7];
    uint32_t l0 = l, r0 = r;
    BlowfishEncrypt(&l, &r, &k);
    // Sixteen digits and the terminator. The fixed width keeps leading zeros, as in
    // 0ACEAB0FC6A0A28D.
    char out[17];
    snprintf(out, sizeof out, "%08X%08X", l, r);
    uint32_t dl = l, dr = r;
    BlowfishDecrypt(&dl, &dr, &k);
    EXPECT_EQ(dl, l0);
    EXPECT_EQ(dr, r0);
    return out;
}

// All three are hex texts; cipher must be in upper case to match what EncryptBlock returns.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published ECB vectors, each also decrypted back.
TEST(Blowfish, PublishedEcbVectors) {
    const Vector cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptBlock(c.key, c.plain), c.cipher) << c.key;
}

// The published variable-key table: prefixes of one 24-byte key, so both the
// key cycling and keys longer than a block are covered.
TEST(Blowfish, PublishedVariableKeyVectors) {
    const std::string key = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
    const char* expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    // A key of len bytes is 2 * len digits: for len 3 the key is F0E1D2 and the result must be
    // expected[2], E9C2B70A1BC65CF3.
    for (size_t len = 1; len <= 24; ++len)
        EXPECT_EQ(EncryptBlock(key.substr(0, 2 * len), "FEDCBA9876543210"), expected[len - 1])
            << len;
}

// Blowfish mixes the key into 18 subkeys of four bytes, which uses 72 key bytes at most. Comparing
// the whole key structures shows that the longer key leads to the same schedule.
TEST(Blowfish, KeyBytesBeyond72AreIgnored) {
    std::vector<unsigned char> key(80);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(i * 7 + 1);
    BlowfishKey a, b;
    BlowfishSetKey(&a, 72, key.data());
    BlowfishSetKey(&b, 80, key.data());
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    // With 71 bytes the key wraps one byte early: the 72nd position takes key[0], which is 1,
    // instead of key[71], which is 242, so the schedule must differ.
    BlowfishSetKey(&b, 71, key.data());
    EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
}

const char kCbcKey[] = "0123456789ABCDEFF0E1D2C3B4A59687";
const char kCbcIv[] = "FEDCBA9876543210";
// Four blocks of 16 digits each, so the last block starts at offset 48.
const char kCbcCipher[] = "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC";

// The text has 28 characters; four zero bytes fill it up to 32, a whole number of 8-byte blocks.
std::vector<unsigned char> CbcPlain() {
    std::string text = "7654321 Now is the time for ";
    std::vector<unsigned char> plain(text.begin(), text.end());
    plain.resize(32, 0);
    return plain;
}

TEST(Blowfish, PublishedCbcVectorBothWaysAndInPlace) {
    std::vector<unsigned char> key = FromHex(kCbcKey);
    BlowfishKey k;
    BlowfishSetKey(&k, static_cast<unsigned>(key.size()), key.data());
    std::vector<unsigned char> plain = CbcPlain(), cipher(32);
    std::vector<unsigned char> iv = FromHex(kCbcIv);
    BlowfishCbc(plain.data(), cipher.data(), 32, &k, iv.data(), true);
    EXPECT_EQ(ToHex(cipher.data(), 32), kCbcCipher);
    // The IV is left at the last cipher block.
    EXPECT_EQ(ToHex(iv.data(), 8), std::string(kCbcCipher).substr(48));

    // Encryption has moved the IV on, so decryption needs the starting value again.
    iv = FromHex(kCbcIv);
    // Input and output are the same buffer. Each cipher block is still needed to chain the next
    // one, so it must be kept before the plain text overwrites it.
    BlowfishCbc(cipher.data(), cipher.data(), 32, &k, iv.data(), false);
    EXPECT_EQ(cipher, plain);
    EXPECT_EQ(ToHex(iv.data(), 8), std::string(kCbcCipher).substr(48));
}

TEST(Blowfish, ChainContinuesAcrossCalls) {
    std::vector<unsigned char> key = FromHex(kCbcKey);
    BlowfishKey k;
    BlowfishSetKey(&k, static_cast<unsigned>(key.size()), key.data());
    std::vector<unsigned char> plain = CbcPlain(), cipher(32);
    std::vector<unsigned char> iv = FromHex(kCbcIv);
    // The first call leaves its last cipher block in iv, and the second picks up from there.
    // Splitting 32 bytes into 8 and 24 must therefore give the same result as one call.
    BlowfishCbc(plain.data(), cipher.data(), 8, &k, iv.data(), true);
    BlowfishCbc(plain.data() + 8, cipher.data() + 8, 24, &k, iv.data(), true);
    EXPECT_EQ(ToHex(cipher.data(), 32), kCbcCipher);
}

TEST(Blowfish, TrailingPartialBlockIsLeftOut) {
    std::vector<unsigned char> key = FromHex(kCbcKey);
    BlowfishKey k;
    BlowfishSetKey(&k, static_cast<unsigned>(key.size()), key.data());
    // The 0xAA fill makes any byte written past the first block show up.
    std::vector<unsigned char> plain = CbcPlain(), out(32, 0xAA);
    std::vector<unsigned char> iv = FromHex(kCbcIv);
    // Of 13 bytes only the first 8 form a block; the other 5 are neither encrypted nor copied.
    BlowfishCbc(plain.data(), out.data(), 13, &k, iv.data(), true);
    EXPECT_EQ(ToHex(out.data(), 8), std::string(kCbcCipher).substr(0, 16));
    for (size_t i = 8; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xAA) << i;
}

TEST(Blowfish, WipeMemoryZeroes) {
    unsigned char buf[40];
    memset(buf, 0x5C, sizeof buf);
    WipeMemory(buf, sizeof buf);
    for (unsigned char c : buf)
        EXPECT_EQ(c, 0);
    // A null pointer must be accepted even with a length; the test passes by getting past this
    // call.
    WipeMemory(nullptr, 4);
}

}  // namespace
