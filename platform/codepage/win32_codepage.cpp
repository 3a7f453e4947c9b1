/*
 * Converts text between Windows code pages and UTF-16, and holds the current ANSI and OEM code
 * pages. A conversion checks its arguments, turns a pseudo code page into a real one, checks that
 * the page is known and accepts the flags, converts into a temporary string, and copies that to
 * the caller only if it fits whole. The ANSI page comes from the registry on first need unless it
 * was set before. The current pages are atomics, while the set of hidden pages is guarded by a
 * mutex. A hook registered at start-up restores the defaults.
 */
#include "platform/codepage/win32_codepage.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/base/win32_registry.h"
#include "platform/codepage/codepage_impl.h"

namespace {
const UINT kDefaultAnsi = 1252;
const UINT kDefaultOem = 437;

std::atomic<UINT> g_ansi{kDefaultAnsi};
// Whether g_ansi holds the installation's choice yet (read once, on first use).
std::atomic<bool> g_ansiRead{false};
std::atomic<UINT> g_oem{kDefaultOem};

// A function-local static is built on first use, so it is ready even if another file's static
// initialiser gets here first. Hold this mutex around each use of Unknown().
std::mutex& UnknownMutex() {
    static std::mutex m;
    return m;
}
std::set<UINT>& Unknown() {
    static std::set<UINT> s;
    return s;
}

struct RegisterReset {
    RegisterReset() {
        platform::RegisterResetHook([] {
            g_ansi = kDefaultAnsi;
            // Makes the next use read the registry again instead of staying at 1252.
            g_ansiRead = false;
            g_oem = kDefaultOem;
            std::lock_guard<std::mutex> g(UnknownMutex());
            Unknown().clear();
        });
    }
} g_registerReset;

bool Known(UINT codePage);

// The ANSI code page is the installation's, as Windows keeps it:
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage "ACP"
// (REG_SZ digits); 1252 when that is absent or names no code page we know.
UINT AnsiCodePage() {
    if (g_ansiRead)
        return g_ansi;
    // If reading the registry leads back here on the same thread, the inner call gets 1252 instead
    // of recursing without end.
    static thread_local bool reading = false;
    if (reading)
        return kDefaultAnsi;
    reading = true;
    UINT chosen = kDefaultAnsi;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", 0,
                      KEY_READ, &key) == ERROR_SUCCESS) {
        WCHAR text[16] = {};
        // The size offered is one WCHAR short of the zeroed array, so the text stays terminated
        // even if the stored value has no NUL. The loop below depends on that.
        DWORD type = 0, size = sizeof text - sizeof(WCHAR);
        if (RegQueryValueExW(key, u"ACP", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ) {
            UINT value = 0;
            bool digits = text[0] != 0;
            for (int i = 0; text[i]; ++i) {
                // Once digits is false it stays false. The bound is tested before the
                // multiplication, so an accepted value has at most six digits and cannot overflow.
                // "1251" builds up as 1, 12, 125, 1251.
                digits = digits && text[i] >= u'0' && text[i] <= u'9' && value < 100000;
                value = value * 10 + (UINT)(text[i] - u'0');
            }
            // Values 0 to 3 are pseudo code pages, and accepting one would make the ANSI page
            // refer to itself or to another setting.
            if (digits && value > CP_THREAD_ACP && Known(value))
                chosen = value;
        }
        RegCloseKey(key);
    }
    reading = false;
    // Only the first thread to finish stores its result, and a SetAnsiCodePage completed during
    // the read keeps its value.
    if (!g_ansiRead.exchange(true))
        g_ansi = chosen;
    return g_ansi;
}

UINT Resolve(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case CP_THREAD_ACP:
            return AnsiCodePage();
        case CP_OEMCP:
            return g_oem;
        case CP_MACCP:
            return 10000;
        default:
            return codePage;
    }
}

bool Known(UINT codePage) {
    if (platform::codepage::CharsetOf(codePage).empty())
        return false;
    std::lock_guard<std::mutex> g(UnknownMutex());
    return Unknown().count(codePage) == 0;
}

// Code pages whose converters take no flags (Windows: ERROR_INVALID_FLAGS).
bool TakesNoFlags(UINT codePage) {
    return codePage == CP_UTF7 || (codePage >= 50220 && codePage <= 50229) || codePage == 52936 ||
           (codePage >= 57002 && codePage <= 57011);
}

