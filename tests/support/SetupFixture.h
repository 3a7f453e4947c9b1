// What the set-up tests share: an installed Outlook of a given version, the
// installation's password key, and registry values read back as raw bytes.
#pragma once

#include <string>
#include <vector>

#include "platform/Win32.h"

namespace qbtest {

// The key and IV the tests install for the connector's passwords.
extern const unsigned char kTestPasswordKey[8];
extern const unsigned char kTestPasswordIV[8];

// A fresh state folder (registry, profiles, drives) for one case of a table,
// inside the test's own; the platform forgets what it had loaded.
void FreshStateFolder();

// An OUTLOOK.EXE of version a.b.c.d (a test-made PE file) where App Paths
// points; major 0 removes Outlook. Takes effect at the next process attach.
void InstallOutlook(WORD a, WORD b, WORD c, WORD d);
// The connector's REG_BINARY PasswordKey and PasswordIV (the test key above).
void InstallPasswordKey();
// The same key and IV as the LDAP address book's.
void InstallLdapPasswordKey();

struct RegValue {
    bool present = false;
    DWORD type = REG_NONE;
    std::string bytes;  // as stored: UTF-16LE for the string types
};
// Read with the wide function, so the bytes are what the registry keeps.
RegValue ReadRegValue(HKEY root, const std::string& key, const std::string& name);
bool RegKeyExists(HKEY root, const std::string& key);
// UTF-16LE bytes of an ASCII text, without a terminator.
std::string Utf16(const std::string& ascii);
std::string DwordBytes(DWORD value);

// The passwords' hex text decrypted with the test key, up to its first NUL.
std::string DecryptTestPassword(const std::string& hex);

// A set-up configuration file in the XML form: one element per pair, in order.
std::string WriteSetupConfig(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace qbtest
