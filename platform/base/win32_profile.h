// Windows' profile-string reader for INI files: [section] headers and
// key=value lines, names without regard to (ASCII) case, the first matching
// section and, in it, the first matching key deciding; blanks around names and
// values are trimmed, one pair of matching quotes around a value is removed,
// and lines starting with ';' are comments.
//
// A relative file name is taken relative to the current directory, as every
// other file function here takes it (Windows looks in its own directory,
// which this platform does not have).
#pragma once

#include "platform/base/win32_base.h"

// Copies the value, else the default (null: "", trailing blanks dropped), cut
// to size - 1 characters and NUL-terminated; returns the characters copied.
// A missing file gives the default with ERROR_FILE_NOT_FOUND. The listing
// forms (a null section or key) are not provided: they give "" and 0 with
// ERROR_INVALID_PARAMETER.
DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName);
