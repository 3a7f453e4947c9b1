/*
 * Keeps property values and named-property ids behind locks and turns them into the MAPI blocks
 * that IMAPIProp callers receive. Each stored value is a root block of its own, copied on the way
 * in and again on the way out, so no caller holds a pointer into the store. The Prop functions
 * check arguments, call the locked methods and report per-item trouble as problem entries or a
 * warning code. A result hangs on one root block, so freeing the root releases it whole on an
 * error path. The mutexes are not recursive: a method holding one must not call another method
 * that takes it.
 */
#include "platform/mapi/mapi_propbag.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/mapi/mapi_props.h"
#include "platform/mapi/mapi_testing.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {

namespace {

// Counts WCHAR units up to the NUL. A null pointer counts as 0, so callers need no check of their
// own.
size_t WideLen(const WCHAR* w) {
    size_t n = 0;
    while (w && w[n])
        ++n;
    return n;
}

// Bytes of the data a value carries (strings and binaries), else 0.
size_t DataSize(const SPropValue& v) {
    // Wide text counts in bytes: "abc" gives 6. Multi-valued types fall to the default and give 0,
    // so the large-value limit does not apply to them.
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8:
            return v.Value.lpszA ? strlen(v.Value.lpszA) : 0;
        case PT_UNICODE:
            return WideLen(v.Value.lpszW) * sizeof(WCHAR);
        case PT_BINARY:
            return v.Value.bin.cb;
        default:
            return 0;
    }
}

// The stored form is copied as it is when the types agree or wanted is PT_UNSPECIFIED; otherwise
// it goes through string conversion. The data is chained to parent, while dst itself is the
// caller's memory.
SCODE CopyOne(const SPropValue& src, ULONG wanted, LPVOID parent, SPropValue* dst) {
    if (PROP_TYPE(wanted) != PT_UNSPECIFIED && PROP_TYPE(wanted) != PROP_TYPE(src.ulPropTag))
        return ConvertStringProp(src, wanted, parent, dst);
    return CopyPropValues(1, &src, dst, MAPIAllocateMore, parent);
}

// Keeps the id and swaps the type, so the caller can still tell which property failed: 0x0037001F
// becomes 0x0037000A.
SPropValue ErrorValue(ULONG tag, SCODE sc) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    v.Value.err = sc;
    return v;
}

// The kind of a slot that Seed added only as padding. It differs from both MNID_ID (0) and
// MNID_STRING (1), so a padded slot does not match a real name.
const ULONG kUnused = 0xFFFFFFFF;

}  // namespace

// Joins the two parts, for example "IMAPIProp" and "GetProps" to "IMAPIProp::GetProps".
HRESULT InjectedPropFailure(const char* prefix, const char* method) {
    std::string name = std::string(prefix) + "::" + method;
    return InjectedFailure(name.c_str());
}

// NameMap

ULONG NameMap::IdOf(const MAPINAMEID& name, bool create) {
    // 0 can stand for "no id" because the ids of this map start at 0x8000.
    if (!name.lpguid)
        return 0;
    // Held over both the search and the append, so two threads asking for the same new name cannot
    // give it two ids.
    std::lock_guard<std::mutex> g(m_lock);
    WString text;
    if (name.ulKind == MNID_STRING && name.Kind.lpwstrName)
        text.assign(name.Kind.lpwstrName);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        // Numeric names compare by lid and string names by exact text, always within the same guid
        // and kind. The index gives the id: slot 2 is 0x8002.
        if (e.guid == *name.lpguid && e.kind == name.ulKind &&
            (name.ulKind == MNID_ID ? e.lid == name.Kind.lID : e.name == text))
            return (ULONG)(0x8000 + i);
    }
    // The last id made here is 0xFFFD: at 0x7FFD entries one more is appended, at 0x7FFE none. New
    // names go behind the last slot and do not fill padding, so after seeding 0x8005 in an empty
    // map the next new id is 0x8006.
    if (!create || m_entries.size() >= 0x7FFE)
        return 0;
    m_entries.push_back(
        Entry{*name.lpguid, name.ulKind, name.ulKind == MNID_ID ? name.Kind.lID : 0, text});
    return (ULONG)(0x8000 + m_entries.size() - 1);
}

