// MLang's code-page conversion (IMultiLanguage), the fallback of the text
// converters for code pages the system itself does not know.
#pragma once

#include <vector>

#include "platform/codepage/win32_com.h"

// {275C23E2-3747-11D0-9FEA-00AA003F8646}
inline constexpr CLSID CLSID_CMultiLanguage = {
    0x275C23E2, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};
// {275C23E1-3747-11D0-9FEA-00AA003F8646}
inline constexpr IID IID_IMultiLanguage = {
    0x275C23E1, 0x3747, 0x11D0, {0x9F, 0xEA, 0x00, 0xAA, 0x00, 0x3F, 0x86, 0x46}};

// Only the two conversions are given; the rest of MLang's interface is not
// used by the system.
struct IMultiLanguage : public IUnknown {
    // Converts *srcSize bytes (all up to the NUL when srcSize is null or holds
    // (UINT)-1) of code page encoding into dst; with a null dst only the size is
    // reported. S_OK with *srcSize and *dstSize set to what was read and
    // written; S_FALSE for a code page MLang does not know; E_FAIL when dst is
    // too small or an argument is missing. mode (stateful conversions) is kept 0.
    STDMETHOD(ConvertStringToUnicode)
    (DWORD* mode, DWORD encoding, CHAR* src, UINT* srcSize, WCHAR* dst, UINT* dstSize) = 0;
    // The reverse, with the same rules; characters the code page lacks become '?'.
    STDMETHOD(ConvertStringFromUnicode)
    (DWORD* mode, DWORD encoding, WCHAR* src, UINT* srcSize, CHAR* dst, UINT* dstSize) = 0;

  protected:
    ~IMultiLanguage() = default;
};

namespace platform {

// The code pages MLang knows (default: every code page the system has a table
// for). It ignores SetCodePageKnown, so a test can have a code page that MLang
// knows and the system does not. Reset between tests.
void SetMLangCodePages(const std::vector<UINT>& codePages);
void ResetMLangCodePages();

// Creates the MLang object (the factory registered for CLSID_CMultiLanguage).
HRESULT CreateMultiLanguage(REFIID iid, void** object);

}  // namespace platform
