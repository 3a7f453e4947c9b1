// The uudecoding of parts in encodings the toolkit only knows by name: the
// first uuencoded or xxencoded block of a text.
#include <cctype>

#include "foundation/Misc.h"
#include "message/IMAPAttachment.h"

namespace {

// Lies outside the digit range 0 to 63, so it can't be mistaken for a decoded value.
const int kInvalid = 255;

int UUValue(unsigned char c) {
    if (c == '`' || c == 0x91)
        return 0;
    // The same value an apostrophe gives: 39 - 32 = 7.
    if (c == 0x92)
        return 7;
    int v = c - 32;
    return v < 0 || v > 63 ? kInvalid : v;
}

}  // namespace

// Returns 1 when a block was decoded, else 0. After a 0 the result may already hold the bytes of
// earlier lines.
int UUDecodeBlock(const std::string& source, std::string& result) {
    result.clear();
    if (source.empty())
        return 0;
    size_t begin = 0;
    if (source.compare(0, 6, "begin ") != 0) {
        size_t at = source.find("\nbegin ");
        if (at == std::string::npos)
            return 0;
        begin = at + 1;
    }
    size_t end = source.find("\nend", begin);
    if (end == std::string::npos)
        return 0;

    size_t p = begin + 6;
    if (p >= source.size() || !isdigit(static_cast<unsigned char>(source[p])))
        return 0;
    while (p < source.size() && isdigit(static_cast<unsigned char>(source[p])))
        ++p;
    if (p >= source.size() || source[p] != ' ')
        return 0;
    size_t name = ++p;
    while (p < source.size() && source[p] != '\r' && source[p] != '\n')
        ++p;
    if (p == name)
        return 0;
    while (p < source.size() && (source[p] == '\r' || source[p] == '\n' || source[p] == ' '))
        ++p;

    // Lower case occurs only in the xx alphabet and a space only in the uu one, so a block with
    // both is refused. With neither, it is read as uuencoded.
    bool lower = false, blank = false;
    for (size_t i = p; i < end; ++i) {
        if (islower(static_cast<unsigned char>(source[i])))
            lower = true;
        if (source[i] == ' ')
            blank = true;
    }
    if (lower && blank)
        return 0;
    const bool xx = lower;
    auto value = [xx](unsigned char c) { return xx ? XXDecodeValue(c) : UUValue(c); };

    for (;;) {
        // Reached when the last data line ran up to the "end" line without a zero count before it;
        // that is accepted.
        if (p > end)
            return 1;
        unsigned char first = static_cast<unsigned char>(source[p]);
        if (xx ? first == '+' : (first == ' ' || first == '`' || first == 0x91))
            return 1;
        // The line's first character is its byte count: 'M' is 77 - 32 = 45 bytes, or 15 groups of
        // four characters.
        int owed = value(first);
        if (owed == kInvalid)
            return 0;
        ++p;
        while (owed > 0) {
            // A short last group needs one character more than its bytes: 2 for one byte, 3 for
            // two. Missing padding after those is tolerated.
            int needed = owed >= 3 ? 4 : owed + 1;
            int v[4] = {0, 0, 0, 0};
            bool left = false;
            for (int k = 0; k < 4; ++k) {
                unsigned char c = p < source.size() ? static_cast<unsigned char>(source[p]) : 0;
                int x = left ? kInvalid : value(c);
                if (x == kInvalid) {
                    // A character no owed byte needs is left for the line's end.
                    if (k < needed)
                        return 0;
                    left = true;
                    continue;
                }
                v[k] = x;
                ++p;
            }
            // Four 6-bit values make three bytes: "0V%T" gives 16, 54, 5, 52 and so 67, 97, 116,
            // which is "Cat".
            char bytes[3] = {static_cast<char>(v[0] << 2 | v[1] >> 4),
                             static_cast<char>(v[1] << 4 | v[2] >> 2),
                             static_cast<char>(v[2] << 6 | v[3])};
            result.append(bytes, owed >= 3 ? 3 : owed);
            owed -= 3;
        }
        // Drops whatever follows the counted data, such as padding or a carriage return.
        while (p < source.size() && source[p] != '\n')
            ++p;
        if (p >= source.size())
            return 0;
        ++p;
    }
}
