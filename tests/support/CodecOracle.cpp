/*
 * Answers codec questions by asking programs outside the code under test. PythonCodecs turns its
 * calls into one line of text each, lets a small Python script answer line by line, and matches
 * answers to calls by position; PythonDecode and PythonEncode are batches of one. Payloads travel
 * as hex, so newlines or zero bytes in the data cannot break the line format. The request and
 * script files have fixed names under TempDir(), so a later call overwrites the earlier ones.
 */
#include "tests/support/CodecOracle.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace qbtest {

namespace {
// Collects what the command writes to stdout. A command that cannot start, is killed by a signal
// or exits non-zero yields "!", and any partial output is dropped.
std::string Run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return "!";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "!";
    return out;
}

}  // namespace

std::string RunPython(const std::string& program) {
    std::string path = TempDir() + "/oracle.py";
    WriteFile(path, program);
    std::string out = Run("python3 '" + path + "'");
    return out == "!" ? "" : out;
}

std::vector<std::string> PythonCodecs(const std::vector<CodecCall>& calls) {
    std::string requests;
    for (const CodecCall& c : calls)
        requests += std::string(c.encode ? "E " : "D ") + c.codec + " " + c.errors + " " +
                    ToHex(c.data) + "\n";
    std::string path = TempDir() + "/requests.txt";
    WriteFile(path, requests);
    // Empty data leaves three fields after split(), so the script appends an empty one before it
    // unpacks four. The surrogatepass handler carries lone surrogates through the UTF-16 side,
    // leaving the verdict to the codec being asked about.
    std::string out =
        RunPython("for line in open('" + path +
                  "'):\n"
                  " op, codec, errors, data = (line.split() + [''])[:4]\n"
                  " try:\n"
                  "  b = bytes.fromhex(data)\n"
                  "  if op == 'E':\n"
                  "   r = b.decode('utf-16-le', 'surrogatepass').encode(codec, errors)\n"
                  "  else:\n"
                  "   r = b.decode(codec, errors).encode('utf-16-le', 'surrogatepass')\n"
                  "  print('=' + r.hex())\n"
                  " except Exception:\n"
                  "  print('!')\n");
    std::vector<std::string> answers;
    size_t pos = 0;
    while (answers.size() < calls.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos)
            break;
        std::string line = out.substr(pos, nl - pos);
        // The "=" prefix tells an empty result from a refusal: "=" alone gives "", while "!" stays
        // "!".
        answers.push_back(line.size() > 0 && line[0] == '=' ? FromHex(line.substr(1)) : "!");
        pos = nl + 1;
    }
    // If the script failed or stopped early, the missing answers become "!", so callers may index
    // the result by call.
    answers.resize(calls.size(), "!");
    return answers;
}

std::string PythonDecode(const std::string& bytes, const std::string& codec,
                         const std::string& errors) {
    return PythonCodecs({{false, bytes, codec, errors}})[0];
}

std::string PythonEncode(const std::string& utf16le, const std::string& codec,
                         const std::string& errors) {
    return PythonCodecs({{true, utf16le, codec, errors}})[0];
}

std::string IconvProgram(const std::string& bytes, const std::string& from, const std::string& to) {
    std::string dir = TempDir();
    WriteFile(dir + "/in", bytes);
    std::string out = Run("iconv -f '" + from + "' -t '" + to + "' '" + dir + "/in' 2>/dev/null");
    return out;
}

std::string ToHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Takes digits in pairs: "41ff" gives the bytes 0x41 and 0xFF, and an odd last digit is
    // ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string PackUtf16(const std::u16string& units) {
    std::string bytes;
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::u16string UnpackUtf16(const std::string& bytes) {
    std::u16string units;
    // The casts to unsigned char stop a byte such as 0xAC from being sign-extended into the other
    // half. The bytes AC 20 give the unit 0x20AC, and an odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return units;
}

}  // namespace qbtest
