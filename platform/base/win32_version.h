// Version resources read from real PE files (the VS_VERSIONINFO resource,
// RT_VERSION, of an .exe or .dll). Everything read from the file is checked
// against its bounds: a short, damaged or non-PE file fails cleanly.
#pragma once

#include "platform/base/win32_base.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// The size of the buffer GetFileVersionInfoA fills (room for the resource and
// the narrow copies of its texts); 0 on failure with ERROR_FILE_NOT_FOUND (or
// another file error), ERROR_BAD_EXE_FORMAT, ERROR_RESOURCE_DATA_NOT_FOUND (no
// resources) or ERROR_RESOURCE_TYPE_NOT_FOUND (no version resource). *handle
// becomes 0.
DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
// Fills data with at most len bytes; a shorter buffer gets what fits, marked
// so that VerQueryValueA never reads past it.
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD len, LPVOID data);
// "\\" gives the VS_FIXEDFILEINFO (*len its size), "\\VarFileInfo\\Translation"
// the array of language and code-page words (*len in bytes), and
// "\\StringFileInfo\\<lang><cp>\\<name>" a text in the ANSI code page, placed
// in the block itself (*len in characters, terminator included). Names compare
// with ASCII folding. FALSE when the entry is absent or damaged.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* len);
