/*
 * Looks up one value in an INI file by reading the file from the top on each call, with nothing
 * kept between calls. The search trims each line, follows the section headers and ends at the
 * first matching key or at the header after the wanted section. Value and default leave through
 * the same bounded copy, so the caller gets a terminated string either way.
 */
#include "platform/base/win32_profile.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && Blank(s[b]))
        ++b;
    while (e > b && Blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// size must be at least 1, since size - 1 would wrap at 0; the caller returns early for that.
// "hello" with size 4 gives "hel" and 3.
DWORD Copy(const std::string& text, char* out, DWORD size) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

// The value of key in the first section named app; false when absent.
bool FindValue(std::istream& in, const char* app, const char* key, std::string& value) {
    std::string line;
    bool inSection = false;
    bool seenSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            // Only the first section of that name is read.
            if (seenSection)
                return false;
            // For "[Main]" close is 5 and 4 characters are taken; without a ']' the name runs to
            // the end of the line.
            size_t close = t.find(']');
            std::string name =
                Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            inSection = _stricmp(name.c_str(), app) == 0;
            seenSection = inSection;
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = t.find('=');
        // Without '=' the whole line is the key, and its value is empty.
        std::string name = Trim(t.substr(0, eq));
        if (_stricmp(name.c_str(), key) != 0)
            continue;
        // Split at the first '=', so "a=b=c" gives "b=c".
        value = eq == std::string::npos ? "" : Trim(t.substr(eq + 1));
        // The length test leaves a lone quote alone, which is both first and last character.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        return true;
    }
    return false;
}

}  // namespace

DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName) {
    if (!returnedString || size == 0)
        return 0;
    if (!appName || !keyName) {
        returnedString[0] = '\0';
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string fallback = defaultValue ? defaultValue : "";
    while (!fallback.empty() && Blank(fallback.back()))
        fallback.pop_back();
    std::ifstream in;
    if (fileName)
        in.open(platform::HostPath(fileName), std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return Copy(fallback, returnedString, size);
    }
    std::string value;
    if (FindValue(in, appName, keyName, value)) {
        SetLastError(ERROR_SUCCESS);
        return Copy(value, returnedString, size);
    }
    SetLastError(ERROR_SUCCESS);
    return Copy(fallback, returnedString, size);
}
