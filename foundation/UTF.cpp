/*
 * Converts text among Windows code pages, UTF-8, UTF-7, UTF-16 and IMAP mailbox names.
 * MultiByteToUnicode and UnicodeToMultiByte try the system's conversion first, MLang when the
 * system rejects the code page, and the ANSI code page last. The UTF-7 functions carry UTF-16
 * packed into a std::string, two bytes a unit with the low byte first, while the mailbox functions
 * use WString. Failure shows as false, as 0, or as the input handed back unchanged, depending on
 * the function. convertEncoding needs the iconv entry points that LoadDllDependency sets.
 */
#include "foundation/UTF.h"

#include <cerrno>
#include <climits>
#include <new>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/LanguageEntryPoints.h"

namespace {
// The index is the six-bit value, and ModifiedBase64Value must stay its exact inverse. The last
// character is ',' where ordinary base64 has '/', which many mail servers use to separate folder
// levels.
const char kModifiedBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int ModifiedBase64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == ',')
        return 63;
    // Also the answer for '-', which is how DecodeMailboxName notices the end of a run.
    return -1;
}

// The characters that may stand for themselves in a mailbox name. '&' falls in this range too, so
// EncodeMailboxName has to test for it first.
bool Printable(char16_t u) {
    return u >= 0x20 && u <= 0x7E;
}

// '&', the units' modified base64 (no padding, last group zero-filled), '-'.
void AppendModifiedBase64Run(const char16_t* units, size_t count, std::string& out) {
    out += '&';
    uint32_t bits = 0;
    int nbits = 0;
    for (size_t i = 0; i < count; ++i) {
        // At most 4 bits are left over from the unit before, so no more than 20 count at a time
        // and older ones may shift out of the 32. The single unit U+00E9 gives the values 0, 14
        // and, from the leftover 1001 filled to 100100, 36: "&AOk-".
        bits = (bits << 16) | units[i];
        nbits += 16;
        while (nbits >= 6) {
            nbits -= 6;
            out += kModifiedBase64[(bits >> nbits) & 0x3F];
        }
    }
    // Two or four bits can remain; zeros on the right fill them up to six.
    if (nbits > 0)
        out += kModifiedBase64[(bits << (6 - nbits)) & 0x3F];
    out += '-';
}

// MLang, for a code page the system does not know. Needs COM on this thread.
IMultiLanguage* CreateMLang() {
    IMultiLanguage* ml = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage,
                                  reinterpret_cast<void**>(&ml));
    // The caller must Release the object. Null also results when COM has not been initialised on
    // this thread.
    return SUCCEEDED(hr) ? ml : nullptr;
}

bool MLangToUnicode(UINT codePage, const std::string& text, std::vector<WCHAR>& buffer,
                    int& count) {
    count = 0;
    IMultiLanguage* ml = CreateMLang();
    if (!ml)
        return false;
    DWORD mode = 0;
    UINT srcSize = static_cast<UINT>(text.size());
    // Goes in as the room in the buffer and comes back as the number of units written.
    UINT dstSize = static_cast<UINT>(buffer.size());
    HRESULT hr = ml->ConvertStringToUnicode(&mode, codePage, const_cast<CHAR*>(text.data()),
                                            &srcSize, buffer.data(), &dstSize);
    ml->Release();
    // Compared with S_OK rather than tested with SUCCEEDED, because MLang answers S_FALSE, a
    // success code, when it does not support the conversion.
    if (hr != S_OK)
        return false;
    count = static_cast<int>(dstSize);
    return count > 0;
}

bool MLangFromUnicode(UINT codePage, const WString& text, std::vector<char>& buffer, int& count) {
    count = 0;
    IMultiLanguage* ml = CreateMLang();
    if (!ml)
        return false;
    DWORD mode = 0;
    UINT srcSize = static_cast<UINT>(text.size());
    UINT dstSize = 0;
    WCHAR* src = const_cast<WCHAR*>(text.data());
    // Sized first: a stateful code page can need more than the usual buffer.
    HRESULT hr = ml->ConvertStringFromUnicode(&mode, codePage, src, &srcSize, nullptr, &dstSize);
    if (hr == S_OK && dstSize > buffer.size())
        buffer.resize(dstSize);
    if (hr == S_OK) {
        // The first pass changed the mode and both sizes. They must be set again, or the real pass
        // would start in a shifted state or with the wrong lengths.
        mode = 0;
        srcSize = static_cast<UINT>(text.size());
        dstSize = static_cast<UINT>(buffer.size());
        hr = ml->ConvertStringFromUnicode(&mode, codePage, src, &srcSize, buffer.data(), &dstSize);
    }
    ml->Release();
    if (hr != S_OK)
        return false;
    count = static_cast<int>(dstSize);
    // No output from non-empty text counts as failure, so UnicodeToMultiByte goes on to the ANSI
    // code page.
    return count > 0;
}

