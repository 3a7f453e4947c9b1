#include "setup/InstallationKeys.h"

#include "foundation/Blowfish.h"
#include "platform/Win32.h"

namespace {

bool ReadEight(HKEY key, const char* name, unsigned char* out) {
    // Room for more than 8 bytes, so a longer value is seen and refused.
    unsigned char data[16];
    DWORD type = 0;
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    bool ok = rc == ERROR_SUCCESS && type == REG_BINARY && size == 8;
    if (ok)
        for (int i = 0; i < 8; ++i)
            out[i] = data[i];
    WipeMemory(data, sizeof data);
    return ok;
}

}  // namespace

bool ReadPasswordKey(const char* keyPath, PasswordKey& key) {
    WipePasswordKey(key);
    HKEY k = nullptr;
    if (!keyPath ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    bool ok = ReadEight(k, PASSWORD_KEY_VALUE, key.key) && ReadEight(k, PASSWORD_IV_VALUE, key.iv);
    RegCloseKey(k);
    if (!ok)
        WipePasswordKey(key);
    return ok;
}

void WipePasswordKey(PasswordKey& key) {
    WipeMemory(&key, sizeof key);
}
