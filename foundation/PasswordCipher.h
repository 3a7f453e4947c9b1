// Passwords stored as text: Blowfish-CBC under the caller's 8-byte key and IV,
// written as upper-case hex digits. The key and IV are held only for the
// length of one call; nothing here keeps or logs them.
#pragma once

// DecryptFromHex results besides 0 and ERROR_MORE_DATA (234).
#define CIPHER_E_HEX_LENGTH 701    // the digit count is not a multiple of 16
#define CIPHER_E_NO_MEMORY 702     // the cipher buffer could not be had
#define CIPHER_E_NO_PLAINTEXT 704  // decryption produced nothing (no memory)

// Encrypts length bytes (zero-padded to whole blocks) and returns the hex text
// from malloc, which the caller frees with free; 16 digits per block, "" for a
// length of 0. Null when memory runs out or key or IV is missing.
char* EncryptToHex(const void* data, unsigned length, const unsigned char* key,
                   const unsigned char* iv);

// Decrypts hexLength digits into out. *outSize is in: the capacity of out
// (a null out counts as none), out: the decrypted length, padding included.
// Returns 0; ERROR_MORE_DATA with the needed size in *outSize; or one of the
// CIPHER_E_ codes above; ERROR_INVALID_PARAMETER for a null hex or outSize.
int DecryptFromHex(const char* hex, unsigned hexLength, void* out, unsigned* outSize,
                   const unsigned char* key, const unsigned char* iv);

// Holds the key and IV for one call; ClearCipherKey wipes them. Process-wide
// and unguarded: one encryption or decryption at a time.
void SetCipherKey(const unsigned char* key, const unsigned char* iv);
void ClearCipherKey();

// CBC under the held key and IV (the held IV is not advanced). *out receives
// a malloc'd buffer the caller frees, *outLength its size; both are null/0
// when no key is held or memory runs out. EncryptBlocks pads to whole blocks;
// DecryptBlocks takes whole blocks only and leaves any trailing bytes out.
void EncryptBlocks(const void* data, unsigned length, unsigned char** out, unsigned* outLength);
void DecryptBlocks(const void* data, unsigned length, unsigned char** out, unsigned* outLength);