// The guid and the text are copied into blocks chained to parent, so the result stays valid after
// the lock is released. On failure out may be partly filled, and blocks already made are freed
// with parent.
bool NameMap::NameOf(ULONG id, LPVOID parent, MAPINAMEID* out) const {
    std::lock_guard<std::mutex> g(m_lock);
    if (id < 0x8000 || id - 0x8000 >= m_entries.size())
        return false;
    const Entry& e = m_entries[id - 0x8000];
    if (e.kind == kUnused)
        return false;
    LPVOID block = nullptr;
    if (FAILED(MAPIAllocateMore(sizeof(GUID), parent, &block)))
        return false;
    memcpy(block, &e.guid, sizeof(GUID));
    out->lpguid = static_cast<LPGUID>(block);
    out->ulKind = e.kind;
    if (e.kind == MNID_ID) {
        out->Kind.lID = e.lid;
        return true;
    }
    if (FAILED(MAPIAllocateMore((ULONG)((e.name.size() + 1) * sizeof(WCHAR)), parent, &block)))
        return false;
    memcpy(block, e.name.c_str(), (e.name.size() + 1) * sizeof(WCHAR));
    out->Kind.lpwstrName = static_cast<LPWSTR>(block);
    return true;
}

bool NameMap::Seed(ULONG id, const MAPINAMEID& name) {
    if (!name.lpguid || id < 0x8000 || id > 0xFFFE)
        return false;
    std::lock_guard<std::mutex> g(m_lock);
    size_t at = id - 0x8000;
    // A filled slot is refused whatever name it holds, so an id already handed out does not change
    // its meaning.
    if (at < m_entries.size() && m_entries[at].kind != kUnused)
        return false;
    // The index is the id, so the gap has to be padded: seeding 0x8003 in an empty map makes four
    // slots, of which the first three stay unused.
    while (m_entries.size() <= at)
        m_entries.push_back(Entry{GUID{}, kUnused, 0, WString()});
    Entry& e = m_entries[at];
    e.guid = *name.lpguid;
    e.kind = name.ulKind;
    e.lid = name.ulKind == MNID_ID ? name.Kind.lID : 0;
    e.name = name.ulKind == MNID_STRING && name.Kind.lpwstrName ? WString(name.Kind.lpwstrName)
                                                                : WString();
    return true;
}

std::vector<ULONG> NameMap::Ids() const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<ULONG> ids;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].kind != kUnused)
            ids.push_back((ULONG)(0x8000 + i));
    return ids;
}

// PropData

PropData::~PropData() {
    // The strings and binaries of a value are chained to its block, so one free per value is
    // enough.
    for (LPSPropValue v : m_values)
        MAPIFreeBuffer(v);
}

// Works value by value and takes the lock for each one. When a value fails, those before it stay
// set and those after it are not tried.
SCODE PropData::Set(ULONG count, const SPropValue* values) {
    if (count && !values)
        return MAPI_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) {
        // An entry of one of these types is passed over without an error, and a value already
        // stored under its id stays.
        ULONG type = PROP_TYPE(values[i].ulPropTag);
        if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT || type == PT_UNSPECIFIED)
            continue;  // nothing to keep
        LPVOID block = nullptr;
        SCODE sc = MAPIAllocateBuffer(sizeof(SPropValue), &block);
        if (FAILED(sc))
            return sc;
        LPSPropValue copy = static_cast<LPSPropValue>(block);
        // The full copy is made before the lock is taken and before the old value is freed, so a
        // failed allocation leaves the stored value untouched.
        sc = CopyPropValues(1, &values[i], copy, MAPIAllocateMore, block);
        if (FAILED(sc)) {
            MAPIFreeBuffer(block);
            return sc;
        }
        std::lock_guard<std::mutex> g(m_lock);
        bool replaced = false;
        for (LPSPropValue& v : m_values) {
            // Compares ids, not whole tags: setting 0x0037001F replaces a stored 0x0037001E. The
            // new value takes over the old slot, which keeps the order of first setting.
            if (PROP_ID(v->ulPropTag) == PROP_ID(copy->ulPropTag)) {
                MAPIFreeBuffer(v);
                v = copy;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // Until push_back succeeds nobody else owns the copy, so it is freed here, and the
            // exception becomes a return code.
            try {
                m_values.push_back(copy);
            } catch (const std::bad_alloc&) {
                MAPIFreeBuffer(copy);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
        }
    }
    return S_OK;
}