// WideCharToMultiByte into buffer, growing it when the code page needs more
// than its size (ISO-2022 escapes can exceed four bytes per character).
int WideToBuffer(UINT codePage, const WString& text, std::vector<char>& buffer) {
    int length = static_cast<int>(text.size());
    int n = WideCharToMultiByte(codePage, 0, text.data(), length, buffer.data(),
                                static_cast<int>(buffer.size()), nullptr, nullptr);
    // Other errors return 0 with the last error untouched, since UnicodeToMultiByte reads it to
    // decide whether MLang is worth trying.
    if (n == 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        int need =
            WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
        if (need <= 0)
            return 0;
        buffer.resize(static_cast<size_t>(need));
        n = WideCharToMultiByte(codePage, 0, text.data(), length, buffer.data(), need, nullptr,
                                nullptr);
    }
    return n;
}

WString UnpackUTF16(const std::string& packed) {
    WString units;
    units.reserve(packed.size() / 2);
    // A trailing odd byte is ignored. The casts to unsigned char stop bytes from 0x80 up from
    // being sign-extended into the other half: E9 00 gives U+00E9.
    for (size_t i = 0; i + 1 < packed.size(); i += 2)
        units += static_cast<char16_t>(static_cast<unsigned char>(packed[i]) |
                                       (static_cast<unsigned char>(packed[i + 1]) << 8));
    return units;
}

void PackUTF16(const char16_t* units, size_t count, std::string& out) {
    for (size_t i = 0; i < count; ++i) {
        out += static_cast<char>(units[i] & 0xFF);
        out += static_cast<char>(units[i] >> 8);
    }
}

void PackByte(char c, std::string& out) {
    // The byte value becomes the code unit directly, so 0xE9 is U+00E9 whatever the ANSI code page
    // is.
    char16_t u = static_cast<unsigned char>(c);
    PackUTF16(&u, 1, out);
}
}  // namespace

