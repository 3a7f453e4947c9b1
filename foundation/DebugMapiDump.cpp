// Property values and tables written into the debug log.
#include <cstring>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"

namespace {

const unsigned kLevel = 900;

// Wide text as UTF-8 for the narrow log, at most maxUnits UTF-16 units (a
// pair is never split). A null pointer prints as printf prints one.
std::string WideText(const WCHAR* text, size_t maxUnits) {
    if (!text)
        return "(null)";
    // The limit is tested before the unit is read, so text without a terminator is fine as long as
    // maxUnits units are readable.
    size_t n = 0;
    while (n < maxUnits && text[n])
        ++n;
    // A cut right after a high surrogate would leave half a character. With a limit of 1000 and
    // 0xD83D as the 1000th unit, 999 units are kept.
    if (n == maxUnits && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    std::string out;
    // A failed conversion yields empty text, so the caller still prints its brackets and line end.
    if (!UnicodeToMultiByte(WString(text, n), CP_UTF8, out))
        return std::string();
    return out;
}

// Passing a null pointer to %s is undefined in C, so the substitute text is supplied here.
const char* NarrowText(const char* text) {
    return text ? text : "(null)";
}

// The format must take six integers in the order month, day, year, hour, minute, second. No time
// zone is applied, so the time stays in UTC.
void DumpTime(const FILETIME& time, const char* format) {
    SYSTEMTIME st = {};
    FileTimeToSystemTime(&time, &st);  // an impossible time prints as zeros
    DebugLog(kLevel, format, st.wMonth, st.wDay, st.wYear, st.wHour, st.wMinute, st.wSecond);
}

// Ends its own line in both branches, which is why the PT_MV_CLSID case below adds no line end.
void DumpGuid(const GUID* guid) {
    if (!guid) {
        DebugLog(kLevel, " [(null)]\n");
        return;
    }
    DebugLog(kLevel, " [0x%08lx 0x%08lx 0x%08lx 0x", (unsigned long)guid->Data1,
             (unsigned long)guid->Data2, (unsigned long)guid->Data3);
    for (int i = 0; i < 8; ++i)
        DebugLog(kLevel, "%02x", guid->Data4[i]);
    DebugLog(kLevel, "]\n");
}

// A 64-bit integer as Windows' %lx prints its halves.
void DumpHalves(LONG high, DWORD low, const char* format) {
    // The cast through DWORD keeps a negative high half at eight digits even where long is 64 bits
    // wide. The value 5000000000 gives the halves 00000001 and 2a05f200.
    DebugLog(kLevel, format, (unsigned long)(DWORD)high, (unsigned long)low);
}

// Multi-valued values: each printed by `one`; a null array prints " NULL" per value.
template <typename T, typename F>
void DumpEach(ULONG count, const T* values, F one) {
    // A count of 0 prints nothing, and the separators and the final line end are left to `one` and
    // the caller.
    for (ULONG i = 0; i < count; ++i) {
        if (!values)
            DebugLog(kLevel, " NULL");
        else
            one(values[i]);
    }
}

}  // namespace

void DumpPropValue(SPropValue value) {
    // For example, type 0x3003 has both flags and is printed as the plain PT_LONG 0x0003, while
    // 0x1003 has MV_FLAG alone and stays an array.
    ULONG type = PROP_TYPE(value.ulPropTag);
    // A multi-valued instance (a table's one value of a multi-valued column).
    if ((type & (MV_FLAG | MV_INSTANCE)) == (MV_FLAG | MV_INSTANCE))
        type &= ~(MV_FLAG | MV_INSTANCE);
    const _PV& v = value.Value;
    switch (type) {
        case PT_NULL:
            DebugLog(kLevel, " PT_NULL [Value: 0x%08X]\n", (unsigned)v.ul);
            break;
        case PT_I2:
            // The short is widened with its sign, so 5 prints as 0x0005 but -1 as 0xffffffff.
            DebugLog(kLevel, " [0x%04lx]\n", (unsigned long)(DWORD)(LONG)v.i);
            break;
        case PT_LONG:
            DebugLog(kLevel, " [0x%08lx] %s\n", (unsigned long)v.ul, "");
            break;
        case PT_R4:
            DebugLog(kLevel, " [%f]\n", (double)v.flt);
            break;
        case PT_DOUBLE:
        case PT_APPTIME:
            DebugLog(kLevel, " [%f]\n", v.dbl);
            break;
        // Currency shares the 64-bit member with PT_I8 and is printed raw, without applying its
        // scale of 10000.
        case PT_CURRENCY:
        case PT_I8:
            DumpHalves(v.li.HighPart, v.li.LowPart, " [Hi: 0x%08lx Lo: %08lx]\n");
            break;
        case PT_ERROR:
            DebugLog(kLevel, " [Value: 0x%08lx] %s\n", (unsigned long)(DWORD)v.err,
                     GetHResultName(v.err));
            break;
        case PT_BOOLEAN:
            DebugLog(kLevel, " [%ld]\n", (long)v.b);
            break;
        case PT_STRING8:
            // The precision caps the output at 1000 bytes, whereas the wide case below counts 1000
            // UTF-16 units, which can become more bytes. The strings of multi-valued properties
            // have no such cap.
            DebugLog(kLevel, " [%.1000s]\n", NarrowText(v.lpszA));
            break;
        case PT_UNICODE:
            // The temporary string lives until the end of the full expression, so c_str() stays
            // valid throughout the log call.
            DebugLog(kLevel, " [%s]\n", WideText(v.lpszW, 1000).c_str());
            break;
        case PT_SYSTIME:
            DumpTime(v.ft, " [%02d/%02d/%04d %02d:%02d:%02d]\n");
            break;
        case PT_CLSID:
            DumpGuid(v.lpguid);
            break;
        case PT_BINARY:
            if (v.bin.cb == 28 && v.bin.lpb) {
                // A 28-byte value is a record key: its number is in bytes 20 to 27.
                unsigned long long key = 0;
                // The number is stored low byte first, so the loop runs from byte 27 down to byte
                // 20. Bytes 05 01 followed by six zeros give 0x105, which prints as 261.
                for (int i = 7; i >= 0; --i)
                    key = (key << 8) | v.bin.lpb[20 + i];
                DebugLog(kLevel, " [uRecordKey %llu]\n", key);
            } else {
                // Other binary values show their length and not their content; a 28-byte value
                // with a null pointer also lands here.
                DebugLog(kLevel, " [data length %ld]\n", (long)v.bin.cb);
            }
            break;
        case PT_MV_I2:
            DumpEach(v.MVi.cValues, v.MVi.lpi, [](short x) {
                DebugLog(kLevel, " [0x%04lx]", (unsigned long)(DWORD)(LONG)x);
            });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_LONG:
            DumpEach(v.MVl.cValues, v.MVl.lpl,
                     [](LONG x) { DebugLog(kLevel, " [0x%08lx]", (unsigned long)(DWORD)x); });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_R4:
            DumpEach(v.MVflt.cValues, v.MVflt.lpflt,
                     [](float x) { DebugLog(kLevel, " [%f]", (double)x); });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_DOUBLE:
        case PT_MV_APPTIME:
            DumpEach(v.MVdbl.cValues, v.MVdbl.lpdbl,
                     [](double x) { DebugLog(kLevel, " [%f]", x); });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_CURRENCY:
        case PT_MV_I8:
            DumpEach(v.MVli.cValues, v.MVli.lpli, [](const LARGE_INTEGER& x) {
                DumpHalves(x.HighPart, x.LowPart, " [Hi: 0x%08lx Lo: 0x%08lx]");
            });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_STRING8:
            DumpEach(v.MVszA.cValues, v.MVszA.lppszA,
                     [](const char* x) { DebugLog(kLevel, " [%s]", NarrowText(x)); });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_UNICODE:
            DumpEach(v.MVszW.cValues, v.MVszW.lppszW, [](const WCHAR* x) {
                // The largest size_t means no limit, so each string here has to be terminated.
                DebugLog(kLevel, " [%s]", WideText(x, (size_t)-1).c_str());
            });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_SYSTIME:
            DumpEach(v.MVft.cValues, v.MVft.lpft,
                     [](const FILETIME& x) { DumpTime(x, " [%02d/%02d/%04d %02d:%02d:%02d]"); });
            DebugLog(kLevel, "\n");
            break;
        case PT_MV_CLSID:
            DumpEach(v.MVguid.cValues, v.MVguid.lpguid, [](const GUID& x) { DumpGuid(&x); });
            break;
        case PT_MV_BINARY:
            break;  // nothing at all, not even a line end
        // Types without a case, such as PT_OBJECT, print no value but still end the line that
        // DumpTable began with the tag's name.
        default:
            DebugLog(kLevel, "\n");
            break;
    }
}

void DumpTable(ITableData* table, const char* title, const char* file, int line) {
    if (!table) {
        DebugLog(kLevel, "[%s:%d] %s: Table is NULL\n", file, line, title);
        return;
    }
    for (ULONG index = 0;; ++index) {
        LPSRow row = nullptr;
        // Past the last row the call can succeed and hand back no row, so both a failure and a
        // null row end the loop.
        if (FAILED(table->HrEnumRow(index, &row)) || !row)
            break;
        // The title waits for the first row, so a table without rows logs nothing.
        if (index == 0)
            DebugLog(kLevel, "[%s:%d] %s\n", file, line, title);
        DebugLog(kLevel, "Index: %d\n", (int)index);
        for (ULONG i = 0; row->lpProps && i < row->cValues; ++i) {
            // The name may sit in GetPropTagName's shared buffer; it is logged before the next
            // property's lookup can overwrite it.
            DebugLog(kLevel, "\t%d\t%s ", (int)i, GetPropTagName(row->lpProps[i].ulPropTag));
            DumpPropValue(row->lpProps[i]);
        }
        MAPIFreeBuffer(row);
    }
}

// Compares each tag with the whole array, so the cost grows with the square of count. Findings go
// to the log alone, and each occurrence is reported: tags A, B, A log A twice.
int CheckDuplicateProps(ULONG count, const SPropValue* props) {
    if (!props)
        return 0;
    for (ULONG i = 0; i < count; ++i) {
        ULONG tag = props[i].ulPropTag;
        // Values that came back as errors are not reported, even when their tags repeat.
        if (PROP_TYPE(tag) == PT_ERROR)
            continue;
        // The count includes the element itself, so 1 means the tag is unique. Whole tags are
        // compared, so one id with two types is no duplicate.
        ULONG same = 0;
        for (ULONG j = 0; j < count; ++j)
            if (props[j].ulPropTag == tag)
                ++same;
        if (same > 1) {
            DebugLog(100, "Assert in %s:%d\n", QB_FILE, __LINE__);
            // This text has no line end, because DumpPropValue continues the same line with the
            // value.
            DebugLog(kLevel, "Found duplicate properties in array 0x%08x - %s", (unsigned)tag,
                     GetPropTagName(tag));
            DumpPropValue(props[i]);
        }
    }
    return 0;
}
