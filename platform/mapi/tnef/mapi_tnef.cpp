/*
 * Encodes a MAPI message as a TNEF stream and writes it to the caller's IStream. OpenTnefStreamEx
 * makes a TnefEncoder, AddProps gathers the property choices in it, and Finish runs Encode over
 * the message and writes the result. Encode and EncodeAttachment each have Collect read an
 * object's properties into a PropSet, pick some out for attributes of their own, and pass the
 * whole set to TnefWriter as a property list. The two functions call each other for attached
 * messages, so nesting is recursive and bounded by a depth count. AddProps calls must come before
 * Finish, which reads the choices as they stand at that moment.
 */
#include "platform/mapi/tnef/mapi_tnef.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/codepage/win32_codepage.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_util.h"
#include "platform/mapi/tnef/mapi_filestream.h"
#include "platform/mapi/tnef/tnef_writer.h"

namespace {

using platform::mapi::tnef::TnefProp;
using platform::mapi::tnef::TnefWriter;
namespace tn = platform::mapi::tnef;

// PROP_TAG puts the property id in the high word and the type in the low word, so this tag is
// 0x00390040. Find compares whole tags, so the type given here has to match the stored one.
const ULONG kClientSubmitTime = PROP_TAG(PT_SYSTIME, 0x0039);
const ULONG kRenderingPosition = PROP_TAG(PT_LONG, 0x370B);
const ULONG kMessageRecipients = PROP_TAG(PT_OBJECT, 0x0E12);
const ULONG kMessageAttachments = PROP_TAG(PT_OBJECT, 0x0E13);

// Filled by AddProps and read by Collect. A default-constructed Choice excludes nothing and adds
// nothing, which is how attached messages are encoded in full.
struct Choice {
    std::vector<ULONG> exclude, include;              // for the message
    std::vector<ULONG> excludeAttach, includeAttach;  // for its attachments
};

// An entry matches on its whole tag, or on the id alone when its type is PT_UNSPECIFIED. So an
// entry for id 0x0037 with PT_UNSPECIFIED covers both the PT_STRING8 and the PT_UNICODE form of
// that property, while an entry typed PT_STRING8 leaves the PT_UNICODE form in.
bool Listed(const std::vector<ULONG>& tags, ULONG tag) {
    for (ULONG t : tags)
        if (t == tag || (PROP_TYPE(t) == PT_UNSPECIFIED && PROP_ID(t) == PROP_ID(tag)))
            return true;
    return false;
}

// The values of one object ready for a property list, and what they point into.
struct PropSet {
    // MAPI buffers released together in the destructor. The values in props point into them, so
    // the set must outlive every use of props.
    std::vector<LPVOID> blocks;
    // Text and binary read through streams lives here. A deque keeps its elements in place when it
    // grows at the end, so pointers taken into earlier strings stay valid; in a vector, a
    // reallocation could move short strings and leave those pointers dangling.
    std::deque<std::string> bytes;
    std::deque<std::u16string> wides;
    std::vector<TnefProp> props;
    PropSet() = default;
    // A copy would free the same blocks a second time, and its props would still point into the
    // first set.
    PropSet(const PropSet&) = delete;
    ~PropSet() {
        for (LPVOID b : blocks)
            MAPIFreeBuffer(b);
    }
};

// Every property of obj but the excluded ones, with the included ones added;
// values too large for GetProps come through their streams.
HRESULT Collect(IMAPIProp* obj, const std::vector<ULONG>& exclude,
                const std::vector<ULONG>& include, bool attachment, PropSet& set) {
    // The work goes in four steps: choose the tags, fetch their values in one GetProps call,
    // repair or drop the values that came back as errors, then attach names to the named ones.
    // Each MAPI buffer goes into set.blocks as soon as it is obtained, so an early return leaks
    // nothing.
    LPSPropTagArray list = nullptr;
    HRESULT hr = obj->GetPropList(0, &list);
    if (FAILED(hr))
        return hr;
    set.blocks.push_back(list);
    std::vector<ULONG> wanted;
    // Keeps the tags unique, so a tag that is both present on the object and listed in include is
    // fetched and written once.
    auto add = [&wanted](ULONG tag) {
        for (ULONG t : wanted)
            if (t == tag)
                return;
        wanted.push_back(tag);
    };
    for (ULONG i = 0; list && i < list->cValues; ++i) {
        ULONG tag = list->aulPropTag[i];
        ULONG type = PROP_TYPE(tag);
        // Objects are written in their own attributes, or not at all.
        if (type == PT_OBJECT || type == PT_ERROR || tag == kMessageRecipients ||
            tag == kMessageAttachments)
            continue;
        // Attachment data is left out of the property list because EncodeAttachment writes it as
        // attAttachData. The comparison is by id, so it also catches the object form of the same
        // property.
        if (attachment && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_BIN))
            continue;
        if (Listed(exclude, tag))
            continue;
        add(tag);
    }
    // Included tags are not checked against exclude: a tag named in both lists is still asked for.
    // Objects and attachment data stay barred here as well.
    for (ULONG tag : include) {
        if (PROP_TYPE(tag) == PT_OBJECT)
            continue;
        if (attachment && PROP_ID(tag) == PROP_ID(PR_ATTACH_DATA_BIN))
            continue;
        add(tag);
    }
    // Nothing to ask for is a success with an empty set, which PropList writes as a count of zero.
    if (wanted.empty())
        return S_OK;
    LPSPropTagArray tags = nullptr;
    if (MAPIAllocateBuffer(ULONG(CbNewSPropTagArray(wanted.size())),
                           reinterpret_cast<LPVOID*>(&tags)) != S_OK)
        return E_OUTOFMEMORY;
    set.blocks.push_back(tags);
    tags->cValues = ULONG(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i)
        tags->aulPropTag[i] = wanted[i];
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // GetProps can succeed with a warning while single properties failed. Those come back as
    // PT_ERROR values in their own slots, so only a real failure stops here and the loop below
    // deals with the rest.
    hr = obj->GetProps(tags, 0, &count, &values);
    if (FAILED(hr))
        return hr;
    set.blocks.push_back(values);

