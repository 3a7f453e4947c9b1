/*
 * Converts between the raw data of a PST file and MAPI's forms. The entry id functions build and
 * take apart a 24-byte id from the store's uid and a node id. ToValues turns decoded file
 * properties into SPropValue entries, using Wide, Narrow and Fixed for the bytes. Those entries do
 * not own their data: strings, binaries, GUIDs and arrays live in the Holder passed in, which must
 * outlive each use of them.
 */
#include <cstring>

#include "platform/codepage/win32_codepage.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/pst/pst_private.h"

namespace platform {
namespace mapi {
namespace pst {

// The layout is four zero flag bytes, the 16-byte uid of the store, then the node id with its low
// byte first: 24 bytes in all. Node id 0x8022 ends the id with 22 80 00 00. ParseEntryId relies on
// exactly this layout.
std::string EntryId(const Context& ctx, uint32_t nid) {
    std::string e(4, '\0');
    e.append(reinterpret_cast<const char*>(ctx.uid), 16);
    for (int i = 0; i < 4; ++i)
        e.push_back(char((nid >> (8 * i)) & 0xFF));
    return e;
}

// Reads the last four bytes, low byte first, so cb must be at least 4; ParseEntryId checks the
// length before it calls.
uint32_t NidOf(const uint8_t* e, size_t cb) {
    const uint8_t* p = e + cb - 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Accepts only ids of this store, by length and uid; the four flag bytes are not compared. It does
// not tell whether the node exists, and nid is left alone on failure.
HRESULT ParseEntryId(const Context& ctx, ULONG cb, LPENTRYID eid, uint32_t& nid) {
    if (!eid || cb != 24)
        return MAPI_E_INVALID_ENTRYID;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(eid);
    if (memcmp(b + 4, ctx.uid, 16) != 0)
        return MAPI_E_INVALID_ENTRYID;
    nid = NidOf(b, cb);
    return S_OK;
}

// Folders are nodes of types 2 (normal) and 3 (search), messages of type 4.
bool IsFolderNid(uint32_t nid) {
    // The type sits in the low five bits: 0x122 & 0x1F is 2, a folder, while 0x124 & 0x1F is 4, a
    // message.
    return (nid & 0x1F) == 0x02 || (nid & 0x1F) == 0x03;
}

// Joins byte pairs, low byte first, whatever the byte order of the machine. An odd last byte is
// dropped. The uint8_t casts keep bytes of 0x80 and above from being sign-extended into the other
// half.
std::u16string Wide(const std::string& utf16le) {
    std::u16string w(utf16le.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = char16_t(uint8_t(utf16le[2 * i]) | uint8_t(utf16le[2 * i + 1]) << 8);
    return w;
}

// Plain ASCII text skips the conversion. Other text takes two calls, one for the length and one
// for the bytes; if the first reports nothing, the result is empty.
std::string Narrow(const std::u16string& w, UINT codePage) {
    if (w.empty())
        return std::string();
    bool ascii = true;
    for (size_t i = 0; i < w.size() && ascii; ++i)
        ascii = w[i] < 0x80;
    if (ascii)
        return std::string(w.begin(), w.end());
    int n = WideCharToMultiByte(codePage, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(codePage, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// Copies the leading bytes of d into out in the machine's byte order and ignores any beyond
// sizeof(T). When d is too short it returns false and leaves out as it was; ToValues then drops
// the property. memcpy is used because d need not be aligned for T.
template <class T>
bool Fixed(const std::string& d, T& out) {
    if (d.size() < sizeof(T))
        return false;
    memcpy(&out, d.data(), sizeof(T));
    return true;
}

// The file's values as the store hands them out. Texts of the ANSI format go
// back to the code page they were read in, so they stay PT_STRING8 as the
// file has them; the rest are PT_UNICODE.
void ToValues(const Context& ctx, const std::vector<PstProp>& in, Holder& h,
              std::vector<SPropValue>& out) {
    // Values are appended to out in file order. Pointers to elements of h are taken while later
    // properties still add to the same containers, so these containers must not move their
    // elements as they grow.
    UINT cp = ctx.file->CodePage();
    for (const PstProp& p : in) {
        ULONG id = PROP_ID(p.tag);
        ULONG type = PROP_TYPE(p.tag);
        // Ids from 0x8000 up are named properties, numbered per file. They are swapped for the id
        // in ctx.idMap; the type stays.
        if (id >= 0x8000) {
            auto it = ctx.idMap.find(id);
            if (it == ctx.idMap.end())
                continue;  // a name the map does not hold
            id = it->second;
        }
        SPropValue v{};
        v.ulPropTag = PROP_TAG(type, id);
        // A copy, because a subject may lose its marker below. The data is UTF-16, so the two
        // marker characters take four bytes, for example 01 00 05 00.
        std::string d = p.data;
        // The file keeps a subject as 0x01, the prefix's length, then the text.
        if (id == PROP_ID(PR_SUBJECT_W) && type == PT_UNICODE && d.size() >= 4 && d[0] == 1 &&
            d[1] == 0)
            d.erase(0, 4);
        bool ok = true;
        switch (type) {
            case PT_UNICODE:
                if (p.wasAnsi) {
                    h.bytes.push_back(Narrow(Wide(d), cp));
                    v.ulPropTag = PROP_TAG(PT_STRING8, id);
                    // For an empty text this points at the string's terminator, so the caller gets
                    // "" and not null.
                    v.Value.lpszA = &h.bytes.back()[0];
                } else {
                    h.wide.push_back(Wide(d));
                    v.Value.lpszW = &h.wide.back()[0];
                }
                break;
            case PT_BINARY:
                h.bytes.push_back(d);
                v.Value.bin.cb = ULONG(d.size());
                v.Value.bin.lpb = reinterpret_cast<LPBYTE>(&h.bytes.back()[0]);
                break;
            case PT_I2:
                ok = Fixed(d, v.Value.i);
                break;
            case PT_BOOLEAN: {
                // Stored in one byte or more; any non-zero byte is TRUE.
                bool any = false;
                // All bytes are checked, so 00 01 is TRUE. A value with no bytes at all is
                // dropped, not read as FALSE.
                for (char c : d)
                    any = any || c != 0;
                v.Value.b = any ? 1 : 0;
                ok = !d.empty();
                break;
            }
            case PT_LONG:
            case PT_ERROR:
            case PT_R4:
                // The three types share the same four bytes of the value union, so a float's bits
                // pass through l unchanged. The 8-byte types below go through li in the same way.
                ok = Fixed(d, v.Value.l);
                break;
            case PT_DOUBLE:
            case PT_APPTIME:
            case PT_CURRENCY:
            case PT_I8:
                ok = Fixed(d, v.Value.li.QuadPart);
                break;
            case PT_SYSTIME:
                ok = Fixed(d, v.Value.ft);
                break;
            case PT_CLSID:
                h.guids.push_back(GUID{});
                ok = Fixed(d, h.guids.back());
                v.Value.lpguid = &h.guids.back();
                break;
            case PT_MV_UNICODE:
                if (p.wasAnsi) {
                    h.narrows.emplace_back();
                    for (const std::string& s : p.values) {
                        h.bytes.push_back(Narrow(Wide(s), cp));
                        h.narrows.back().push_back(&h.bytes.back()[0]);
                    }
                    v.ulPropTag = PROP_TAG(PT_MV_STRING8, id);
                    v.Value.MVszA.cValues = ULONG(h.narrows.back().size());
                    // Taken only after the loop, since push_back can move the pointer array while
                    // it grows.
                    v.Value.MVszA.lppszA = h.narrows.back().data();
                } else {
                    h.wides.emplace_back();
                    for (const std::string& s : p.values) {
                        h.wide.push_back(Wide(s));
                        h.wides.back().push_back(&h.wide.back()[0]);
                    }
                    v.Value.MVszW.cValues = ULONG(h.wides.back().size());
                    v.Value.MVszW.lppszW = h.wides.back().data();
                }
                break;
            case PT_MV_BINARY:
                h.bins.emplace_back();
                for (const std::string& s : p.values) {
                    h.bytes.push_back(s);
                    h.bins.back().push_back(
                        SBinary{ULONG(s.size()), reinterpret_cast<LPBYTE>(&h.bytes.back()[0])});
                }
                v.Value.MVbin.cValues = ULONG(h.bins.back().size());
                v.Value.MVbin.lpbin = h.bins.back().data();
                break;
            case PT_MV_LONG: {
                h.bytes.emplace_back();
                std::string& buf = h.bytes.back();
                for (const std::string& s : p.values)
                    if (s.size() >= 4)
                        buf.append(s, 0, 4);
                v.Value.MVl.cValues = ULONG(buf.size() / 4);
                v.Value.MVl.lpl = reinterpret_cast<LONG*>(&buf[0]);
                break;
            }
            case PT_MV_SYSTIME:
            case PT_MV_I8:
            case PT_MV_DOUBLE:
            case PT_MV_CURRENCY:
            case PT_MV_APPTIME: {
                h.bytes.emplace_back();
                std::string& buf = h.bytes.back();
                for (const std::string& s : p.values)
                    if (s.size() >= 8)
                        buf.append(s, 0, 8);
                // One branch serves all five types, as each element is eight bytes wide and the
                // arrays in the union share one layout of count and pointer.
                v.Value.MVli.cValues = ULONG(buf.size() / 8);
                v.Value.MVli.lpli = reinterpret_cast<LARGE_INTEGER*>(&buf[0]);
                break;
            }
            case PT_MV_CLSID: {
                h.bytes.emplace_back();
                std::string& buf = h.bytes.back();
                for (const std::string& s : p.values)
                    if (s.size() >= 16)
                        buf.append(s, 0, 16);
                v.Value.MVguid.cValues = ULONG(buf.size() / 16);
                v.Value.MVguid.lpguid = reinterpret_cast<GUID*>(&buf[0]);
                break;
            }
            default:
                // Objects (attached items) are opened, not read; other types are
                // not values a caller can use.
                ok = false;
                break;
        }
        // A property that is too short or of a type not handled is left out without an error, so
        // out may be shorter than in. Data already placed in h for it stays there unused.
        if (ok)
            out.push_back(v);
    }
}

}  // namespace pst
}  // namespace mapi
}  // namespace platform