// An equal id is not enough: the stored type must also answer the tag, or the value stays and the
// result is false.
bool PropData::Remove(ULONG tag) {
    std::lock_guard<std::mutex> g(m_lock);
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (PROP_ID(m_values[i]->ulPropTag) == PROP_ID(tag) &&
            TagAnswers(m_values[i]->ulPropTag, tag)) {
            MAPIFreeBuffer(m_values[i]);
            m_values.erase(m_values.begin() + i);
            return true;
        }
    }
    return false;
}

// False also when a value answers the tag but copying or converting it fails, so Has can be true
// where this is false.
bool PropData::Get(ULONG tag, LPVOID parent, SPropValue* out) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (LPSPropValue v : m_values)
        if (TagAnswers(v->ulPropTag, tag))
            return SUCCEEDED(CopyOne(*v, tag, parent, out));
    return false;
}

bool PropData::Has(ULONG tag) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (LPSPropValue v : m_values)
        if (TagAnswers(v->ulPropTag, tag))
            return true;
    return false;
}

// Lets a stream read a value in the text form its tag asks for. When the result is false, out is
// left unchanged.
bool PropData::Bytes(ULONG tag, std::string* out) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (LPSPropValue v : m_values) {
        if (!TagAnswers(v->ulPropTag, tag))
            continue;
        ULONG have = PROP_TYPE(v->ulPropTag), want = PROP_TYPE(tag);
        if (want == PT_UNSPECIFIED)
            want = have;
        if (have == PT_BINARY && want == PT_BINARY) {
            out->assign(reinterpret_cast<const char*>(v->Value.bin.lpb), v->Value.bin.cb);
            return true;
        }
        if (have == PT_STRING8 && want == PT_STRING8) {
            out->assign(v->Value.lpszA ? v->Value.lpszA : "");
            return true;
        }
        if (have == PT_STRING8 && want == PT_UNICODE) {
            WString w = WideFromAnsi(v->Value.lpszA);
            out->assign(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(WCHAR));
            return true;
        }
        if (have == PT_UNICODE && want == PT_UNICODE) {
            out->assign(reinterpret_cast<const char*>(v->Value.lpszW),
                        WideLen(v->Value.lpszW) * sizeof(WCHAR));
            return true;
        }
        if (have == PT_UNICODE && want == PT_STRING8) {
            out->assign(AnsiFromWide(v->Value.lpszW));
            return true;
        }
        // The value that answers is neither text nor binary, or its type does not fit the request.
        // An id has only one value, so looking further would find nothing.
        return false;
    }
    return false;
}

// A snapshot: another thread may add or remove values once the lock is released.
std::vector<ULONG> PropData::Tags() const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<ULONG> tags;
    for (LPSPropValue v : m_values)
        tags.push_back(v->ulPropTag);
    return tags;
}

HRESULT PropData::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                           LPSPropValue* out) const {
    return GetPropsWith(std::vector<SPropValue>(), tags, flags, count, out);
}