    std::vector<ULONG> namedTags;
    for (ULONG i = 0; i < count; ++i) {
        SPropValue v = values[i];
        if (PROP_TYPE(v.ulPropTag) == PT_ERROR) {
            // MAPI_E_NOT_ENOUGH_MEMORY is how GetProps marks a value that exists but is too large
            // to return inline; it is read through its stream instead. Any other error drops the
            // property.
            if (v.Value.err != MAPI_E_NOT_ENOUGH_MEMORY)
                continue;  // absent: nothing to say
            // The returned tag has lost its type to PT_ERROR, so the real one is taken from the
            // request. This relies on values coming back in the order of the requested tags.
            ULONG tag = wanted[i];
            std::string data;
            if (FAILED(platform::mapi::ReadPropertyStream(obj, tag, data)))
                continue;
            v.ulPropTag = tag;
            if (PROP_TYPE(tag) == PT_UNICODE) {
                std::u16string w;
                // Joins byte pairs, low byte first: 41 00 becomes 0x0041, the letter A. The
                // uint8_t casts stop bytes of 0x80 and up from being sign-extended into the high
                // half. A lone last byte is ignored.
                for (size_t k = 0; k + 1 < data.size(); k += 2)
                    w.push_back(char16_t(uint8_t(data[k]) | uint8_t(data[k + 1]) << 8));
                // Terminators stored in the stream are removed because the writer adds its own,
                // and counts it in the length.
                while (!w.empty() && w.back() == 0)
                    w.pop_back();
                set.wides.push_back(w);
                // The pointer is taken from the string inside the deque, not from the local one,
                // which ends with this block. Taking element 0 is valid even for an empty string,
                // where it is the terminator.
                v.Value.lpszW = &set.wides.back()[0];
            } else if (PROP_TYPE(tag) == PT_STRING8) {
                while (!data.empty() && data.back() == 0)
                    data.pop_back();
                set.bytes.push_back(data);
                v.Value.lpszA = &set.bytes.back()[0];
            } else if (PROP_TYPE(tag) == PT_BINARY) {
                set.bytes.push_back(data);
                v.Value.bin.cb = ULONG(data.size());
                // For an empty stream this points at the string's terminator with a count of 0,
                // and the check for empty values below then drops the property.
                v.Value.bin.lpb = reinterpret_cast<LPBYTE>(&set.bytes.back()[0]);
            } else {
                continue;
            }
        }
        // An empty binary or array says nothing, and decoders (ytnef) refuse a
        // value of no bytes.
        if ((PROP_TYPE(v.ulPropTag) == PT_BINARY && v.Value.bin.cb == 0) ||
            ((PROP_TYPE(v.ulPropTag) & MV_FLAG) && v.Value.MVl.cValues == 0))
            continue;
        TnefProp p;
        // Copies the SPropValue alone. Strings, binaries and arrays stay where they are, in
        // set.blocks, set.bytes or set.wides.
        p.value = v;
        // Ids from 0x8000 up are assigned per store and mean nothing elsewhere, so they need the
        // name behind them. namedTags grows in step with the named entries of set.props, and the
        // pairing further down depends on that.
        if (PROP_ID(v.ulPropTag) >= 0x8000) {
            p.named = true;
            namedTags.push_back(v.ulPropTag);
        }
        set.props.push_back(p);
    }
    if (namedTags.empty())
        return S_OK;

