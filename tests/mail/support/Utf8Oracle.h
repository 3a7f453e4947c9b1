// Helpers of the character-set tests: the toolkit's conversions as plain
// strings and code points, and the C library's iconv in this process as the
// oracle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace utf8test {

// utf8_text of bytes from charset (null: detection) as UTF-8; "<fail>" when
// it fails. *same tells whether the result was the source itself.
std::string Convert(const std::string& bytes, const char* charset, bool* same = nullptr);

// Code points of UTF-8 text; a malformed sequence gives 0xFFFFFFFF.
std::vector<uint32_t> CodePoints(const std::string& utf8);
// UTF-8 of code points.
std::string Utf8(const std::vector<uint32_t>& cps);

// The code points iconv makes of bytes from charset; false when iconv
// refuses the bytes or knows no such charset.
bool Iconv(const std::string& charset, const std::string& bytes, std::vector<uint32_t>* out);
// Whether iconv knows the charset.
bool IconvKnows(const std::string& charset);

}  // namespace utf8test
