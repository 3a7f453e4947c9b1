/*
 * Turns Win32 error codes into text from a fixed table. FormatMessageA looks the code up, adds the
 * line end and copies the result either into the caller's buffer or into a block from LocalAlloc,
 * which the caller then owns. Failures return 0 and leave the reason in the thread's last error.
 */
#include "platform/base/win32_error.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The text is stored without its line end, which FormatMessageA adds.
struct SystemText {
    DWORD code;
    const char* text;
};

// The system's English message texts.
const SystemText kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {14, "Not enough storage is available to complete this operation."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1812, "The specified image file did not contain a resource section."},
    {1813, "The specified resource type cannot be found in the image file."},
};

// Null means the code has no entry, such as 4. The text found is static and must not be freed.
const char* FindText(DWORD code) {
    for (const SystemText& t : kTexts)
        if (t.code == code)
            return t.text;
    return nullptr;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, size_t bytes) {
    // A request for 0 bytes becomes 1, because malloc(0) may return null and null has to mean out
    // of memory here.
    void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL LocalFree(HLOCAL memory) {
    free(memory);
    return nullptr;
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* found = FindText(messageId);
    if (!found) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // The text for 193 contains "%1", and no insert is ever filled in, so it is served only to
    // callers that ask for inserts to be left alone.
    if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && strchr(found, '%')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text = std::string(found) + "\r\n";
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // size is then the least number of characters to allocate.
        size_t bytes = text.size() + 1 > size ? text.size() + 1 : size;
        // For code 5 the text needs 20 bytes: 17 characters, CR LF and the terminator. A size of 0
        // therefore allocates 20 and a size of 64 allocates 64. LocalAlloc has already set the
        // last error if it fails.
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        if (!block)
            return 0;
        memcpy(block, text.c_str(), text.size() + 1);
        *reinterpret_cast<char**>(buffer) = block;
    } else {
        // The terminator counts towards the room needed but not towards the result: code 5 needs a
        // size of 20 and returns 19. Nothing is written when the text does not fit.
        if (text.size() + 1 > size) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        memcpy(buffer, text.c_str(), text.size() + 1);
    }
    return static_cast<DWORD>(text.size());
}