    // Named properties travel with their names; one without a name cannot.
    LPSPropTagArray asked = nullptr;
    if (MAPIAllocateBuffer(ULONG(CbNewSPropTagArray(namedTags.size())),
                           reinterpret_cast<LPVOID*>(&asked)) != S_OK)
        return E_OUTOFMEMORY;
    set.blocks.push_back(asked);
    asked->cValues = ULONG(namedTags.size());
    for (size_t i = 0; i < namedTags.size(); ++i)
        asked->aulPropTag[i] = namedTags[i];
    ULONG nameCount = 0;
    LPMAPINAMEID* names = nullptr;
    hr = obj->GetNamesFromIDs(&asked, nullptr, 0, &nameCount, &names);
    // With no names at hand nameCount is 0, so the loop below drops every named property and keeps
    // the ordinary ones; Collect still succeeds.
    if (FAILED(hr))
        names = nullptr, nameCount = 0;
    if (names)
        set.blocks.push_back(names);
    std::vector<TnefProp> kept;
    // Counts named properties only, as names has no entries for the others. With props named,
    // plain, named, the two named ones take names[0] and names[1].
    size_t n = 0;
    for (TnefProp& p : set.props) {
        if (!p.named) {
            kept.push_back(p);
            continue;
        }
        size_t at = n++;
        if (at >= nameCount || !names[at] || !names[at]->lpguid)
            continue;
        const MAPINAMEID& id = *names[at];
        // The GUID and the name are copied into the TnefProp, so they no longer depend on the
        // names buffer.
        p.guid = *id.lpguid;
        p.kind = id.ulKind;
        if (id.ulKind == MNID_STRING) {
            for (const WCHAR* w = id.Kind.lpwstrName; w && *w; ++w)
                p.name.push_back(*w);
        } else {
            p.id = id.Kind.lID;
        }
        kept.push_back(p);
    }
    set.props.swap(kept);
    return S_OK;
}

// Compares type as well as id, which is why callers look for the ANSI tag first and then for the
// Unicode one. The result points into set.props and is lost once that vector changes.
const SPropValue* Find(const PropSet& set, ULONG tag) {
    for (const TnefProp& p : set.props)
        if (p.value.ulPropTag == tag)
            return &p.value;
    return nullptr;
}

// Gives an empty string for a missing property, a null ANSI string and any type that is not text,
// so callers can chain fallbacks by testing empty() alone.
std::string Narrow(const SPropValue* v) {
    if (!v)
        return std::string();
    if (PROP_TYPE(v->ulPropTag) == PT_STRING8)
        return v->Value.lpszA ? v->Value.lpszA : "";
    if (PROP_TYPE(v->ulPropTag) == PT_UNICODE)
        return platform::mapi::AnsiFromWide(v->Value.lpszW);
    return std::string();
}

