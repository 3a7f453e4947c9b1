// Files and paths with Windows names ('\' or '/' separators, drive letters
// mapped into the state folder).
#pragma once

#include "platform/win32_base.h"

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
