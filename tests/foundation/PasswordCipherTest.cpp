/*
 * Pins down what callers of the password cipher rely on: data is zero-filled to 8-byte blocks,
 * chained from the IV and written as upper-case hex, and decryption turns that text back into the
 * padded bytes. Most tests use the Encrypt helper or DecryptFromHex, which take key and IV with
 * the call. One test works a level lower, where SetCipherKey must come before EncryptBlocks and
 * DecryptBlocks because the key is state kept between calls. The last test compares the result
 * with the openssl program and is skipped where that cannot run.
 */
#include "foundation/PasswordCipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {

const unsigned char kKey[8] = {0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};
const unsigned char kIv[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

std::string Encrypt(const std::string& data, const unsigned char* key = kKey,
                    const unsigned char* iv = kIv) {
    char* text = EncryptToHex(data.data(), static_cast<unsigned>(data.size()), key, iv);
    // A std::string must not be built from a null pointer. The substitute has six characters, so
    // it can never pass for hex text, whose length is a multiple of 16.
    if (!text)
        return "<null>";
    // The caller owns the returned buffer and releases it with free, so the text is copied out
    // first.
    std::string s = text;
    free(text);
    return s;
}

std::string WithNul(const char* password) {
    return std::string(password, strlen(password) + 1);
}

// Digits are the length rounded up to whole blocks, times two: 9 bytes take 2 blocks, 16 bytes, 32
// digits. A full block gets no extra padding block, so 8 bytes stay at 16 digits, and empty data
// gives an empty text, not null.
TEST(PasswordCipher, HexLengthFollowsPaddedBlocks) {
    const struct {
        unsigned length;
        size_t digits;
    } cases[] = {{0, 0}, {1, 16}, {6, 16}, {7, 16}, {8, 16}, {9, 32}, {16, 32}, {17, 48}};
    for (const auto& c : cases) {
        std::string text = Encrypt(std::string(c.length, 'p'));
        EXPECT_EQ(text.size(), c.digits) << c.length;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    }
    // The callers' passwords with their NUL: 5 and 7 characters fit a block, 8 do not.
    EXPECT_EQ(Encrypt(WithNul("abcde")).size(), 16u);
    EXPECT_EQ(Encrypt(WithNul("abcdefg")).size(), 16u);
    EXPECT_EQ(Encrypt(WithNul("abcdefgh")).size(), 32u);
}

TEST(PasswordCipher, SameInputSameTextAndIvChangesEveryBlock) {
    std::string data(24, 'x');
    std::string a = Encrypt(data), b = Encrypt(data);
    EXPECT_EQ(a, b);
    unsigned char otherIv[8];
    memcpy(otherIv, kIv, 8);
    // One flipped IV bit changes the first cipher block, and chaining carries the difference into
    // the second and third.
    otherIv[7] ^= 1;
    std::string c = Encrypt(data, kKey, otherIv);
    // Must stop the test on a wrong size, because substr throws when its start lies past the end.
    ASSERT_EQ(c.size(), 48u);
    for (size_t block = 0; block < 3; ++block)
        EXPECT_NE(a.substr(block * 16, 16), c.substr(block * 16, 16)) << block;
    // Equal plain blocks still give different cipher blocks (chaining).
    EXPECT_NE(a.substr(0, 16), a.substr(16, 16));
}

// Uses writable copies, so an IV updated in place during chaining would show up in the comparison.
TEST(PasswordCipher, CallersKeyAndIvAreLeftAlone) {
    unsigned char key[8], iv[8];
    memcpy(key, kKey, 8);
    memcpy(iv, kIv, 8);
    char* text = EncryptToHex("secret", 7, key, iv);
    ASSERT_NE(text, nullptr);
    free(text);
    EXPECT_EQ(memcmp(key, kKey, 8), 0);
    EXPECT_EQ(memcmp(iv, kIv, 8), 0);
}

TEST(PasswordCipher, RoundTripGivesPaddedPlainText) {
    // Nine characters and the NUL make 10 bytes, padded to 16 and so 32 digits.
    std::string data = WithNul("Pa55word!");
    std::string text = Encrypt(data);
    ASSERT_EQ(text.size(), 32u);
    unsigned char out[64];
    // The filler shows writes past the result: out[16] must still hold 0xEE afterwards.
    memset(out, 0xEE, sizeof out);
    // In and out: the buffer's capacity going in, the number of bytes written coming back.
    unsigned size = sizeof out;
    ASSERT_EQ(DecryptFromHex(text.c_str(), 32, out, &size, kKey, kIv), 0);
    EXPECT_EQ(size, 16u);
    std::string expected = data;
    // Decryption does not strip the padding. It reports 16 bytes, the 10 of the data and six
    // zeros, and the NUL inside the data marks where the password ends.
    expected.resize(16, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), expected);
    EXPECT_EQ(out[16], 0xEE);

    // Lower-case digits read the same.
    std::string lower = text;
    for (char& ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    unsigned char again[16];
    size = sizeof again;
    ASSERT_EQ(DecryptFromHex(lower.c_str(), 32, again, &size, kKey, kIv), 0);
    EXPECT_EQ(memcmp(again, out, 16), 0);

    // A different key gives something else (but still decrypts).
    unsigned char otherKey[8];
    memcpy(otherKey, kKey, 8);
    // 0x13 becomes 0x93. Zero padding carries no check value, so a wrong key still returns 0 and
    // only the bytes differ.
    otherKey[0] ^= 0x80;
    size = sizeof again;
    ASSERT_EQ(DecryptFromHex(text.c_str(), 32, again, &size, otherKey, kIv), 0);
    EXPECT_NE(memcmp(again, out, 16), 0);
}

TEST(PasswordCipher, DecryptErrors) {
    std::string text = Encrypt(std::string(20, 'q'));
    ASSERT_EQ(text.size(), 48u);
    unsigned char out[24];
    unsigned size = sizeof out;
    // The digits must form whole blocks: 24 is even but makes 12 bytes, a block and a half. The
    // size is left as it was on this error.
    for (unsigned bad : {24u, 15u, 1u, 47u}) {
        size = sizeof out;
        EXPECT_EQ(DecryptFromHex(text.c_str(), bad, out, &size, kKey, kIv), CIPHER_E_HEX_LENGTH)
            << bad;
        EXPECT_EQ(size, sizeof out);
    }
    // One byte short of the 24 that 48 digits decrypt to; the call reports the needed size through
    // the same variable.
    size = 23;
    EXPECT_EQ(DecryptFromHex(text.c_str(), 48, out, &size, kKey, kIv), ERROR_MORE_DATA);
    EXPECT_EQ(size, 24u);
    // A null buffer asks for the size.
    size = 100;
    EXPECT_EQ(DecryptFromHex(text.c_str(), 48, nullptr, &size, kKey, kIv), ERROR_MORE_DATA);
    EXPECT_EQ(size, 24u);
    size = 24;
    EXPECT_EQ(DecryptFromHex(text.c_str(), 48, out, &size, kKey, kIv), 0);
    // Only the first 20 bytes are data, the last four are padding.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 20), std::string(20, 'q'));
    // No key: nothing can be decrypted.
    size = 24;
    EXPECT_EQ(DecryptFromHex(text.c_str(), 48, out, &size, nullptr, kIv), CIPHER_E_NO_PLAINTEXT);
    EXPECT_EQ(DecryptFromHex(nullptr, 16, out, &size, kKey, kIv), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DecryptFromHex(text.c_str(), 16, out, nullptr, kKey, kIv), ERROR_INVALID_PARAMETER);
    // Empty text succeeds even with no room, since there is nothing to write.
    size = 0;
    EXPECT_EQ(DecryptFromHex("", 0, out, &size, kKey, kIv), 0);
    EXPECT_EQ(size, 0u);
}

// Pairs are read as strtol reads them: the valid prefix counts, nothing gives 0.
TEST(PasswordCipher, NonHexPairsReadAsTheirValidPrefix) {
    // The parsed bytes cannot be seen directly, so each odd text is decrypted beside a well-formed
    // one that should parse to the same bytes. "1z" reads as 01, "A " as 0A and "G " as 00.
    const struct {
        const char* odd;
        const char* same;
    } cases[] = {
        {"zzzzzzzzzzzzzzzz", "0000000000000000"},
        {"1z2y3x4w5v6u7t8s", "0102030405060708"},
        {"A G H I J K L M ", "0A00000000000000"},
    };
    for (const auto& c : cases) {
        unsigned char a[8], b[8];
        unsigned sa = 8, sb = 8;
        ASSERT_EQ(DecryptFromHex(c.odd, 16, a, &sa, kKey, kIv), 0) << c.odd;
        ASSERT_EQ(DecryptFromHex(c.same, 16, b, &sb, kKey, kIv), 0);
        EXPECT_EQ(memcmp(a, b, 8), 0) << c.odd;
    }
}

TEST(PasswordCipher, KeyIsHeldOnlyForOneCall) {
    // Deliberately not null and never dereferenced: it shows that a call without a key resets both
    // outputs. This part also needs earlier calls in the process to have left no key behind.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    unsigned n = 99;
    EncryptBlocks("abc", 3, &out, &n);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);

    // The key now stays set for both block calls below, until ClearCipherKey.
    SetCipherKey(kKey, kIv);
    EncryptBlocks("abc", 3, &out, &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(n, 8u);
    unsigned char* plain = nullptr;
    unsigned pn = 0;
    DecryptBlocks(out, n, &plain, &pn);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(pn, 8u);
    EXPECT_EQ(memcmp(plain, "abc\0\0\0\0\0", 8), 0);
    free(plain);
    free(out);
    ClearCipherKey();

    // EncryptToHex sets a key of its own and must drop it again, or the EncryptBlocks call after
    // it would succeed.
    char* text = EncryptToHex("abc", 3, kKey, kIv);
    free(text);
    EncryptBlocks("abc", 3, &out, &n);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(EncryptToHex("abc", 3, nullptr, kIv), nullptr);
    EXPECT_EQ(EncryptToHex("abc", 3, kKey, nullptr), nullptr);
}

// Upper-case, like the cipher's own text, so the two can be compared as strings.
std::string Hex(const unsigned char* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// OpenSSL as an independent oracle. Its Blowfish key is 16 bytes, so the
// 8-byte key is given twice: cycled over P that is the same key.
TEST(PasswordCipher, MatchesOpenSsl) {
    std::string dir = qbtest::TempDir();
    std::string data = WithNul("a rather longer password, 37 chars..");
    std::string padded = data;
    // 37 bytes with the NUL become (37 + 7) / 8 * 8 = 40. The file is zero-filled here because
    // -nopad makes openssl accept whole blocks only and add nothing.
    padded.resize((data.size() + 7) / 8 * 8, '\0');
    qbtest::WriteFile(dir + "/plain", padded);
    std::string cmd = "openssl enc -bf-cbc -provider legacy -provider default -nopad -K " +
                      Hex(kKey, 8) + Hex(kKey, 8) + " -iv " + Hex(kIv, 8) + " -in " + dir +
                      "/plain -out " + dir + "/cipher 2>/dev/null";
    if (system(cmd.c_str()) != 0)
        GTEST_SKIP() << "openssl with Blowfish not available";
    std::string cipher = qbtest::ReadFile(dir + "/cipher");
    EXPECT_EQ(Encrypt(data),
              Hex(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size()));
}

}  // namespace