// Low byte first whatever the host's byte order. Le32(0x00010000), the TNEF version written by
// Encode, gives 00 00 01 00.
std::string Le16(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)};
}
std::string Le32(uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// The terminator becomes part of the string itself, so it is counted in the attribute's length and
// covered by its data.
std::string NarrowZ(const std::string& s) {
    return s + std::string(1, '\0');
}

// The whole stream of one message.
HRESULT Encode(IMessage* msg, uint16_t key, const Choice& choice, int depth, std::string& out);

// Appends one attachment to w: rendering data, title, then the data or the embedded message, and
// the property list last. att is released on each way out, and a failure is passed up so that
// Encode gives up the whole stream.
HRESULT EncodeAttachment(IMessage* msg, ULONG num, const Choice& choice, uint16_t key, int depth,
                         TnefWriter& w) {
    LPATTACH att = nullptr;
    HRESULT hr = msg->OpenAttach(num, nullptr, MAPI_BEST_ACCESS, &att);
    if (FAILED(hr))
        return hr;
    if (!att)
        return E_FAIL;
    PropSet set;
    hr = Collect(att, choice.excludeAttach, choice.includeAttach, true, set);
    if (FAILED(hr)) {
        att->Release();
        return hr;
    }
    const SPropValue* method = Find(set, PR_ATTACH_METHOD);
    // An attachment without a method, or with the method excluded by the caller, is treated as
    // attached by value.
    ULONG how = method ? ULONG(method->Value.l) : ATTACH_BY_VALUE;
    const SPropValue* pos = Find(set, kRenderingPosition);
    // Builds 14 bytes: 2 for the type (2 for OLE, otherwise 1), 4 for the position, then 2, 2 and
    // 4 of zeros. A missing position is written as 0xFFFFFFFF. This attribute goes first because
    // TNEF readers take it as the start of a new attachment.
    std::string rend = Le16(how == ATTACH_OLE ? 2 : 1) +
                       Le32(pos ? ULONG(pos->Value.l) : 0xFFFFFFFF) + Le16(0) + Le16(0) + Le32(0);
    w.Attribute(tn::kLevelAttachment, tn::attAttachRenddata, rend);
    // The first non-empty name wins: long file name, then short file name, then display name, each
    // tried as ANSI before Unicode. If all six are empty, no title attribute is written.
    std::string title = Narrow(Find(set, PR_ATTACH_LONG_FILENAME_A));
    if (title.empty())
        title = Narrow(Find(set, PR_ATTACH_LONG_FILENAME_W));
    if (title.empty())
        title = Narrow(Find(set, PR_ATTACH_FILENAME_A));
    if (title.empty())
        title = Narrow(Find(set, PR_ATTACH_FILENAME_W));
    if (title.empty())
        title = Narrow(Find(set, PR_DISPLAY_NAME_A));
    if (title.empty())
        title = Narrow(Find(set, PR_DISPLAY_NAME_W));
    if (!title.empty())
        w.Attribute(tn::kLevelAttachment, tn::attAttachTitle, NarrowZ(title));

    if (how == ATTACH_EMBEDDED_MSG) {
        LPUNKNOWN unk = nullptr;
        hr = att->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0, &unk);
        if (SUCCEEDED(hr) && unk) {
            std::string inner;
            // An attached message carries all of its own properties.
            hr = Encode(static_cast<IMessage*>(unk), key, Choice(), depth + 1, inner);
            unk->Release();
            if (FAILED(hr)) {
                att->Release();
                return hr;
            }
            TnefProp obj;
            obj.value.ulPropTag = PR_ATTACH_DATA_OBJ;
            // The object value is the 16 bytes of the interface id followed by a complete TNEF
            // stream with its own signature and key. PutValue writes it from the object member,
            // not from the SPropValue.
            obj.object.assign(reinterpret_cast<const char*>(&IID_IMessage), 16);
            obj.object += inner;
            set.props.push_back(obj);
        }
    } else {
        // References carry no data; an OLE object's may be a storage instead.
        std::string data;
        hr = platform::mapi::ReadPropertyStream(att, PR_ATTACH_DATA_BIN, data);
        if (SUCCEEDED(hr)) {
            // The data goes out whole as its own attribute, having been kept out of the property
            // list by Collect.
            w.Attribute(tn::kLevelAttachment, tn::attAttachData, data);
        } else if (hr != MAPI_E_NOT_FOUND && how == ATTACH_BY_VALUE) {
            att->Release();
            return hr;
        }
    }
    att->Release();
    // Written last because the embedded message was added to set.props above. Releasing att first
    // does no harm: the values point into memory held by set.
    w.Attribute(tn::kLevelAttachment, tn::attAttachment, TnefWriter::PropList(set.props));
    return S_OK;
}

// Takes over the caller's reference to table and releases it whether or not the query succeeds, so
// callers must not use the table afterwards. The rows belong to the caller, to be freed with
// FreeProws.
HRESULT Rows(LPMAPITABLE table, LPSRowSet* rows) {
    *rows = nullptr;
    HRESULT hr = HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, rows);
    table->Release();
    return hr;
}