HRESULT PropData::GetPropsWith(const std::vector<SPropValue>& computed, LPSPropTagArray tags,
                               ULONG flags, ULONG* count, LPSPropValue* out) const {
    if (!count || !out)
        return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *out = nullptr;
    // Nothing is allocated in MAPI memory before the lists are made.
    try {
        // Held until the result is complete, because the candidate list points straight at stored
        // values, which Set or Remove would free.
        std::lock_guard<std::mutex> g(m_lock);
        // The candidates: computed values first, then stored ones of other ids.
        std::vector<const SPropValue*> all;
        for (const SPropValue& c : computed)
            all.push_back(&c);
        for (LPSPropValue v : m_values) {
            // A computed value hides the stored one by id alone, even if their types differ.
            bool shadowed = false;
            for (const SPropValue& c : computed)
                shadowed = shadowed || PROP_ID(c.ulPropTag) == PROP_ID(v->ulPropTag);
            if (!shadowed)
                all.push_back(v);
        }
        std::vector<ULONG> wanted;
        if (tags) {
            // The caller's order and count are kept, so result i answers tag i, including tags
            // that are not found.
            wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        } else {
            for (const SPropValue* v : all) {
                ULONG tag = v->ulPropTag;
                // Moves string tags to their wide form and keeps the multi-value flag: 0x101E -
                // 0x1E + 0x1F gives 0x101F.
                if ((flags & MAPI_UNICODE) && (PROP_TYPE(tag) & ~MV_FLAG) == PT_STRING8)
                    tag = CHANGE_PROP_TYPE(tag, PROP_TYPE(tag) - PT_STRING8 + PT_UNICODE);
                wanted.push_back(tag);
            }
        }
        LPVOID block = nullptr;
        // Room for at least one value is asked for, so an object without properties still yields a
        // block, with a count of 0.
        SCODE sc = MAPIAllocateBuffer(
            (ULONG)((wanted.size() ? wanted.size() : 1) * sizeof(SPropValue)), &block);
        if (FAILED(sc))
            return sc;
        LPSPropValue values = static_cast<LPSPropValue>(block);
        bool errors = false;
        for (size_t i = 0; i < wanted.size(); ++i) {
            const SPropValue* found = nullptr;
            for (const SPropValue* v : all) {
                if (TagAnswers(v->ulPropTag, wanted[i])) {
                    found = v;
                    break;
                }
            }
            if (!found) {
                values[i] = ErrorValue(wanted[i], MAPI_E_NOT_FOUND);
                errors = true;
                continue;
            }
            // Measured in the stored form, before any conversion. With the default limit of 32768
            // bytes, wide text of 16384 units passes and 16385 units (32770 bytes) gives an error
            // entry. Like a missing tag, this does not fail the call.
            if (DataSize(*found) > m_largeLimit) {
                values[i] = ErrorValue(wanted[i], MAPI_E_NOT_ENOUGH_MEMORY);
                errors = true;
                continue;
            }
            // Unlike a missing or oversized value, a failed copy ends the whole call. Freeing the
            // root block also releases the data of the entries already filled.
            sc = CopyOne(*found, wanted[i], block, &values[i]);
            if (FAILED(sc)) {
                MAPIFreeBuffer(block);
                return sc;
            }
        }
        *count = (ULONG)wanted.size();
        *out = values;
        // The warning is a success code, so the caller owns the block in both cases and must look
        // for PT_ERROR entries.
        return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
    } catch (const std::bad_alloc&) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
}

// Helpers of PropObject

HRESULT PropGetProps(const PropData& data, const std::vector<SPropValue>& computed,
                     LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* out) {
    return data.GetPropsWith(computed, tags, flags, count, out);
}

