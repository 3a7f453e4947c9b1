/*
 * Gives the UTF-8 tests two views to compare: the toolkit's own conversion, and code points
 * obtained independently through iconv. Convert returns the toolkit's bytes, CodePoints turns such
 * bytes into numbers, and Iconv produces numbers straight from the source charset. Utf8 goes the
 * other way, building input from code points. Iconv descriptors are cached by charset and reused,
 * so a conversion starts by resetting the state left by the previous one.
 */
#include "tests/mail/support/Utf8Oracle.h"

#include <iconv.h>

#include <map>

#include "mail/utf8/utf8.h"

namespace utf8test {

std::string Convert(const std::string& bytes, const char* charset, bool* same) {
    SIZEDTEXT src = {reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                     bytes.size()};
    SIZEDTEXT ret = {nullptr, 0};
    long ok = utf8_text(&src, charset, &ret, 0);
    // Equal pointers mean the toolkit handed back the input itself instead of a new buffer. That
    // also decides ownership below: a separate buffer is freed here, the caller's bytes are not.
    if (same)
        *same = ret.data == src.data;
    if (!ok)
        return "<fail>";
    std::string out(reinterpret_cast<char*>(ret.data), ret.size);
    if (ret.data != src.data)
        fs_give(&ret.data);
    return out;
}

std::vector<uint32_t> CodePoints(const std::string& utf8) {
    std::vector<uint32_t> cps;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        int more = c < 0x80                ? 0
                   : c >= 0xC2 && c < 0xE0 ? 1
                   : c >= 0xE0 && c < 0xF0 ? 2
                   : c >= 0xF0 && c < 0xF5 ? 3
                                           : -1;
        bool ok = more >= 0 && i + more < utf8.size();
        // Keeps the lead byte's payload bits. For E2 82 AC, more is 2 and the mask 0x0F, giving 2;
        // the two trailing bytes then make 0x82 and 0x20AC.
        uint32_t cp = more <= 0 ? c : c & (0x3F >> more);
        for (int k = 1; ok && k <= more; ++k) {
            unsigned char d = utf8[i + k];
            if ((d & 0xC0) != 0x80)
                ok = false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Smallest value allowed per sequence length, which catches overlong forms: E0 80 80
        // decodes to 0, below 0x800.
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < least[more > 0 ? more : 0] || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // A bad sequence yields one marker and skips a single byte, so decoding resumes at the
            // next one. A trailing E2 82 therefore gives two markers.
            cps.push_back(0xFFFFFFFF);
            ++i;
            continue;
        }
        cps.push_back(cp);
        i += more + 1;
    }
    return cps;
}

// Does no validity check: a surrogate such as 0xD800 is written as ED A0 80, which lets tests
// build malformed input.
std::string Utf8(const std::vector<uint32_t>& cps) {
    std::string s;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (c >> 18));
            s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

namespace {

// One converter per charset for the whole test program, closed at its end.
struct Converters {
    std::map<std::string, iconv_t> open;
    ~Converters() {
        for (auto& c : open)
            if (c.second != reinterpret_cast<iconv_t>(-1))
                iconv_close(c.second);
    }
};

iconv_t Converter(const std::string& charset) {
    static Converters converters;
    auto it = converters.open.find(charset);
    if (it != converters.open.end())
        return it->second;
    iconv_t cd = iconv_open("UTF-32LE", charset.c_str());
    // A failed open is cached as well, so an unknown charset is looked up once.
    converters.open[charset] = cd;
    return cd;
}

}  // namespace

bool IconvKnows(const std::string& charset) {
    return Converter(charset) != reinterpret_cast<iconv_t>(-1);
}

bool Iconv(const std::string& charset, const std::string& bytes, std::vector<uint32_t>* out) {
    out->clear();
    iconv_t cd = Converter(charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = bytes;
    // Room for one four-byte unit per input byte, plus four spare; if that runs out, iconv reports
    // an error and the result is false.
    std::string buf(4 * in.size() + 16, '\0');
    char* ip = &in[0];
    size_t il = in.size();
    char* op = &buf[0];
    size_t ol = buf.size();
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il)
        return false;
    // Flushes any character a stateful charset's converter still holds back.
    if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1))
        return false;
    size_t n = buf.size() - ol;
    // Assembled byte by byte from little-endian order, so the host's byte order doesn't matter.
    // The top byte is widened before its shift because 0x80 or more would overflow a signed int.
    for (size_t i = 0; i + 3 < n; i += 4)
        out->push_back(static_cast<unsigned char>(buf[i]) |
                       static_cast<unsigned char>(buf[i + 1]) << 8 |
                       static_cast<unsigned char>(buf[i + 2]) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(buf[i + 3])) << 24);
    return true;
}

}  // namespace utf8test