HRESULT Encode(IMessage* msg, uint16_t key, const Choice& choice, int depth, std::string& out) {
    // Attached messages nest; a loop of them in a damaged store must end.
    if (depth > 16)
        return MAPI_E_CORRUPT_DATA;
    PropSet set;
    HRESULT hr = Collect(msg, choice.exclude, choice.include, false, set);
    if (FAILED(hr))
        return hr;
    TnefWriter w(key);
    w.Attribute(tn::kLevelMessage, tn::attTnefVersion, Le32(0x00010000));
    // Eight bytes: the ANSI code page, then four zeros. Code page 1252 gives E4 04 00 00 00 00 00
    // 00.
    w.Attribute(tn::kLevelMessage, tn::attOemCodepage, Le32(GetACP()) + Le32(0));
    std::string cls = Narrow(Find(set, PR_MESSAGE_CLASS_A));
    if (cls.empty())
        cls = Narrow(Find(set, PR_MESSAGE_CLASS_W));
    // The set may lack the class because the caller excluded it, yet the attribute is written
    // regardless. If this direct request gives nothing either, IPM.Note is used.
    if (cls.empty()) {
        // Class left out of the properties: ask for it on its own.
        LPSPropValue v = nullptr;
        if (SUCCEEDED(HrGetOneProp(msg, PR_MESSAGE_CLASS_A, &v)))
            cls = Narrow(v);
        MAPIFreeBuffer(v);
    }
    w.Attribute(tn::kLevelMessage, tn::attMessageClass, NarrowZ(cls.empty() ? "IPM.Note" : cls));
    std::string subject = Narrow(Find(set, PR_SUBJECT_A));
    if (subject.empty())
        subject = Narrow(Find(set, PR_SUBJECT_W));
    if (!subject.empty())
        w.Attribute(tn::kLevelMessage, tn::attSubject, NarrowZ(subject));
    // The dates appear twice in the stream, here as attributes and again in the property list,
    // unless they were excluded, in which case Find gives null and neither is written.
    if (const SPropValue* t = Find(set, kClientSubmitTime))
        w.Attribute(tn::kLevelMessage, tn::attDateSent, TnefWriter::Date(t->Value.ft));
    if (const SPropValue* t = Find(set, PR_MESSAGE_DELIVERY_TIME))
        w.Attribute(tn::kLevelMessage, tn::attDateRecd, TnefWriter::Date(t->Value.ft));

    LPMAPITABLE table = nullptr;
    if (SUCCEEDED(msg->GetRecipientTable(0, &table)) && table) {
        LPSRowSet rows = nullptr;
        if (SUCCEEDED(Rows(table, &rows)) && rows && rows->cRows) {
            std::vector<std::vector<TnefProp>> list;
            for (ULONG r = 0; r < rows->cRows; ++r) {
                std::vector<TnefProp> row;
                for (ULONG c = 0; c < rows->aRow[r].cValues; ++c) {
                    const SPropValue& v = rows->aRow[r].lpProps[c];
                    ULONG type = PROP_TYPE(v.ulPropTag);
                    // Rows carry no names for named properties, and PropList would write ids of
                    // 0x8000 and up with an empty GUID, so they are skipped, together with errors
                    // and objects.
                    if (type == PT_ERROR || type == PT_OBJECT || PROP_ID(v.ulPropTag) >= 0x8000)
                        continue;
                    TnefProp p;
                    p.value = v;
                    row.push_back(p);
                }
                list.push_back(row);
            }
            // Must run before FreeProws, as the values in list still point into the rows. The
            // bytes it returns are independent of them.
            w.Attribute(tn::kLevelMessage, tn::attRecipTable, TnefWriter::RowList(list));
        }
        FreeProws(rows);
    }
    w.Attribute(tn::kLevelMessage, tn::attMAPIProps, TnefWriter::PropList(set.props));

    // Reset because Rows has already released the recipient table this variable pointed to.
    table = nullptr;
    hr = msg->GetAttachmentTable(0, &table);
    if (SUCCEEDED(hr) && table) {
        LPSRowSet rows = nullptr;
        hr = Rows(table, &rows);
        if (FAILED(hr))
            return hr;
        for (ULONG r = 0; rows && r < rows->cRows; ++r) {
            const SPropValue* num =
                PpropFindProp(rows->aRow[r].lpProps, rows->aRow[r].cValues, PR_ATTACH_NUM);
            // Without its number an attachment cannot be opened, so the row is passed over.
            if (!num)
                continue;
            hr = EncodeAttachment(msg, ULONG(num->Value.l), choice, key, depth, w);
            // Leaves the loop instead of returning, so that the rows are freed first.
            if (FAILED(hr))
                break;
        }
        FreeProws(rows);
        if (FAILED(hr))
            return hr;
    }
    // out is assigned only here, so a failed encoding leaves the caller's string untouched.
    out = w.Bytes();
    return S_OK;
}