// Lists computed tags first, then stored ones whose id is not computed, in the same order
// GetPropsWith uses when no tags are given.
HRESULT PropGetPropList(const PropData& data, const std::vector<SPropValue>& computed, ULONG flags,
                        LPSPropTagArray* out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::vector<ULONG> tags;
    for (const SPropValue& c : computed)
        tags.push_back(c.ulPropTag);
    for (ULONG tag : data.Tags()) {
        bool shadowed = false;
        for (const SPropValue& c : computed)
            shadowed = shadowed || PROP_ID(c.ulPropTag) == PROP_ID(tag);
        if (shadowed)
            continue;
        if ((flags & MAPI_UNICODE) && PROP_TYPE(tag) == PT_STRING8)
            tag = CHANGE_PROP_TYPE(tag, PT_UNICODE);
        tags.push_back(tag);
    }
    LPSPropTagArray array = nullptr;
    SCODE sc = MAPIAllocateTagArray((ULONG)tags.size(), &array);
    if (FAILED(sc))
        return sc;
    for (size_t i = 0; i < tags.size(); ++i)
        array->aulPropTag[i] = tags[i];
    *out = array;
    return S_OK;
}

namespace {

// A caller that passes no out pointer simply does not learn of the problems. A null array on
// return means there were none.
HRESULT Problems(const std::vector<SPropProblem>& list, LPSPropProblemArray* out) {
    if (!out)
        return S_OK;
    *out = nullptr;
    if (list.empty())
        return S_OK;
    LPVOID block = nullptr;
    SCODE sc = MAPIAllocateBuffer((ULONG)CbNewSPropProblemArray(list.size()), &block);
    if (FAILED(sc))
        return sc;
    LPSPropProblemArray array = static_cast<LPSPropProblemArray>(block);
    array->cProblem = (ULONG)list.size();
    for (size_t i = 0; i < list.size(); ++i)
        array->aProblem[i] = list[i];
    *out = array;
    return S_OK;
}

}  // namespace

// Refused entries are noted by index and the rest carry on, so S_OK does not mean that all were
// stored. A failure of Set ends the call, with the earlier values kept.
HRESULT PropSetProps(PropData& data, ULONG count, LPSPropValue values,
                     LPSPropProblemArray* problems) {
    if (problems)
        *problems = nullptr;
    if (count && !values)
        return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> list;
    for (ULONG i = 0; i < count; ++i) {
        ULONG type = PROP_TYPE(values[i].ulPropTag);
        // Only these two cases are reported as problems. Error and null values go on to Set, which
        // skips them without a report.
        if (type == PT_OBJECT || PROP_ID(values[i].ulPropTag) == PROP_ID_NULL) {
            list.push_back(SPropProblem{i, values[i].ulPropTag, MAPI_E_INVALID_TYPE});
            continue;
        }
        SCODE sc = data.Set(1, &values[i]);
        if (FAILED(sc))
            return sc;
    }
    return Problems(list, problems);
}

// A missing property is a problem entry, not a failure: with three tags of which the second is
// absent, the call returns S_OK and one problem with index 1.
HRESULT PropDeleteProps(PropData& data, LPSPropTagArray tags, LPSPropProblemArray* problems) {
    if (problems)
        *problems = nullptr;
    if (!tags)
        return MAPI_E_INVALID_PARAMETER;
    std::vector<SPropProblem> list;
    for (ULONG i = 0; i < tags->cValues; ++i)
        if (!data.Remove(tags->aulPropTag[i]))
            list.push_back(SPropProblem{i, tags->aulPropTag[i], MAPI_E_NOT_FOUND});
    return Problems(list, problems);
}