bool MultiByteToUnicode(const std::string& text, int codePage, WString& out) {
    out.clear();
    // The system call rejects a length of 0, so empty text has to succeed here.
    if (text.empty())
        return true;
    if (text.size() > static_cast<size_t>(INT_MAX))
        return false;
    UINT cp = static_cast<UINT>(codePage);
    // US-ASCII is read as the ANSI code page, so bytes above 0x7F in mislabelled text still give
    // characters. Latin-1 and Latin-5 are read as their Windows supersets, which have printable
    // characters between 0x80 and 0x9F.
    if (cp == 20127)
        cp = CP_ACP;
    else if (cp == 28591)
        cp = 1252;
    else if (cp == 28599)
        cp = 1254;
    int length = static_cast<int>(text.size());
    // One unit per byte is ample for UTF-8, where even a four-byte character becomes just two
    // units.
    std::vector<WCHAR> buffer(text.size());
    int n = MultiByteToWideChar(cp, 0, text.data(), length, buffer.data(), length);
    if (n == 0) {
        // ERROR_INVALID_PARAMETER is the sign of a code page the system does not know. Another
        // error means the conversion itself failed, and MLang is not tried.
        if (GetLastError() != ERROR_INVALID_PARAMETER)
            return false;
        if (!MLangToUnicode(cp, text, buffer, n)) {
            if (cp == CP_ACP)
                return false;
            // Last resort: true can therefore mean that the text was read as ANSI and not in the
            // code page asked for.
            n = MultiByteToWideChar(CP_ACP, 0, text.data(), length, buffer.data(), length);
            if (n == 0)
                return false;
        }
    }
    out.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

bool UnicodeToMultiByte(const WString& text, int codePage, std::string& out) {
    out.clear();
    if (text.empty())
        return true;
    // Keeps size * 4 + 4 within an int, the type in which the system call takes buffer sizes.
    if (text.size() > static_cast<size_t>(INT_MAX - 4) / 4)
        return false;
    UINT cp = static_cast<UINT>(codePage);
    // Latin-1 and Latin-5 are not replaced here, unlike in MultiByteToUnicode, so output is
    // written in the code page that was asked for.
    if (cp == 20127)
        cp = CP_ACP;
    // UTF-8 needs at most three bytes a unit. WideToBuffer and MLangFromUnicode enlarge the buffer
    // for code pages that need more.
    std::vector<char> buffer(text.size() * 4 + 4);
    int n = WideToBuffer(cp, text, buffer);
    if (n == 0) {
        if (GetLastError() != ERROR_INVALID_PARAMETER)
            return false;
        if (!MLangFromUnicode(cp, text, buffer, n)) {
            if (cp == CP_ACP)
                return false;
            // Reached when MLang could not convert either; characters outside the ANSI code page
            // then come out as its default character.
            n = WideToBuffer(CP_ACP, text, buffer);
            if (n == 0)
                return false;
        }
    }
    out.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

void EncodeMailboxName(const WString& name, std::string& out) {
    out.clear();
    size_t i = 0;
    while (i < name.size()) {
        char16_t u = name[i];
        // A literal '&' would read as the start of a run, so it becomes "&-": the name A&é is
        // written "A&-&AOk-".
        if (u == u'&') {
            out += "&-";
            ++i;
        } else if (Printable(u)) {
            out += static_cast<char>(u);
            ++i;
        } else {
            // Neighbouring unprintable units share one run. That keeps surrogate pairs together
            // and avoids a run directly following another, which IMAP forbids.
            size_t j = i;
            while (j < name.size() && !Printable(name[j]))
                ++j;
            AppendModifiedBase64Run(name.data() + i, j - i, out);
            i = j;
        }
    }
}

void DecodeMailboxName(const std::string& name, WString& out) {
    out.clear();
    size_t i = 0;
    while (i < name.size()) {
        // Copies the stretch before the next '&', then handles what that '&' begins. Without a
        // further '&' the rest of the name is the last stretch.
        size_t amp = name.find('&', i);
        WString plain;
        MultiByteToUnicode(name.substr(i, amp == std::string::npos ? std::string::npos : amp - i),
                           CP_ACP, plain);
        out += plain;
        if (amp == std::string::npos)
            return;
        if (amp + 1 < name.size() && name[amp + 1] == '-') {
            out += u'&';
            i = amp + 2;
            continue;
        }
        WString units;
        uint32_t bits = 0;
        int nbits = 0;
        size_t j = amp + 1;
        int v;
        // Six bits are gathered per character and a unit is taken out whenever 16 are there.
        // "&AOk-" supplies 18 bits: the upper 16 are 0x00E9, and the two filler bits left over are
        // dropped.
        while (j < name.size() && (v = ModifiedBase64Value(name[j])) >= 0) {
            bits = (bits << 6) | static_cast<uint32_t>(v);
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                units += static_cast<char16_t>((bits >> nbits) & 0xFFFF);
            }
            ++j;
        }
        // "A&B" has no closing '-' and comes out unchanged. Units already decoded from such a run
        // are discarded.
        if (j >= name.size() || name[j] != '-') {
            // Not a run after all: the rest goes in as it stands.
            MultiByteToUnicode(name.substr(amp), CP_ACP, plain);
            out += plain;
            return;
        }
        out += units;
        i = j + 1;
    }
}

bool HasEightBitChars(const char* text) {
    if (!text)
        return false;
    // Read as unsigned char, because a signed char is never 0x80 or more.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p >= 0x80)
            return true;
    return false;
}

bool HasControlChars(const char* text) {
    if (!text)
        return false;
    // TAB is the one control character let through, and CR and LF count. Bytes from 0x80 up count
    // as well, but 0x7F does not.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if ((*p < 0x20 && *p != 0x09) || *p >= 0x80)
            return true;
    return false;
}

void convertEncoding(std::string toCode, std::string fromCode, std::string text, std::string* out) {
    // From here on *out receives text on each path: the converted form, or the input unchanged
    // when conversion is impossible. Failures are logged but not returned, so the caller cannot
    // tell the two apart.
    if (!out)
        return;
    if (!language::iconv_open || !language::iconv || !language::iconv_close) {
        *out = text;
        return;
    }
    void* cd = language::iconv_open(toCode.c_str(), fromCode.c_str());
    if (cd == reinterpret_cast<void*>(-1)) {
        // Saved before DebugLog runs, since logging may change errno.
        int err = errno;
        DebugLog(1, "[%s:%d] convertEncoding: iconv_open failed, errno = %d\n", QB_FILE, __LINE__,
                 err);
        *out = text;
        return;
    }
    const size_t failed = static_cast<size_t>(-1);
    // Twice the input is a first guess: 10 bytes start with 20, and very short texts with 16.
    size_t size = text.size() * 2;
    if (size < 16)
        size = 16;  // room for a stateful encoding's closing shift
    for (;;) {
        std::vector<char> buffer;
        try {
            buffer.assign(size, '\0');
        } catch (const std::bad_alloc&) {
            DebugLog(1, "[%s:%d] convertEncoding: Failed to allocate %d bytes\n", QB_FILE, __LINE__,
                     static_cast<int>(text.size() * 2));
            *out = text;
            break;
        }
        // iconv moves these pointers and counts as it works, so each attempt sets them afresh and
        // converts the whole text from its beginning.
        char* in = &text[0];
        size_t inLeft = text.size();
        char* o = buffer.data();
        size_t outLeft = buffer.size();
        // Returns the descriptor to its initial state. An attempt that ran out of room may have
        // stopped in the middle of a shift sequence.
        language::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        size_t r = language::iconv(cd, &in, &inLeft, &o, &outLeft);
        // Without the final call a stateful target loses its closing shift.
        if (r != failed)
            r = language::iconv(cd, nullptr, nullptr, &o, &outLeft);
        int err = errno;
        if (r != failed) {
            // The length comes from how far the output pointer moved, so zero bytes, as in UTF-16
            // output, are kept.
            out->assign(buffer.data(), static_cast<size_t>(o - buffer.data()));
            break;
        }
        // E2BIG means the output did not fit. The size doubles until it has passed INT_MAX; after
        // that the text is given back unconverted.
        if (err == E2BIG && size <= static_cast<size_t>(INT_MAX)) {
            size *= 2;
            continue;
        }
        if (err == E2BIG) {
            DebugLog(1, "[%s:%d] convertEncoding: Failed to allocate %d bytes\n", QB_FILE, __LINE__,
                     static_cast<int>(text.size() * 2));
        } else {
            DebugLog(1, "[%s:%d] convertEncoding: iconv failed, errno = %d\n", QB_FILE, __LINE__,
                     err);
        }
        *out = text;
        break;
    }
    // The loop is left through break alone, so the descriptor is closed once whatever the outcome.
    language::iconv_close(cd);
}

std::string EncodeToUTF8(const unsigned char* text) {
    std::string out;
    if (!text)
        return out;
    for (const unsigned char* p = text; *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else {
            // Treats the input as Latin-1, where byte and code point are equal, so two bytes are
            // always enough: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (*p >> 6));
            out += static_cast<char>(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

std::string DecodeFromUTF8(const unsigned char* text) {
    static const char* const kCount[] = {"two", "three", "four", "five", "six"};
    std::string out;
    if (!text)
        return out;
    size_t i = 0;
    while (text[i]) {
        unsigned char b = text[i];
        // Leaves 0x7F out, which then finds no length below and is skipped.
        if (b < 0x7F) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        size_t length = (b >= 0xC0 && b <= 0xDF)   ? 2
                        : (b >= 0xE0 && b <= 0xEF) ? 3
                        : (b >= 0xF0 && b <= 0xF7) ? 4
                        : (b >= 0xF8 && b <= 0xFB) ? 5
                        : (b >= 0xFC && b <= 0xFD) ? 6
                                                   : 0;
        if (length == 0) {  // 0x7F, a stray continuation byte, 0xFE, 0xFF
            ++i;
            continue;
        }
        size_t have = 1;
        // Stops at the terminator, so a cut-off sequence does not lead to reading past the end.
        // The bytes counted are not checked to be continuation bytes.
        while (have < length && text[i + have])
            ++have;
        if (have < length) {
            // A cut-off sequence leaves its lead byte in the output as it is, and decoding ends
            // there.
            out += static_cast<char>(b);
            DebugLog(1, "[%s:%d] DecodeFromUTF8 expected %s byte encoded character.", QB_FILE,
                     __LINE__, kCount[length - 2]);
            break;
        }
        unsigned char nextToLast = text[i + length - 2];
        unsigned char last = text[i + length - 1];
        // Keeps the low eight bits of the code point, which lie in the last two bytes: C3 A9 gives
        // 0xE9. Higher bits are dropped, so E2 82 AC (U+20AC) gives 0xAC.
        out += static_cast<char>(((nextToLast & 0x03) << 6) | (last & 0x3F));
        i += length;
    }
    return out;
}

unsigned UTF8ToANSI(const char* utf8, int length, std::string& out) {
    if (!utf8)
        return 0;
    // A length of -1 means NUL-terminated input, and the terminator is then converted along with
    // the text. A length of 0 makes the call fail and the function return 0.
    int wide = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    if (wide <= 0)
        return 0;
    std::vector<WCHAR> units(static_cast<size_t>(wide));
    wide = MultiByteToWideChar(CP_UTF8, 0, utf8, length, units.data(), wide);
    if (wide <= 0)
        return 0;
    int bytes = WideCharToMultiByte(CP_ACP, 0, units.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return 0;
    std::string ansi(static_cast<size_t>(bytes), '\0');
    bytes = WideCharToMultiByte(CP_ACP, 0, units.data(), wide, &ansi[0], bytes, nullptr, nullptr);
    if (bytes <= 0)
        return 0;
    ansi.resize(static_cast<size_t>(bytes));
    // Removes the terminator converted with the text, so that out holds the characters alone.
    if (length == -1 && !ansi.empty() && ansi.back() == '\0')
        ansi.pop_back();
    // Assigned at the very end, so out keeps its earlier content whenever 0 is returned.
    out = ansi;
    // Counts a terminator: "abc" returns 4 with a length of 3 or of -1, and 0 is left to mean
    // failure.
    return static_cast<unsigned>(ansi.size() + 1);
}

std::string UnicodeToUTF7(std::string text) {
    // Packed UTF-16 has an even number of bytes; anything else is returned as it came.
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > static_cast<size_t>(INT_MAX))
        return text;
    WString units = UnpackUTF16(text);
    int length = static_cast<int>(units.size());
    // For UTF-7 the flags must be 0 and both default-character arguments null, or the system call
    // fails.
    int n = WideCharToMultiByte(CP_UTF7, 0, units.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return text;
    std::string out(static_cast<size_t>(n), '\0');
    n = WideCharToMultiByte(CP_UTF7, 0, units.data(), length, &out[0], n, nullptr, nullptr);
    if (n <= 0)
        return text;
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string UTF7ToUnicode(std::string text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX))
        return text;
    int length = static_cast<int>(text.size());
    int n = MultiByteToWideChar(CP_UTF7, 0, text.data(), length, nullptr, 0);
    if (n <= 0)
        return text;
    std::vector<WCHAR> units(static_cast<size_t>(n));
    n = MultiByteToWideChar(CP_UTF7, 0, text.data(), length, units.data(), n);
    if (n <= 0)
        return text;
    std::string out;
    // The result is packed UTF-16, not readable text: "A" comes back as the bytes 41 00.
    PackUTF16(units.data(), static_cast<size_t>(n), out);
    return out;
}

std::string EncodeModifiedUTF7(std::string text) {
    if (text.size() % 2 != 0)
        return text;
    WString units = UnpackUTF16(text);
    std::string out;
    // The runs are written in IMAP's base64 directly: standard UTF-7 would
    // leave TAB, CR and LF unencoded and use '+' and '/' inside a run.
    EncodeMailboxName(units, out);
    return out;
}

namespace {
// Copies text outside the runs that start with shift, turning shift '-' into
// shift itself; each run up to the next '-' is decoded on its own as UTF-7.
std::string DecodeRuns(const std::string& text, char shift) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != shift) {
            // Plain bytes are widened to two, to match the packed units that UTF7ToUnicode adds
            // for the runs.
            PackByte(text[i], out);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '-') {
            PackByte(shift, out);
            i += 2;
            continue;
        }
        size_t end = text.find('-', i + 1);
        // The closing '-' belongs to the run. A run that is never closed extends to the end of the
        // text.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string run = text.substr(i, end - i);
        // Rewrites an IMAP run as standard UTF-7 so the system can decode it: "&AOk-" becomes
        // "+AOk-", which gives the bytes E9 00.
        if (shift == '&') {
            run[0] = '+';
            ReplaceAll(run, ",", "/");  // IMAP's base64 has ',' where UTF-7 has '/'
        }
        out += UTF7ToUnicode(run);
        i = end;
    }
    return out;
}
}  // namespace

std::string DecodeModifiedUTF7(std::string text) {
    // Gives packed UTF-16 bytes, where DecodeMailboxName gives a WString.
    return DecodeRuns(text, '&');
}

std::string DecodeUTF7(std::string text) {
    return DecodeRuns(text, '+');
}

void ReplaceAll(std::string& text, const char* from, const char* to) {
    // An empty search text would match at every position without end.
    if (!from || !*from || !to)
        return;
    std::string f(from), t(to);
    // A replacement that holds the searched text would never end: search on
    // after it instead of from the start.
    bool restart = t.find(f) == std::string::npos;
    size_t pos = text.find(f);
    while (pos != std::string::npos) {
        text.replace(pos, f.size(), t);
        // Starting again at 0 also catches matches that a replacement has just formed: "aa" to "a"
        // turns "aaaa" into "a". When the replacement contains the searched text, as with "," to
        // ",,", the search goes on behind it.
        pos = text.find(f, restart ? 0 : pos + t.size());
    }
}
