// What the export driver's files share: the fixed property sets they ask
// for, and small readers of property values.
#pragma once

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "platform/Mapi.h"
#include "platform/Win32.h"

#ifndef PR_CLIENT_SUBMIT_TIME
#define PR_CLIENT_SUBMIT_TIME PROP_TAG(PT_SYSTIME, 0x0039)
#endif

namespace exportutil {

inline const ULONG kFolderTags[] = {PR_CONTENT_COUNT, PR_CONTAINER_CLASS_A, PR_DISPLAY_NAME_W,
                                    PR_DISPLAY_NAME_A};
inline const ULONG kItemTags[] = {PR_SUBJECT_W, PR_SUBJECT_A, PR_MESSAGE_CLASS_A,
                                  PR_TRANSPORT_MESSAGE_HEADERS_A};
// The flag set, and the times the item's internal date is taken from.
inline const ULONG kFlagTags[] = {PR_MESSAGE_FLAGS,      PR_LAST_VERB_EXECUTED,
                                  PR_FLAG_STATUS,        PR_MESSAGE_DELIVERY_TIME,
                                  PR_CLIENT_SUBMIT_TIME, PR_CREATION_TIME};
inline const ULONG kHierarchyTags[] = {PR_ENTRYID, PR_SUBFOLDERS, PR_DISPLAY_NAME_W,
                                       PR_DISPLAY_NAME_A, PR_CONTAINER_CLASS_A};

// A tag array of static tags, laid out as MAPI expects it.
template <size_t N>
struct TagArray {
    ULONG cValues = N;
    ULONG aulPropTag[N];
    explicit TagArray(const ULONG (&tags)[N]) {
        for (size_t i = 0; i < N; ++i)
            aulPropTag[i] = tags[i];
    }
    LPSPropTagArray get() { return reinterpret_cast<LPSPropTagArray>(this); }
};

inline const SPropValue* FindValue(const SPropValue* values, ULONG count, ULONG tag) {
    if (!values)
        return nullptr;
    for (ULONG i = 0; i < count; ++i)
        if (values[i].ulPropTag == tag)
            return &values[i];
    return nullptr;
}

inline bool IsTooLarge(const SPropValue* values, ULONG count, ULONG tag) {
    const SPropValue* v = FindValue(values, count, CHANGE_PROP_TYPE(tag, PT_ERROR));
    return v && v->Value.err == MAPI_E_NOT_ENOUGH_MEMORY;
}

// The wide text of a _W value, else of the _A value in the ANSI code page.
inline WString WideText(const SPropValue* values, ULONG count, ULONG wideTag, ULONG narrowTag) {
    WString out;
    if (const SPropValue* w = FindValue(values, count, wideTag)) {
        if (w->Value.lpszW)
            out = w->Value.lpszW;
    } else if (const SPropValue* a = FindValue(values, count, narrowTag)) {
        if (a->Value.lpszA)
            MultiByteToUnicode(a->Value.lpszA, CP_ACP, out);
    }
    return out;
}

inline std::string Utf8(const WString& text) {
    std::string out;
    UnicodeToMultiByte(text, CP_UTF8, out);
    return out;
}

// The bytes of a property too large for GetProps, read through its stream.
inline bool ReadPropertyStream(IMAPIProp* object, ULONG tag, const char* name, std::string& out) {
    out.clear();
    LPSTREAM stream = nullptr;
    HRESULT hr =
        object->OpenProperty(tag, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream));
    if (FAILED(hr) || !stream) {
        DebugLog(1, "[%s:%d] OpenProperty failed for %s. 0x%08x - %s\n", QB_FILE, __LINE__, name,
                 (unsigned)hr, GetHResultName(hr));
        return false;
    }
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    size_t size = (size_t)stat.cbSize.QuadPart;
    bool ok = true;
    try {
        out.assign(size, '\0');
    } catch (const std::bad_alloc&) {
        stream->Release();
        return false;
    }
    size_t got = 0;
    while (got < size) {
        ULONG chunk = (ULONG)std::min<size_t>(size - got, 1u << 20);
        ULONG read = 0;
        hr = stream->Read(&out[got], chunk, &read);
        if (FAILED(hr)) {
            DebugLog(1, "[%s:%d] IStream::Read failed for %s. 0x%08x - %s\n", QB_FILE, __LINE__,
                     name, (unsigned)hr, GetHResultName(hr));
            ok = false;
            break;
        }
        if (read == 0)
            break;
        got += read;
    }
    out.resize(got);
    stream->Release();
    return ok;
}

// A narrow text up to its first NUL.
inline void CutAtNul(std::string& text) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
}

// Seconds since 1970 of a file time the toolkit can carry as an internal
// date (1970 to 2097), else false.
inline bool UsableDate(const FILETIME& ft, time_t* out) {
    unsigned long long ticks = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    const unsigned long long k1970 = 116444736000000000ULL;
    if (ticks < k1970)
        return false;
    long long seconds = (long long)((ticks - k1970) / 10000000ULL);
    // 2098-01-01 00:00:00 UTC
    if (seconds >= 4039372800LL)
        return false;
    *out = (time_t)seconds;
    return true;
}

}  // namespace exportutil