// The stream works on a copy of the value's bytes, and the stored value changes only through
// commit. The tag must name a string or binary type; PT_UNSPECIFIED is refused.
HRESULT PropOpenStream(const std::shared_ptr<PropData>& data, ULONG tag, ULONG flags, bool writable,
                       LPUNKNOWN* out) {
    ULONG type = PROP_TYPE(tag);
    if (type != PT_STRING8 && type != PT_UNICODE && type != PT_BINARY)
        return MAPI_E_INVALID_TYPE;
    bool modify = (flags & MAPI_MODIFY) != 0;
    if (modify && !writable)
        return MAPI_E_NO_ACCESS;
    std::string bytes;
    // A missing value is accepted only when both MAPI_MODIFY and MAPI_CREATE are given; the stream
    // then starts empty.
    if (!data->Bytes(tag, &bytes) && !(modify && (flags & MAPI_CREATE)))
        return MAPI_E_NOT_FOUND;
    // A weak reference, so an open stream does not keep the data alive. A commit after the data is
    // gone returns MAPI_E_OBJECT_DELETED.
    std::weak_ptr<PropData> target = data;
    std::function<HRESULT(const std::string&)> commit;
    if (modify) {
        // Captures by value, because the function is handed to the stream and outlives this call.
        // A read-only stream gets an empty function.
        commit = [target, tag](const std::string& content) -> HRESULT {
            std::shared_ptr<PropData> d = target.lock();
            if (!d)
                return MAPI_E_OBJECT_DELETED;
            SPropValue v{};
            v.ulPropTag = tag;
            // These buffers are declared outside the switch because v points into them until
            // SetOne has made its copy.
            std::string narrow;
            WString wide;
            switch (PROP_TYPE(tag)) {
                case PT_STRING8:
                    narrow.assign(content.c_str());  // a NUL ends the text
                    v.Value.lpszA = &narrow[0];
                    break;
                case PT_UNICODE:
                    // Only whole WCHARs are taken: 7 bytes give 3 units and the odd byte is
                    // dropped. The second assign then cuts the text at its first NUL.
                    wide.assign(reinterpret_cast<const WCHAR*>(content.data()),
                                content.size() / sizeof(WCHAR));
                    wide.assign(wide.c_str());
                    v.Value.lpszW = &wide[0];
                    break;
                default:
                    v.Value.bin.cb = (ULONG)content.size();
                    v.Value.bin.lpb = (LPBYTE)content.data();
                    break;
            }
            // Stores under the tag the stream was opened with, so writing through a narrow tag
            // replaces a wide value of the same id.
            return d->SetOne(v);
        };
    }
    IStream* stream = nullptr;
    HRESULT hr = CreateMemoryStream(bytes.data(), bytes.size(), modify, commit, &stream);
    if (FAILED(hr))
        return hr;
    *out = stream;
    return S_OK;
}