// Lets a caller set the error and return 0 in one statement. Successful calls leave the last error
// as it was.
int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}
}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteSize,
                        LPWSTR wide, int wideSize) {
    if (!multiByte || multiByteSize == 0 || multiByteSize < -1 || wideSize < 0 ||
        (wideSize > 0 && !wide))
        return Fail(ERROR_INVALID_PARAMETER);
    UINT cp = Resolve(codePage);
    if (!Known(cp))
        return Fail(ERROR_INVALID_PARAMETER);
    // UTF-7 takes no flags, so a strict UTF-7 request ends at the check below and does not reach
    // Decode.
    bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    if (TakesNoFlags(cp) && flags != 0)
        return Fail(ERROR_INVALID_FLAGS);
    if ((cp == CP_UTF8 || cp == 54936) && (flags & ~DWORD(MB_ERR_INVALID_CHARS)) != 0)
        return Fail(ERROR_INVALID_FLAGS);
    // With an explicit size the input needs no NUL, and the output has one only if the input did.
    size_t length =
        multiByteSize == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteSize);
    WString out;
    if (!platform::codepage::Decode(cp, multiByte, length, strict, out))
        return Fail(strict ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
    if (out.size() > static_cast<size_t>(INT_MAX))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    int n = static_cast<int>(out.size());
    // A size query still runs the full conversion, so the usual pair of calls converts the text
    // twice.
    if (wideSize == 0)
        return n;
    if (n > wideSize)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(wide, out.data(), out.size() * sizeof(WCHAR));
    return n;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideSize, LPSTR multiByte,
                        int multiByteSize, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!wide || wideSize == 0 || wideSize < -1 || multiByteSize < 0 ||
        (multiByteSize > 0 && !multiByte))
        return Fail(ERROR_INVALID_PARAMETER);
    UINT cp = Resolve(codePage);
    if (!Known(cp))
        return Fail(ERROR_INVALID_PARAMETER);
    if (cp == CP_UTF7 || cp == CP_UTF8) {
        if (defaultChar || usedDefaultChar)
            return Fail(ERROR_INVALID_PARAMETER);
        if (cp == CP_UTF7 ? flags != 0 : (flags & ~DWORD(WC_ERR_INVALID_CHARS)) != 0)
            return Fail(ERROR_INVALID_FLAGS);
    } else if (TakesNoFlags(cp) && flags != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    bool strict = cp == CP_UTF8 && (flags & WC_ERR_INVALID_CHARS) != 0;
    size_t length = wideSize == -1 ? WideLength(wide) + 1 : static_cast<size_t>(wideSize);
    std::string def;
    // Keeps at most two bytes, enough for one double-byte character; strnlen stops earlier at a
    // NUL.
    if (defaultChar)
        def.assign(defaultChar, strnlen(defaultChar, 2));
    std::string out;
    bool used = false;
    if (!platform::codepage::Encode(cp, wide, length, def, strict, out, &used))
        return Fail(strict ? ERROR_NO_UNICODE_TRANSLATION : ERROR_INVALID_PARAMETER);
    // Set before the size checks, so the caller gets it from a size query and also when the buffer
    // turns out too small.
    if (usedDefaultChar)
        *usedDefaultChar = used ? TRUE : FALSE;
    if (out.size() > static_cast<size_t>(INT_MAX))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    int n = static_cast<int>(out.size());
    if (multiByteSize == 0)
        return n;
    if (n > multiByteSize)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(multiByte, out.data(), out.size());
    return n;
}

UINT GetACP() {
    return AnsiCodePage();
}
UINT GetOEMCP() {
    return g_oem;
}

BOOL IsValidCodePage(UINT codePage) {
    // The pseudo code pages (CP_ACP and friends) are not code pages of their own.
    if (codePage <= CP_THREAD_ACP)
        return FALSE;
    return Known(codePage) ? TRUE : FALSE;
}

namespace platform {

bool SetAnsiCodePage(UINT codePage) {
    if (!IsValidCodePage(codePage))
        return false;
    // The page is stored before the flag, so a thread that sees this flag set also sees the page.
    // The flag also keeps a later first use from replacing the choice with the registry's.
    g_ansi = codePage;
    g_ansiRead = true;
    return true;
}

bool SetOemCodePage(UINT codePage) {
    if (!IsValidCodePage(codePage))
        return false;
    g_oem = codePage;
    return true;
}

// Hiding the current ANSI page does not change GetACP, but conversions through CP_ACP then fail
// with ERROR_INVALID_PARAMETER.
void SetCodePageKnown(UINT codePage, bool known) {
    std::lock_guard<std::mutex> g(UnknownMutex());
    if (known)
        Unknown().erase(codePage);
    else
        Unknown().insert(codePage);
}

}  // namespace platform
