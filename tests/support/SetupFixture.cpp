/*
 * Prepares the registry and files that a set-up test starts from, and reads the results back in a
 * form that can be compared byte by byte. A case calls FreshStateFolder first, since the install
 * functions write into whichever state folder is current. The installed password key and IV are
 * the same constants that DecryptTestPassword uses, so a password encrypted with the installed
 * values can be read back.
 */
#include "tests/support/SetupFixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/PasswordCipher.h"
#include "foundation/UTF.h"
#include "tests/support/PeMaker.h"
#include "tests/support/TestSupport.h"

namespace qbtest {

const unsigned char kTestPasswordKey[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe};
const unsigned char kTestPasswordIV[8] = {1, 2, 3, 4, 5, 6, 7, 8};

namespace {

const char kAppPaths[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE";

// Stores data exactly as given, so a string value must bring its own terminating NUL. A key that
// can't be opened or created leaves the registry without the value, and the caller isn't told.
void SetValue(HKEY root, const char* keyPath, const char* name, DWORD type,
              const std::string& data) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

WString Wide(const std::string& text) {
    WString out;
    MultiByteToUnicode(text, 0, out);
    return out;
}

}  // namespace

void FreshStateFolder() {
    // The counter lasts as long as the process, so successive calls give case1, case2 and so on.
    static int count = 0;
    std::string dir = StateDir() + "/case" + std::to_string(++count);
    mkdir(dir.c_str(), 0700);
    setenv("QUICKBIND_HOME", dir.c_str(), 1);
    // Comes after setenv, so that what is loaded next is looked up under the new folder.
    platform::ResetForTests();
}

void InstallOutlook(WORD a, WORD b, WORD c, WORD d) {
    if (a == 0) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAppPaths, 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            // Removes just the Path value; the key itself and any Outlook.exe written earlier stay
            // in place.
            RegDeleteValueA(key, "Path");
            RegCloseKey(key);
        }
        return;
    }
    std::string folder = "C:\\Program Files\\Microsoft Office\\OFFICE" + std::to_string(a) + "\\";
    // Version 12 gives a folder ending in "OFFICE12\", so the file name can be appended directly.
    // The extra NUL is the terminator that REG_SZ data is expected to include in its size.
    SetValue(HKEY_LOCAL_MACHINE, kAppPaths, "Path", REG_SZ, folder + std::string(1, '\0'));
    WritePeFile(folder + "Outlook.exe", PeVersion(a, b, c, d));
}

void InstallPasswordKey() {
    const char path[] = "Software\\Telvane, Inc\\Arcwell Connector";
    // The length is given explicitly because the key is raw bytes, not text with a terminator.
    SetValue(HKEY_LOCAL_MACHINE, path, "PasswordKey", REG_BINARY,
             std::string(reinterpret_cast<const char*>(kTestPasswordKey), 8));
    SetValue(HKEY_LOCAL_MACHINE, path, "PasswordIV", REG_BINARY,
             std::string(reinterpret_cast<const char*>(kTestPasswordIV), 8));
}

void InstallLdapPasswordKey() {
    const char path[] = "Software\\Telvane, Inc\\Telvane LDAP Address Book for Outlook";
    SetValue(HKEY_LOCAL_MACHINE, path, "PasswordKey", REG_BINARY,
             std::string(reinterpret_cast<const char*>(kTestPasswordKey), 8));
    SetValue(HKEY_LOCAL_MACHINE, path, "PasswordIV", REG_BINARY,
             std::string(reinterpret_cast<const char*>(kTestPasswordIV), 8));
}

RegValue ReadRegValue(HKEY root, const std::string& keyPath, const std::string& name) {
    RegValue v;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, Wide(keyPath).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return v;
    WString wideName = Wide(name);
    DWORD size = 0;
    // The first query, without a buffer, asks for the size and type; the second fetches the data.
    if (RegQueryValueExW(key, wideName.c_str(), nullptr, &v.type, nullptr, &size) ==
        ERROR_SUCCESS) {
        // The spare byte keeps data() a real buffer for an empty value, which then comes back as
        // present with no bytes.
        std::vector<BYTE> data(size + 1);
        if (RegQueryValueExW(key, wideName.c_str(), nullptr, &v.type, data.data(), &size) ==
            ERROR_SUCCESS) {
            v.present = true;
            v.bytes.assign(reinterpret_cast<const char*>(data.data()), size);
        }
    }
    RegCloseKey(key);
    return v;
}

bool RegKeyExists(HKEY root, const std::string& keyPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Puts a zero byte after each character, so "AB" becomes 41 00 42 00. This holds for ASCII input
// only.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Low byte first, whatever the host's byte order: 0x01020304 gives 04 03 02 01.
std::string DwordBytes(DWORD value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string DecryptTestPassword(const std::string& hex) {
    // Two hex digits make one byte, with 8 bytes to spare: 32 digits give a buffer of 24.
    std::vector<unsigned char> out(hex.size() / 2 + 8);
    unsigned size = static_cast<unsigned>(out.size());
    if (DecryptFromHex(hex.c_str(), static_cast<unsigned>(hex.size()), out.data(), &size,
                       kTestPasswordKey, kTestPasswordIV) != 0)
        return "<undecryptable>";
    const char* text = reinterpret_cast<const char*>(out.data());
    // strnlen stops at size, so text without a NUL isn't read past that point.
    return std::string(text, strnlen(text, size));
}

std::string WriteSetupConfig(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& values) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<TCFF>\r\n"
        "\t<Application app=\"Telvane Arcwell Connector 3.0\">\r\n\t\t<Settings>\r\n";
    // Names and values are inserted unescaped, so a value with "&" or "<" must be passed as an
    // entity for the file to stay well-formed.
    for (const auto& v : values)
        text += "\t\t\t<" + v.first + ">" + v.second + "</" + v.first + ">\r\n";
    text += "\t\t</Settings>\r\n\t</Application>\r\n</TCFF>";
    WriteFile(path, text);
    return path;
}

}  // namespace qbtest
