/*
 * Builds the bytes of a TNEF stream in a string. The constructor writes the header and each
 * Attribute call appends one framed, checksummed block, so blocks stand in the order of the calls.
 * The static functions build the data for such blocks without touching a writer: RowList is made
 * of PropLists, and PropList writes each value through PutValue. Numbers are put byte by byte, low
 * byte first, so the output does not depend on the host's byte order.
 */
#include "platform/mapi/tnef/tnef_writer.h"

#include <cstring>

namespace platform {
namespace mapi {
namespace tnef {

namespace {

// The upper half of v is ignored, so callers can pass wider values; Put32 splits its number this
// way. The signature 0x223E9F78 comes out as 78 9F 3E 22.
void Put16(std::string& s, uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}
// Pads relative to from, the start of the value, not to the start of the buffer. Five bytes
// written since from get three zeros, eight get none.
void Pad4(std::string& s, size_t from) {
    while ((s.size() - from) % 4)
        s.push_back('\0');
}
void PutRaw(std::string& s, const void* p, size_t n) {
    s.append(static_cast<const char*>(p), n);
}

// A counted value: its size, its bytes, padding to four.
void PutCounted(std::string& s, const void* p, size_t n) {
    // The size is that of the bytes alone. "Mail" with its terminator gives 05 00 00 00, the five
    // bytes and three zeros that the size does not count; a reader must round up to find the next
    // value.
    Put32(s, uint32_t(n));
    size_t from = s.size();
    PutRaw(s, p, n);
    Pad4(s, from);
}

// The size counts bytes, not characters, and includes the terminator: "Hi" gives size 6, six bytes
// and two of padding. A null pointer is written like an empty string, as a lone terminator.
void PutWideZ(std::string& s, const WCHAR* w) {
    std::string b;
    for (; w && *w; ++w)
        Put16(b, *w);
    Put16(b, 0);
    PutCounted(s, b.data(), b.size());
}

void PutNarrowZ(std::string& s, const char* a) {
    // A null pointer becomes an empty string, written with size 1 for the terminator and three
    // bytes of padding.
    std::string b(a ? a : "");
    b.push_back('\0');
    PutCounted(s, b.data(), b.size());
}

// Fixed-size types are written bare, while strings, binaries and objects are preceded by a count
// of values, which is 1 for a single one. Multi-valued types write their real count and then each
// element. Every case leaves a multiple of four bytes, so the next property starts aligned.
void PutValue(std::string& s, const TnefProp& p) {
    const SPropValue& v = p.value;
    ULONG type = PROP_TYPE(v.ulPropTag);
    switch (type) {
        case PT_I2:
            // Sixteen-bit values fill four bytes. The cast to uint16_t prevents sign extension: -1
            // is written as FF FF 00 00.
            Put32(s, uint16_t(v.Value.i));
            break;
        case PT_BOOLEAN:
            // Any non-zero value is written as 1.
            Put32(s, v.Value.b ? 1 : 0);
            break;
        case PT_LONG:
        case PT_ERROR:
            Put32(s, uint32_t(v.Value.l));
            break;
        case PT_R4: {
            uint32_t b;
            // Copies the bits of the float; a plain conversion to an integer would round the value
            // away.
            memcpy(&b, &v.Value.flt, 4);
            Put32(s, b);
            break;
        }
        case PT_DOUBLE:
        case PT_APPTIME: {
            uint64_t b;
            memcpy(&b, &v.Value.dbl, 8);
            Put64(s, b);
            break;
        }
        case PT_CURRENCY:
        case PT_I8:
            // PT_CURRENCY is read through li as well, since both are 64-bit integers in the same
            // place of the value union.
            Put64(s, uint64_t(v.Value.li.QuadPart));
            break;
        case PT_SYSTIME:
            Put32(s, v.Value.ft.dwLowDateTime);
            Put32(s, v.Value.ft.dwHighDateTime);
            break;
        case PT_CLSID:
            PutRaw(s, v.Value.lpguid, 16);
            break;
        case PT_STRING8:
            Put32(s, 1);
            PutNarrowZ(s, v.Value.lpszA);
            break;
        case PT_UNICODE:
            Put32(s, 1);
            PutWideZ(s, v.Value.lpszW);
            break;
        case PT_BINARY:
            Put32(s, 1);
            PutCounted(s, v.Value.bin.lpb, v.Value.bin.cb);
            break;
        case PT_OBJECT:
            Put32(s, 1);
            // The bytes come from p.object, which the caller has filled with interface id and
            // contents; the pointer in the SPropValue is not used.
            PutCounted(s, p.object.data(), p.object.size());
            break;
        case PT_MV_I2:
            Put32(s, v.Value.MVi.cValues);
            for (ULONG i = 0; i < v.Value.MVi.cValues; ++i)
                Put32(s, uint16_t(v.Value.MVi.lpi[i]));
            break;
        case PT_MV_LONG:
            Put32(s, v.Value.MVl.cValues);
            for (ULONG i = 0; i < v.Value.MVl.cValues; ++i)
                Put32(s, uint32_t(v.Value.MVl.lpl[i]));
            break;
        case PT_MV_R4:
            Put32(s, v.Value.MVflt.cValues);
            for (ULONG i = 0; i < v.Value.MVflt.cValues; ++i) {
                uint32_t b;
                memcpy(&b, &v.Value.MVflt.lpflt[i], 4);
                Put32(s, b);
            }
            break;
        case PT_MV_DOUBLE:
        case PT_MV_APPTIME:
            Put32(s, v.Value.MVdbl.cValues);
            for (ULONG i = 0; i < v.Value.MVdbl.cValues; ++i) {
                uint64_t b;
                memcpy(&b, &v.Value.MVdbl.lpdbl[i], 8);
                Put64(s, b);
            }
            break;
        case PT_MV_CURRENCY:
        case PT_MV_I8:
            Put32(s, v.Value.MVli.cValues);
            for (ULONG i = 0; i < v.Value.MVli.cValues; ++i)
                Put64(s, uint64_t(v.Value.MVli.lpli[i].QuadPart));
            break;
        case PT_MV_SYSTIME:
            Put32(s, v.Value.MVft.cValues);
            for (ULONG i = 0; i < v.Value.MVft.cValues; ++i) {
                Put32(s, v.Value.MVft.lpft[i].dwLowDateTime);
                Put32(s, v.Value.MVft.lpft[i].dwHighDateTime);
            }
            break;
        case PT_MV_CLSID:
            Put32(s, v.Value.MVguid.cValues);
            for (ULONG i = 0; i < v.Value.MVguid.cValues; ++i)
                PutRaw(s, &v.Value.MVguid.lpguid[i], 16);
            break;
        case PT_MV_STRING8:
            Put32(s, v.Value.MVszA.cValues);
            for (ULONG i = 0; i < v.Value.MVszA.cValues; ++i)
                PutNarrowZ(s, v.Value.MVszA.lppszA[i]);
            break;
        case PT_MV_UNICODE:
            Put32(s, v.Value.MVszW.cValues);
            for (ULONG i = 0; i < v.Value.MVszW.cValues; ++i)
                PutWideZ(s, v.Value.MVszW.lppszW[i]);
            break;
        case PT_MV_BINARY:
            Put32(s, v.Value.MVbin.cValues);
            for (ULONG i = 0; i < v.Value.MVbin.cValues; ++i)
                PutCounted(s, v.Value.MVbin.lpbin[i].lpb, v.Value.MVbin.lpbin[i].cb);
            break;
        default:
            // PT_NULL and unknown types carry no value.
            Put32(s, 0);
            break;
    }
}

}  // namespace

// The header is six bytes: four of signature and two of key. Attributes follow directly.
TnefWriter::TnefWriter(uint16_t key) {
    Put32(m_out, kSignature);
    Put16(m_out, key);
}

// Frames the data with 11 bytes: level 1, id 4, length 4, and checksum 2 after the data. A subject
// "Hi" with its terminator has length 3 and checksum 0x48 + 0x69 = 0xB1, so it takes 14 bytes in
// all. No padding is added here.
void TnefWriter::Attribute(uint8_t level, uint32_t id, const std::string& data) {
    m_out.push_back(char(level));
    Put32(m_out, id);
    Put32(m_out, uint32_t(data.size()));
    m_out += data;
    Put16(m_out, Checksum(data));
}

uint16_t TnefWriter::Checksum(const std::string& data) {
    uint32_t sum = 0;
    // The loop variable must be unsigned: with a signed char, bytes of 0x80 and up would be
    // subtracted. Overflow of the 32-bit sum is harmless because only its low 16 bits are kept.
    for (unsigned char c : data)
        sum += c;
    return uint16_t(sum & 0xFFFF);
}

std::string TnefWriter::PropList(const std::vector<TnefProp>& props) {
    std::string s;
    Put32(s, uint32_t(props.size()));
    for (const TnefProp& p : props) {
        // Type before id, each two bytes: tag 0x0037001E is written as 1E 00 37 00.
        Put16(s, PROP_TYPE(p.value.ulPropTag));
        Put16(s, PROP_ID(p.value.ulPropTag));
        // Goes by the id range, not by the named member, so a caller that passes such an id must
        // have filled guid and kind. The name sits between the tag and the value: GUID, kind, then
        // either the number or the counted UTF-16 text with its terminator.
        if (PROP_ID(p.value.ulPropTag) >= 0x8000) {
            PutRaw(s, &p.guid, 16);
            Put32(s, p.kind);
            if (p.kind == MNID_STRING) {
                std::string b;
                for (char16_t c : p.name)
                    Put16(b, c);
                Put16(b, 0);
                PutCounted(s, b.data(), b.size());
            } else {
                Put32(s, uint32_t(p.id));
            }
        }
        PutValue(s, p);
    }
    return s;
}

std::string TnefWriter::RowList(const std::vector<std::vector<TnefProp>>& rows) {
    std::string s;
    Put32(s, uint32_t(rows.size()));
    for (const auto& row : rows) {
        // Each row is a full property list with its own count, so rows may hold different numbers
        // of properties.
        std::string list = PropList(row);
        s += list;
    }
    return s;
}

std::string TnefWriter::Date(const FILETIME& ft) {
    // Zeroed first, so the fields are defined even if the conversion fails. No time-zone shift is
    // applied: the fields show the FILETIME as it is.
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ft, &st);
    std::string s;
    Put16(s, st.wYear);
    Put16(s, st.wMonth);
    Put16(s, st.wDay);
    Put16(s, st.wHour);
    Put16(s, st.wMinute);
    Put16(s, st.wSecond);
    // The weekday comes last here, whereas SYSTEMTIME keeps it between month and day, so the
    // structure cannot be copied as it is.
    Put16(s, st.wDayOfWeek);
    return s;
}

}  // namespace tnef
}  // namespace mapi
}  // namespace platform