HRESULT PropGetNamesFromIDs(NameMap* names, LPSPropTagArray* tags, LPGUID guid, ULONG flags,
                            ULONG* count, LPMAPINAMEID** out) {
    (void)flags;
    if (!names)
        return MAPI_E_NO_SUPPORT;
    if (!tags || !count || !out)
        return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *out = nullptr;
    std::vector<ULONG> ids;
    // A null tag array asks for all known names. The ids then come from the map, and a matching
    // tag array is handed back too.
    bool mine = !*tags;
    if (mine) {
        ids = names->Ids();
    } else {
        for (ULONG i = 0; i < (*tags)->cValues; ++i)
            ids.push_back(PROP_ID((*tags)->aulPropTag[i]));
    }
    LPVOID block = nullptr;
    // One slot more than needed, so an empty list does not ask for a block of zero bytes.
    SCODE sc = MAPIAllocateBuffer((ULONG)((ids.size() + 1) * sizeof(LPMAPINAMEID)), &block);
    if (FAILED(sc))
        return sc;
    LPMAPINAMEID* array = static_cast<LPMAPINAMEID*>(block);
    bool errors = false;
    for (size_t i = 0; i < ids.size(); ++i) {
        array[i] = nullptr;
        LPVOID one = nullptr;
        if (FAILED(sc = MAPIAllocateMore(sizeof(MAPINAMEID), block, &one))) {
            MAPIFreeBuffer(block);
            return sc;
        }
        LPMAPINAMEID name = static_cast<LPMAPINAMEID>(one);
        // An unknown id, or a name outside the requested set, leaves a null at its position and
        // turns the result into a warning. Positions must not shift, because the caller matches
        // names to tags by index.
        if (names->NameOf(ids[i], block, name) && (!guid || *name->lpguid == *guid))
            array[i] = name;
        else
            errors = true;
    }
    if (mine) {
        LPSPropTagArray list = nullptr;
        // The tag array is a separate root block that the caller frees on its own. Outputs are
        // assigned only after this last allocation, so a failure hands out nothing.
        if (FAILED(sc = MAPIAllocateTagArray((ULONG)ids.size(), &list))) {
            MAPIFreeBuffer(block);
            return sc;
        }
        for (size_t i = 0; i < ids.size(); ++i)
            list->aulPropTag[i] = PROP_TAG(PT_UNSPECIFIED, ids[i]);
        *tags = list;
    }
    *count = (ULONG)ids.size();
    *out = array;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT PropGetIDsFromNames(NameMap* names, ULONG count, LPMAPINAMEID* list, ULONG flags,
                            LPSPropTagArray* out) {
    if (!names)
        return MAPI_E_NO_SUPPORT;
    if (!out || (count && !list))
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    // Asking for every id by passing no names is not supported here.
    if (!count)
        return MAPI_E_NO_SUPPORT;
    LPSPropTagArray tags = nullptr;
    SCODE sc = MAPIAllocateTagArray(count, &tags);
    if (FAILED(sc))
        return sc;
    bool errors = false;
    for (ULONG i = 0; i < count; ++i) {
        // A null entry, or a name that is unknown and not to be created, gives 0.
        ULONG id = list[i] ? names->IdOf(*list[i], (flags & MAPI_CREATE) != 0) : 0;
        // The map knows no types, so a found id such as 0x8001 comes back as 0x80010000 and the
        // caller puts in the type. A missing one becomes 0x0000000A at the same index.
        tags->aulPropTag[i] = id ? PROP_TAG(PT_UNSPECIFIED, id) : PROP_TAG(PT_ERROR, 0);
        errors = errors || !id;
    }
    *out = tags;
    return errors ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT MakeErrorRecord(HRESULT hr, const char* component, LPMAPIERROR* out) {
    char text[64];
    // For MAPI_E_NOT_FOUND this gives "MAPI error 0x8004010f", 21 characters, well within the
    // buffer.
    snprintf(text, sizeof text, "MAPI error 0x%08x", (unsigned)hr);
    return MakeErrorRecordWith(text, component ? component : "", (ULONG)hr, out);
}

HRESULT MakeErrorRecordWith(const std::string& text, const std::string& comp, ULONG lowLevel,
                            LPMAPIERROR* out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    LPVOID block = nullptr;
    SCODE sc = MAPIAllocateBuffer(sizeof(MAPIERROR), &block);
    if (FAILED(sc))
        return sc;
    LPMAPIERROR e = static_cast<LPMAPIERROR>(block);
    // Clears the fields that are not set below, so the record holds no leftover memory.
    memset(e, 0, sizeof *e);
    LPVOID t = nullptr, c = nullptr;
    // Both strings are chained to the record, so the caller frees only that. The extra byte is for
    // the NUL that the copies below include.
    if (FAILED(sc = MAPIAllocateMore((ULONG)text.size() + 1, block, &t)) ||
        FAILED(sc = MAPIAllocateMore((ULONG)comp.size() + 1, block, &c))) {
        MAPIFreeBuffer(block);
        return sc;
    }
    memcpy(t, text.c_str(), text.size() + 1);
    memcpy(c, comp.c_str(), comp.size() + 1);
    e->ulVersion = MAPI_ERROR_VERSION;
    e->lpszError = static_cast<LPTSTR>(t);
    e->lpszComponent = static_cast<LPTSTR>(c);
    e->ulLowLevelError = lowLevel;
    *out = e;
    return S_OK;
}

}  // namespace mapi
}  // namespace platform
