/*
 * Encrypts and decrypts byte buffers with Blowfish in CBC mode and carries the ciphertext as hex
 * text. EncryptToHex and DecryptFromHex put the key and IV into one process-wide slot, run the
 * block functions, and wipe the slot before looking at the result. The block functions can also be
 * called directly between SetCipherKey and ClearCipherKey. Plaintext working buffers are wiped
 * before they are freed.
 */
#include "foundation/PasswordCipher.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/Blowfish.h"
#include "platform/Win32.h"

namespace {
// The flag tells a held key from a wiped one. RunCbc does not look at it, so its callers must.
struct CipherKey {
    unsigned char key[8];
    unsigned char iv[8];
    bool set;
};
CipherKey g_cipher;

// Runs CBC over whole blocks with a fresh schedule that never outlives the call.
void RunCbc(const unsigned char* in, unsigned char* out, unsigned length, bool encrypt) {
    BlowfishKey schedule;
    unsigned char iv[8];
    BlowfishSetKey(&schedule, sizeof g_cipher.key, g_cipher.key);
    // CBC works on a copy of the IV, so the held one is still the starting value for the next
    // call.
    memcpy(iv, g_cipher.iv, sizeof iv);
    BlowfishCbc(in, out, length, &schedule, iv, encrypt);
    WipeMemory(&schedule, sizeof schedule);
    WipeMemory(iv, sizeof iv);
}

// strtol's reading of one pair of characters.
unsigned char HexPair(const char* p) {
    // The second character is not read when the first is the terminator. Reading stops at a
    // character that is no hex digit, so "1G" gives 0x01.
    char pair[3] = {p[0], p[0] ? p[1] : '\0', '\0'};
    return static_cast<unsigned char>(strtol(pair, nullptr, 16));
}
}  // namespace

void SetCipherKey(const unsigned char* key, const unsigned char* iv) {
    // With either part missing, an earlier key is dropped too, so the next block call fails
    // instead of running under an old key.
    if (!key || !iv) {
        ClearCipherKey();
        return;
    }
    memcpy(g_cipher.key, key, sizeof g_cipher.key);
    memcpy(g_cipher.iv, iv, sizeof g_cipher.iv);
    g_cipher.set = true;
}

void ClearCipherKey() {
    WipeMemory(g_cipher.key, sizeof g_cipher.key);
    WipeMemory(g_cipher.iv, sizeof g_cipher.iv);
    g_cipher.set = false;
}

void EncryptBlocks(const void* data, unsigned length, unsigned char** out, unsigned* outLength) {
    *out = nullptr;
    *outLength = 0;
    // The upper limit keeps length + 7 from wrapping round to a small number.
    if (!g_cipher.set || (length && !data) || length > UINT_MAX - 7)
        return;
    // Rounds up to whole 8-byte blocks: 13 gives 16, 16 stays 16 and 0 stays 0. The real length is
    // not recorded, so decryption of those 13 bytes returns 16.
    unsigned n = (length + 7) & ~7u;
    // The zeroed buffer supplies the padding. At least one byte is asked for, so empty input still
    // yields a non-null result and null can mean failure.
    unsigned char* plain = static_cast<unsigned char*>(calloc(n ? n : 1, 1));
    unsigned char* cipher = static_cast<unsigned char*>(malloc(n ? n : 1));
    if (plain && cipher) {
        if (length)
            memcpy(plain, data, length);
        RunCbc(plain, cipher, n, true);
        *out = cipher;
        *outLength = n;
        // The caller owns the buffer now; clearing the pointer keeps the free below from releasing
        // it.
        cipher = nullptr;
    }
    if (plain)
        WipeMemory(plain, n);
    free(plain);
    free(cipher);
}

void DecryptBlocks(const void* data, unsigned length, unsigned char** out, unsigned* outLength) {
    *out = nullptr;
    *outLength = 0;
    if (!g_cipher.set || (length && !data))
        return;
    // Rounds down to whole blocks: 20 bytes give 16.
    unsigned n = length & ~7u;
    unsigned char* plain = static_cast<unsigned char*>(malloc(n ? n : 1));
    if (!plain)
        return;
    RunCbc(static_cast<const unsigned char*>(data), plain, n, false);
    *out = plain;
    *outLength = n;
}

char* EncryptToHex(const void* data, unsigned length, const unsigned char* key,
                   const unsigned char* iv) {
    unsigned char* cipher = nullptr;
    unsigned n = 0;
    SetCipherKey(key, iv);
    EncryptBlocks(data, length, &cipher, &n);
    ClearCipherKey();
    if (!cipher)
        return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    // Two digits a byte plus the terminator, which the zeroed memory provides. The product is
    // taken in size_t, so a large n does not wrap in unsigned arithmetic.
    char* text = static_cast<char*>(calloc(static_cast<size_t>(n) * 2 + 1, 1));
    if (text) {
        for (unsigned i = 0; i < n; ++i) {
            text[2 * i] = kDigits[cipher[i] >> 4];
            text[2 * i + 1] = kDigits[cipher[i] & 0x0F];
        }
    }
    free(cipher);
    return text;
}

int DecryptFromHex(const char* hex, unsigned hexLength, void* out, unsigned* outSize,
                   const unsigned char* key, const unsigned char* iv) {
    // Sixteen digits are one 8-byte block. This test precedes the pointer checks, so a null hex
    // with a bad length reports the length.
    if (hexLength % 16 != 0)
        return CIPHER_E_HEX_LENGTH;
    if (!hex || !outSize)
        return ERROR_INVALID_PARAMETER;
    unsigned n = hexLength / 2;
    unsigned char* cipher = static_cast<unsigned char*>(calloc(static_cast<size_t>(n) + 1, 1));
    if (!cipher)
        return CIPHER_E_NO_MEMORY;
    // A NUL inside the claimed length ends the digits; what follows stays zero.
    for (unsigned i = 0; i < n && hex[2 * i]; ++i) {
        cipher[i] = HexPair(hex + 2 * i);
        if (!hex[2 * i + 1])
            break;
    }
    unsigned char* plain = nullptr;
    unsigned plainLength = 0;
    SetCipherKey(key, iv);
    DecryptBlocks(cipher, n, &plain, &plainLength);
    ClearCipherKey();
    free(cipher);
    // A null key or IV also ends here, because SetCipherKey then leaves no key held.
    if (!plain)
        return CIPHER_E_NO_PLAINTEXT;
    int result = 0;
    // When the capacity is too small, nothing is copied, but *outSize still receives the needed
    // size, so the caller can retry with a larger buffer.
    unsigned capacity = out ? *outSize : 0;
    if (capacity < plainLength) {
        result = ERROR_MORE_DATA;
    } else if (plainLength) {
        memcpy(out, plain, plainLength);
    }
    *outSize = plainLength;
    WipeMemory(plain, plainLength);
    free(plain);
    return result;
}
