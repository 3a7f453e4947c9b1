// Code pages through glibc's iconv: the table of Windows code-page numbers and
// lenient conversion loops that never stop at a malformed or unmappable character.
#include <iconv.h>

#include <cerrno>
#include <vector>

#include "platform/codepage/codepage_impl.h"

namespace platform {
namespace codepage {

namespace {
struct CodePageName {
    UINT codePage;
    const char* charset;
};

const CodePageName kCodePages[] = {
    {37, "IBM037"},         {437, "CP437"},          {500, "IBM500"},
    {708, "ISO-8859-6"},    {737, "CP737"},          {775, "CP775"},
    {850, "CP850"},         {852, "CP852"},          {855, "CP855"},
    {857, "CP857"},         {858, "IBM858"},         {860, "CP860"},
    {861, "CP861"},         {862, "CP862"},          {863, "CP863"},
    {864, "CP864"},         {865, "CP865"},          {866, "CP866"},
    {869, "CP869"},         {874, "CP874"},          {875, "IBM875"},
    {932, "CP932"},         {936, "CP936"},          {949, "CP949"},
    {950, "CP950"},         {1026, "IBM1026"},       {1250, "CP1250"},
    {1251, "CP1251"},       {1252, "CP1252"},        {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},        {1256, "CP1256"},
    {1257, "CP1257"},       {1258, "CP1258"},        {1361, "JOHAB"},
    {10000, "MACINTOSH"},   {10007, "MAC-CYRILLIC"}, {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},      {20932, "EUC-JP"},       {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},   {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},   {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},  {38598, "ISO-8859-8"},
    {50220, "ISO-2022-JP"}, {50225, "ISO-2022-KR"},  {51932, "EUC-JP"},
    {51936, "EUC-CN"},      {51949, "EUC-KR"},       {54936, "GB18030"},
    {65000, "UTF-7"},       {65001, "UTF-8"},
};

// Windows' table for 1252 passes its five unassigned bytes through as C1
// controls; glibc's rejects them. Keep the Windows round trip.
bool Cp1252Unassigned(unsigned v) {
    return v == 0x81 || v == 0x8D || v == 0x8F || v == 0x90 || v == 0x9D;
}

// Whether bytes 0x00-0x7F are US-ASCII both ways in the code page's table, so
// that text of those bytes alone needs no converter. Not so: the EBCDIC pages,
// 864 (its 0x25), Johab (its 0x5C), and the stateful ISO-2022 and UTF-7 forms.
bool AsciiIdentity(UINT codePage) {
    switch (codePage) {
        case 37:
        case 500:
        case 864:
        case 875:
        case 1026:
        case 1361:
        case 50220:
        case 50225:
        case 65000:
            return false;
        default:
            return true;
    }
}

bool AllAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

bool AllAscii(const WCHAR* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] >= 0x80)
            return false;
    return true;
}

class Converter {
  public:
    Converter(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

// Runs iconv over [in, in+left) appending to out; returns the errno that
// stopped it (0 at the end of the input). E2BIG is handled here.
int Run(iconv_t cd, char** in, size_t* left, std::string& out) {
    char buf[1024];
    for (;;) {
        char* op = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, in, left, &op, &room);
        out.append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1))
            return 0;
        if (errno != E2BIG)
            return errno;
    }
}

// Writes the sequence that returns a stateful encoding to its initial state.
void Reset(iconv_t cd, std::string& out) {
    char buf[64];
    char* op = buf;
    size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &op, &room);
    out.append(buf, static_cast<size_t>(op - buf));
}
}  // namespace

std::string CharsetOf(UINT codePage) {
    for (const CodePageName& c : kCodePages)
        if (c.codePage == codePage)
            return c.charset;
    return "";
}

bool Decode(UINT codePage, const char* text, size_t length, bool strict, WString& out) {
    std::string charset = CharsetOf(codePage);
    if (charset.empty())
        return false;
    if (codePage == 65001) {
        bool malformed = false;
        DecodeUtf8(text, length, strict, out, &malformed);
        return !(strict && malformed);
    }
    if (codePage == 65000) {
        DecodeUtf7(text, length, out, nullptr);
        return true;
    }
    if (AsciiIdentity(codePage) && AllAscii(text, length)) {
        out.append(text, text + length);
        return true;
    }
    Converter cv("UTF-16LE", charset);
    if (!cv.ok())
        return false;
    std::string bytes;
    char* in = const_cast<char*>(text);
    size_t left = length;
    while (left > 0) {
        int err = Run(cv.get(), &in, &left, bytes);
        if (err == 0)
            break;
        // EILSEQ or EINVAL (truncated at the end): one byte is replaced and
        // the rest goes on, so a bad lead byte does not swallow its neighbour.
        if (strict)
            return false;
        // Decoders that hold back a character (1255, 1258) give it up first.
        Reset(cv.get(), bytes);
        unsigned char b = static_cast<unsigned char>(*in);
        char16_t u = (codePage == 1252 && Cp1252Unassigned(b)) ? b : u'?';
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
        ++in;
        --left;
    }
    Reset(cv.get(), bytes);
    size_t n = bytes.size() / 2;
    out.reserve(out.size() + n);
    for (size_t i = 0; i < n; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return true;
}

bool Encode(UINT codePage, const WCHAR* text, size_t length, const std::string& defaultChar,
            bool strict, std::string& out, bool* usedDefault) {
    if (usedDefault)
        *usedDefault = false;
    std::string charset = CharsetOf(codePage);
    if (charset.empty())
        return false;
    if (codePage == 65001) {
        bool lone = false;
        EncodeUtf8(text, length, out, &lone);
        return !(strict && lone);
    }
    if (codePage == 65000) {
        EncodeUtf7(text, length, out);
        return true;
    }
    if (AsciiIdentity(codePage) && AllAscii(text, length)) {
        out.append(text, text + length);
        return true;
    }
    Converter cv(charset, "UTF-16LE");
    if (!cv.ok())
        return false;
    std::vector<char> units(length * 2);
    for (size_t i = 0; i < length; ++i) {
        units[2 * i] = static_cast<char>(text[i] & 0xFF);
        units[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    char* in = units.data();
    size_t left = units.size();
    while (left > 0) {
        int err = Run(cv.get(), &in, &left, out);
        if (err == 0)
            break;
        size_t pos = static_cast<size_t>(in - units.data()) / 2;
        char16_t u = text[pos];
        size_t skip = 1;
        if (u >= 0xD800 && u <= 0xDBFF && pos + 1 < length && text[pos + 1] >= 0xDC00 &&
            text[pos + 1] <= 0xDFFF)
            skip = 2;
        if (codePage == 1252 && skip == 1 && u < 0x100 && Cp1252Unassigned(u)) {
            out += static_cast<char>(u);
        } else {
            if (strict)
                return false;
            Reset(cv.get(), out);
            out += defaultChar.empty() ? std::string("?") : defaultChar;
            if (usedDefault)
                *usedDefault = true;
        }
        in += 2 * skip;
        left -= 2 * skip;
    }
    Reset(cv.get(), out);
    return true;
}

}  // namespace codepage
}  // namespace platform
