#include "setup/LanguageSupport.h"

#include "foundation/DebugLog.h"
#include "foundation/Translate.h"
#include "foundation/UTF.h"
#include "platform/Win32.h"
#include "setup/LibraryState.h"

namespace {

const char kFolderNameChars[] = "/\\[]()*?\"<>|";

}  // namespace

void LoadLanguageSupport() {
    WString keyName;
    MultiByteToUnicode("Software\\Telvane, Inc\\Arcwell Connector", CP_UTF8, keyName);
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, keyName.c_str(), &key) != ERROR_SUCCESS)
        return;
    WCHAR value[260] = {0};
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExW(key, u"InstallDir", nullptr, &type, reinterpret_cast<LPBYTE>(value),
                         &size) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return;
    }
    // The value need not end in a NUL when it fills the buffer.
    size_t length = 0;
    while (length < size / sizeof(WCHAR) && length < 260 && value[length])
        ++length;
    std::string directory;
    UnicodeToMultiByte(WString(value, length), CP_UTF8, directory);
    LoadDllDependency(directory);
    SetLanguageAndCountry(static_cast<int>(OutlookMajorVersion()), directory.c_str());
    RegCloseKey(key);
}

bool IsMicrosoftOutlookDefaultEmailClient() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Clients\\Mail", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        DebugLog(1,
                 "[%s:%d] IsMicrosoftOutlookDefaultEmailClient: Failed to open "
                 "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\Mail\" %d\n",
                 QB_FILE, __LINE__, static_cast<int>(GetLastError()));
        return false;
    }
    WCHAR value[520] = {0};  // 1040 bytes
    DWORD size = sizeof value;
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, u"", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1,
                 "[%s:%d] IsMicrosoftOutlookDefaultEmailClient: Failed to get \"(Default)\" "
                 "registry value.\n",
                 QB_FILE, __LINE__);
        return false;
    }
    size_t length = 0;
    while (length < size / sizeof(WCHAR) && length < 520 && value[length])
        ++length;
    return type == REG_SZ && WString(value, length) == u"Microsoft Outlook";
}

void SanitizeFolderName(std::string& name) {
    for (char& c : name)
        for (const char* s = kFolderNameChars; *s; ++s)
            if (c == *s) {
                c = '_';
                break;
            }
}
