// Real codecs as oracles: Python 3's standard codecs and the iconv program,
// run in a child process, bytes passed as hex.
#pragma once

#include <string>
#include <vector>

namespace qbtest {

// Runs a Python 3 program and returns what it printed ("" when it failed).
std::string RunPython(const std::string& program);

// One codec call: encode UTF-16LE bytes, or decode bytes to UTF-16LE bytes.
struct CodecCall {
    bool encode;
    std::string data;
    std::string codec;
    std::string errors = "strict";  // a Python error handler
};
// All calls in one Python process; each answer is "!" when Python refuses.
std::vector<std::string> PythonCodecs(const std::vector<CodecCall>& calls);

// bytes.fromhex(hex) decoded with Python's codec, as UTF-16LE bytes (errors
// is a Python error handler, "strict" by default); "!" when Python refuses.
std::string PythonDecode(const std::string& bytes, const std::string& codec,
                         const std::string& errors = "strict");
// UTF-16LE bytes encoded with Python's codec; "!" when Python refuses.
std::string PythonEncode(const std::string& utf16le, const std::string& codec,
                         const std::string& errors = "strict");

// The iconv program converting bytes; "!" when it fails.
std::string IconvProgram(const std::string& bytes, const std::string& from, const std::string& to);

std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);
// UTF-16 units as little-endian bytes and back.
std::string PackUtf16(const std::u16string& units);
std::u16string UnpackUtf16(const std::string& bytes);

}  // namespace qbtest
