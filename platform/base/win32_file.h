// Files and paths with Windows names ('\' or '/' separators, drive letters
// mapped into the state folder).
#pragma once

#include "platform/base/win32_base.h"
#include "platform/codepage/win32_com.h"
#include "platform/base/win32_error.h"

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_WRITE_THROUGH 0x00000008

// Creates a new empty file with a unique name in pathName, exclusively (never
// opens a name someone else made); the name goes to tempFileName (MAX_PATH).
// Returns the unique number used, 0 on failure. uUnique other than 0 is refused.
UINT GetTempFileNameA(const char* pathName, const char* prefixString, UINT uUnique,
                      char* tempFileName);
BOOL MoveFileExA(const char* existingFileName, const char* newFileName, DWORD flags);
BOOL DeleteFileA(const char* fileName);

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)

// FALSE with ERROR_ALREADY_EXISTS, or ERROR_PATH_NOT_FOUND when the parent is
// missing. Security attributes are ignored.
BOOL CreateDirectoryA(const char* pathName, const SECURITY_ATTRIBUTES* security);
// FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_ARCHIVE (with
// FILE_ATTRIBUTE_READONLY when nobody may write it) for a file;
// INVALID_FILE_ATTRIBUTES with the error when the path does not exist.
DWORD GetFileAttributesA(const char* fileName);
// There are no 8.3 names here: the short form of an existing path is the path
// itself. Returns its length, or the size needed (terminator included) when
// the buffer is too small; 0 with ERROR_FILE_NOT_FOUND for a missing path.
DWORD GetShortPathNameA(const char* longPath, char* shortPath, DWORD size);
// "C:\Windows\System32" (a folder of the state folder); the length, or the
// size needed when the buffer is too small.
UINT GetSystemDirectoryA(char* buffer, UINT size);

// The shell's special folders. An item list here carries the folder's
// Windows path; it comes from the shell's allocator (SHGetMalloc), which is
// the COM task allocator.
#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C

#pragma pack(push, 1)
struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;

struct IMalloc : public IUnknown {
    STDMETHOD_(void*, Alloc)(size_t size) = 0;
    STDMETHOD_(void*, Realloc)(void* block, size_t size) = 0;
    STDMETHOD_(void, Free)(void* block) = 0;
    STDMETHOD_(size_t, GetSize)(void* block) = 0;
    STDMETHOD_(int, DidAlloc)(void* block) = 0;
    STDMETHOD_(void, HeapMinimize)() = 0;

  protected:
    ~IMalloc() = default;
};
typedef IMalloc* LPMALLOC;

// The folder is created when it does not exist yet, as a Windows profile has
// it. E_INVALIDARG for a folder the stand-in does not know.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);
BOOL SHGetPathFromIDListA(LPCITEMIDLIST list, char* path);
HRESULT SHGetMalloc(LPMALLOC* malloc);

namespace platform {

// Test switch: SHGetSpecialFolderLocation of this folder fails (E_FAIL).
// Cleared by the reset between tests.
void FailSpecialFolder(int folder);

}  // namespace platform
