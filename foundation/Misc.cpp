/*
 * Converts small values to and from text: rights bits, folder types, the product version,
 * XX-encoding digits and GUID bytes. Two tables drive the rights and folder conversions, and the
 * position of an entry is its meaning. The narrow rights functions go through the UTF-16 ones, and
 * the wide version text is made from the narrow one, so the rule for each format stands in one
 * place.
 */
#include "foundation/Misc.h"

#include <cstdio>
#include <cstring>

#include "foundation/UTF.h"

namespace {
// The index must agree with the FOLDER_PERM_ constants: 'w' at index 3 is 1 << 3 = 0x008.
// Reordering the letters changes the meaning of bits already held elsewhere.
const char kRightLetters[] = "lrswipcda";  // bit 0 first

// A folder type is the index plus 1, so "IPF.Contact" at index 2 is type 3 and 0 stays free for
// "none". A further entry also needs the fixed range '1' to '6' in ParseFolderType widened.
const char* const kFolderClasses[] = {"IPF.Note",    "IPF.Appointment", "IPF.Contact",
                                      "IPF.Journal", "IPF.StickyNote",  "IPF.Task"};
const unsigned kFolderTypes = sizeof kFolderClasses / sizeof kFolderClasses[0];

const int kMajorVersion = 3;
const int kMinorVersion = 1;
}  // namespace

unsigned ParseRightsW(const WCHAR* rights) {
    unsigned bits = 0;
    for (const WCHAR* p = rights; p && *p; ++p) {
        // Bits are OR-ed in, so order and repeats do not matter: "rlr" gives 0x003.
        for (unsigned i = 0; kRightLetters[i]; ++i)
            if (*p == static_cast<WCHAR>(kRightLetters[i]))
                bits |= 1u << i;
    }
    return bits;
}

unsigned ParseRights(const char* rights) {
    if (!rights)
        return 0;
    WString wide;
    MultiByteToUnicode(rights, CP_UTF8, wide);
    return ParseRightsW(wide.c_str());
}

WString FormatRightsW(unsigned bits) {
    WString out;
    for (unsigned i = 0; kRightLetters[i]; ++i)
        if (bits & (1u << i))
            out += static_cast<WCHAR>(kRightLetters[i]);
    return out;
}

std::string FormatRights(unsigned bits) {
    std::string out;
    UnicodeToMultiByte(FormatRightsW(bits), CP_UTF8, out);
    return out;
}

FolderType GetFolderType(const std::string& containerClass) {
    for (unsigned i = 0; i < kFolderTypes; ++i)
        if (_stricmp(containerClass.c_str(), kFolderClasses[i]) == 0)
            return i + 1;
    return 0;
}

std::string GetFolderClass(FolderType type) {
    if (type < 1 || type > kFolderTypes)
        return "";
    return kFolderClasses[type - 1];
}

std::string FormatFolderType(unsigned type) {
    if (type < 1 || type > kFolderTypes)
        return "";
    char digit[12];
    snprintf(digit, sizeof digit, "%u", type);
    return digit;
}

FolderType ParseFolderType(const char* text) {
    // Digits are taken one at a time: "x72" skips 'x' and '7' and gives 2, and "12" gives 1.
    for (const char* p = text; p && *p; ++p)
        if (*p >= '1' && *p <= '6')
            return static_cast<FolderType>(*p - '0');
    return 0;
}

// Built in a growing string: a long name is not cut.
void GetProductVersion(const std::string& name, std::string& out) {
    out = name + " " + std::to_string(kMajorVersion) + "." + std::to_string(kMinorVersion);
}

void GetProductVersionW(const std::string& name, WString& out) {
    std::string narrow;
    GetProductVersion(name, narrow);
    MultiByteToUnicode(narrow, CP_UTF8, out);
}

std::string CopyString(std::string text) {
    return text;
}

int XXDecodeValue(int c) {
    if (c == '+')
        return 0;
    if (c == '-')
        return 1;
    // The ranges follow on from one another: '9' is 11, 'A' 12, 'Z' 37, 'a' 38 and 'z' 63. 255
    // cannot be mistaken for a six-bit value.
    if (c >= '0' && c <= '9')
        return c - '0' + 2;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 12;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 38;
    return 255;
}

static_assert(sizeof(Guid) == sizeof(GUID), "a Guid is exactly the bytes of a GUID");

Guid::Guid() {
    GUID g;
    // Without a new GUID the bytes are all zero, so two objects built that way compare equal.
    if (FAILED(CoCreateGuid(&g)))
        memset(&g, 0, sizeof g);
    memcpy(m_data, &g, sizeof m_data);
}

Guid::~Guid() {}

const unsigned char* Guid::GetData() const {
    return m_data;
}

unsigned Guid::SetData(const void* bytes) {
    if (!bytes)
        return 0;
    // The caller must supply at least 16 readable bytes; no length is passed to check against.
    memcpy(m_data, bytes, GetSize());
    return GetSize();
}

unsigned Guid::GetSize() const {
    return sizeof m_data;
}

std::string Guid::ToString() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : m_data) {
        // High half first, so the byte 0x3F becomes "3f".
        s += kDigits[b >> 4];
        s += kDigits[b & 0x0F];
    }
    return s;
}

bool Guid::IsEqual(const void* bytes) const {
    return bytes && memcmp(m_data, bytes, sizeof m_data) == 0;
}

bool Guid::operator==(const Guid& other) const {
    return IsEqual(other.m_data);
}
