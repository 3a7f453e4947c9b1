// Base64 decoding of fetched part data, lenient as mail needs it: padding,
// line breaks and every other byte outside the alphabet are skipped.
#pragma once

#include <cstddef>

// A new zero-filled buffer (fs_give frees it) of length * 3 / 4 + 4 bytes holding the
// decoded bytes; their count goes to *outLength.
unsigned char* DecodeBase64(const char* text, size_t length, size_t* outLength);