// Holds a reference to the stream and the message for its whole life, so the caller may release
// its own after opening. The choices pile up over AddProps calls and nothing clears them.
class TnefEncoder final : public ITnef {
  public:
    TnefEncoder(IStream* stream, IMessage* msg, uint16_t key)
        : m_stream(stream), m_msg(msg), m_key(key) {
        m_stream->AddRef();
        m_msg->AddRef();
    }
    ~TnefEncoder() {
        m_stream->Release();
        m_msg->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_ITNEF)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITnef*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // The decremented count is kept in a local because the object, and m_refs with it, is gone
    // after the delete.
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // A call needs the include or the exclude flag, and exclude wins if both are set. Neither ONLY
    // flag means both lists are filled: exclude with TNEF_PROP_MESSAGE_ONLY, 0x0A, adds to the
    // message list alone. A null list succeeds and changes nothing.
    HRESULT STDMETHODCALLTYPE AddProps(ULONG flags, ULONG, LPVOID, LPSPropTagArray list) override {
        if (!(flags & (TNEF_PROP_INCLUDE | TNEF_PROP_EXCLUDE)))
            return MAPI_E_INVALID_PARAMETER;
        if (!list)
            return S_OK;
        bool message = !(flags & TNEF_PROP_ATTACHMENTS_ONLY);
        bool attachments = !(flags & TNEF_PROP_MESSAGE_ONLY);
        for (ULONG i = 0; i < list->cValues; ++i) {
            ULONG tag = list->aulPropTag[i];
            if (flags & TNEF_PROP_EXCLUDE) {
                if (message)
                    m_choice.exclude.push_back(tag);
                if (attachments)
                    m_choice.excludeAttach.push_back(tag);
            } else {
                if (message)
                    m_choice.include.push_back(tag);
                // What an attachment lacks is not asked of it.
                if (attachments)
                    m_choice.includeAttach.push_back(tag);
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExtractProps(ULONG, LPSPropTagArray, LPSTnefProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Finish(ULONG, WORD* key, LPSTnefProblemArray* problems) override {
        if (problems)
            *problems = nullptr;
        std::string bytes;
        // The complete stream is built in memory first, so an encoding that fails has written
        // nothing to the caller's stream.
        HRESULT hr = Encode(m_msg, m_key, m_choice, 0, bytes);
        if (FAILED(hr))
            return hr;
        ULONG written = 0;
        hr = m_stream->Write(bytes.data(), ULONG(bytes.size()), &written);
        if (FAILED(hr))
            return hr;
        // A stream may accept fewer bytes than offered and still report success; a truncated TNEF
        // must not pass for a whole one.
        if (written != bytes.size())
            return STG_E_MEDIUMFULL;
        if (key)
            *key = m_key;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenTaggedBody(LPMESSAGE, ULONG, LPSTREAM*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE SetProps(ULONG, ULONG, ULONG, LPSPropValue) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE EncodeRecips(ULONG, LPMAPITABLE) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE FinishComponent(ULONG, ULONG, LPSPropTagArray, LPSPropValue,
                                              LPSPropTagArray, LPSTnefProblemArray*) override {
        return MAPI_E_NO_SUPPORT;
    }

  private:
    // Starts at 1: that reference belongs to whoever receives the object from OpenTnefStreamEx.
    std::atomic<ULONG> m_refs{1};
    IStream* m_stream;
    IMessage* m_msg;
    uint16_t m_key;
    Choice m_choice;
};

}  // namespace

// *tnef is cleared before the other checks, so the caller never sees a stale pointer after those
// failures. The stream name and the address book are ignored, and of the flags only TNEF_ENCODE is
// looked at.
HRESULT OpenTnefStreamEx(LPVOID, LPSTREAM stream, LPTSTR, ULONG flags, LPMESSAGE msg, WORD key,
                         LPADRBOOK, LPITNEF* tnef) {
    if (!tnef)
        return MAPI_E_INVALID_PARAMETER;
    *tnef = nullptr;
    if (!stream || !msg)
        return MAPI_E_INVALID_PARAMETER;
    if (!(flags & TNEF_ENCODE))
        return MAPI_E_NO_SUPPORT;
    *tnef = new TnefEncoder(stream, msg, key);
    return S_OK;
}
