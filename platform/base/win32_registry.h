// The registry: keys and values under the predefined roots, kept in the state
// folder as one hive file per root ("registry/<ROOT NAME>.hive") and rewritten
// atomically on every change. Key and value names compare with ASCII folding.
//
// String data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is stored as UTF-16, as
// Windows keeps it: the W functions store and return exactly the bytes given,
// the A functions convert between the ANSI code page and UTF-16 on the way.
// Every other type is stored and returned as exactly the bytes written.
#pragma once

#include "platform/base/win32_base.h"
#include "platform/base/win32_time.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005u)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003F
#define MAXIMUM_ALLOWED 0x02000000

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001  // accepted; such keys are kept like any other
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

// Results are Windows error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_MORE_DATA with the needed size in *cbData,
// ERROR_CANTREAD for an unreadable hive, ERROR_CANTWRITE when a hive could not
// be saved; the change is then undone).
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM desired, PHKEY result);
// The old form: full access; a null or empty subKey gives back key itself.
LONG RegOpenKeyA(HKEY key, const char* subKey, PHKEY result);
LONG RegOpenKeyW(HKEY key, const WCHAR* subKey, PHKEY result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                     REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                     LPDWORD disposition);
LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass, DWORD options,
                     REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                     LPDWORD disposition);
// A null or empty valueName is the key's default value.
LONG RegQueryValueExA(HKEY key, const char* valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD cbData);
LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD cbData);
LONG RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD cbData);
LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD cbData);
LONG RegDeleteValueA(HKEY key, const char* valueName);
LONG RegDeleteValueW(HKEY key, const WCHAR* valueName);
// Only a key without subkeys can be deleted (ERROR_ACCESS_DENIED otherwise).
LONG RegDeleteKeyA(HKEY key, const char* subKey);
LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey);
// Subkeys in alphabetical order (ASCII folded); *cchName holds the buffer size
// in characters and becomes the name's length. lastWriteTime, when given, is 0.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, LPDWORD cchName, LPDWORD reserved,
                   char* keyClass, LPDWORD cchClass, FILETIME* lastWriteTime);
// Values in the order they were first written.
LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, LPDWORD cchValueName, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD cbData);
LONG RegCloseKey(HKEY key);

namespace platform {

// Test switch: opening root\subKey (valueName null), or reading, writing or
// deleting its value valueName, fails with ERROR_ACCESS_DENIED. Cleared by the
// reset between tests.
void DenyRegistryAccess(HKEY root, const char* subKey, const char* valueName);

}  // namespace platform
