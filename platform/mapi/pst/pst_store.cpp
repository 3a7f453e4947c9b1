/*
 * Presents a PST file, read through PffFile, as MAPI objects: a store, its folders, messages and
 * attachments, and the tables that list them. OpenPstStore opens the file, fills one Context and
 * returns the store object; the objects opened from there share that Context, with its record key,
 * name map and overlay of changed values. Opening an entry parses its id, fetches the item and
 * loads its values into a PropData, which the object then serves. Calls that would create, delete,
 * copy or send items are refused, and changed folder and message values stay in the overlay, in
 * memory.
 */
#include "platform/mapi/pst/pst_store.h"

#include <cstring>
#include <deque>
#include <map>

#include "platform/codepage/win32_codepage.h"
#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_propbag.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_util.h"
#include "platform/mapi/pst/pff_file.h"
#include "platform/mapi/pst/pst_private.h"

namespace platform {
namespace mapi {
namespace pst {

namespace {

#ifndef PR_RENDERING_POSITION
#define PR_RENDERING_POSITION PROP_TAG(PT_LONG, 0x370B)
#endif
#ifndef PR_ADDRTYPE_W
#define PR_ADDRTYPE_W PROP_TAG(PT_UNICODE, 0x3002)
#endif

// The record key is the 16-byte value that OpenPstStore puts into entry ids. The three tags after
// it hold entry ids of standard folders, which FindInbox must not pick as its fallback.
const ULONG kRecordKey = PROP_TAG(PT_BINARY, 0x0FF9);
const ULONG kWastebasket = PROP_TAG(PT_BINARY, 0x35E3);
const ULONG kSentMail = PROP_TAG(PT_BINARY, 0x35E4);
const ULONG kOutbox = PROP_TAG(PT_BINARY, 0x35E2);
// The id without a type, because the same id serves an attachment's bytes as PT_BINARY and its
// embedded message as PT_OBJECT; OpenObject tests the two halves separately.
const ULONG kAttachDataId = 0x3701;
// The node OpenItem opens when the caller passes no entry id.
const uint32_t kRootNid = 0x122;

// Kept per thread, so LastOpenError must be called on the thread that tried to open the store. A
// successful open clears it.
thread_local std::string t_lastOpenError;

SPropValue Long(ULONG tag, LONG v) {
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.l = v;
    return p;
}
SPropValue Bool(ULONG tag, bool v) {
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.b = v ? 1 : 0;
    return p;
}
// Borrows the string's bytes instead of copying them: s must stay alive and unchanged until the
// value has been copied into a PropData or a table row. Passing a temporary would leave a dangling
// pointer.
SPropValue Bin(ULONG tag, const std::string& s) {
    SPropValue p{};
    p.ulPropTag = tag;
    p.Value.bin.cb = ULONG(s.size());
    p.Value.bin.lpb = reinterpret_cast<LPBYTE>(const_cast<char*>(s.data()));
    return p;
}

// The values of an item's first record set, with those the store adds.
HRESULT LoadData(const Context& ctx, PffItem& item, const std::vector<SPropValue>& extra,
                 std::shared_ptr<PropData>& data, const std::vector<uint32_t>* only = nullptr) {
    std::vector<PstProp> props;
    // On failure the properties that Props did manage to read are dropped with the local vector,
    // and data is left as it was.
    HRESULT hr = item.Props(0, props, only);
    if (FAILED(hr))
        return hr;
    // The values point into this holder, so it must live until Set has copied them.
    Holder h;
    std::vector<SPropValue> values;
    ToValues(ctx, props, h, values);
    values.insert(values.end(), extra.begin(), extra.end());
    data = std::make_shared<PropData>();
    if (data->Set(ULONG(values.size()), values.data()) != S_OK)
        return E_OUTOFMEMORY;
    return S_OK;
}

// Gives a folder's values, either the changed ones from the overlay or the file's plus those
// worked out here. An overlay hit returns the shared PropData itself, not a copy, so objects
// opened on the same folder after a change work on the same values.
HRESULT FolderData(Context& ctx, PffItem& item, std::shared_ptr<PropData>& data) {
    auto o = ctx.overlay.find(item.Id());
    if (o != ctx.overlay.end()) {
        data = o->second;
        return S_OK;
    }
    // Both lists may come back with a warning and hold nulls for unreadable entries. These still
    // count, which agrees with GetContentsTable, where such an entry keeps a row.
    std::vector<PffItemPtr> folders, messages;
    HRESULT hr = item.SubFolders(folders);
    if (FAILED(hr))
        return hr;
    hr = item.SubMessages(messages);
    if (FAILED(hr))
        return hr;
    // These strings are named variables because the values below point into them until LoadData
    // returns.
    std::string eid = EntryId(ctx, item.Id());
    std::string uid(reinterpret_cast<const char*>(ctx.uid), 16);
    // The low five bits of a node id give its kind: 0x2223 ends in 0x03 and is shown as a search
    // folder, while 0x122 ends in 0x02 and is a generic one.
    std::vector<SPropValue> extra = {
        Bin(PR_ENTRYID, eid),
        Long(PR_OBJECT_TYPE, MAPI_FOLDER),
        Long(PR_FOLDER_TYPE, (item.Id() & 0x1F) == 0x03 ? FOLDER_SEARCH : FOLDER_GENERIC),
        // What the file says may be stale; the counts are what can be read.
        Long(PR_CONTENT_COUNT, LONG(messages.size())),
        Bool(PR_SUBFOLDERS, !folders.empty()),
        Bin(PR_STORE_ENTRYID, ctx.storeEntryId),
        Bin(PR_STORE_RECORD_KEY, uid),
    };
    return LoadData(ctx, item, extra, data);
}

// The ids a contents table shows; a row reads only these of its item.
const std::vector<uint32_t>& ContentsIds();

// Gives a message's values for an opened object or for a table row. An embedded message bypasses
// the overlay, just as PstMessage::Changed does not put one there; the two tests must stay in
// step.
HRESULT MessageData(Context& ctx, PffItem& item, bool embedded, std::shared_ptr<PropData>& data,
                    bool forTable = false) {
    if (!embedded) {
        auto o = ctx.overlay.find(item.Id());
        if (o != ctx.overlay.end()) {
            data = o->second;
            return S_OK;
        }
    }
    // Bin points into these: they outlive the values' copy.
    std::string eid = EntryId(ctx, item.Id());
    // An entry id has 4 bytes of flags, 16 of record key and 4 of node id, so the part from offset
    // 20 is the node id alone. It differs for each item of the file and serves as the row's
    // instance key.
    std::string key = eid.substr(20);
    std::vector<SPropValue> extra = {Long(PR_OBJECT_TYPE, MAPI_MESSAGE),
                                     Bin(PR_STORE_ENTRYID, ctx.storeEntryId)};
    // An embedded message gets neither id: it is reached through its attachment's OpenObject, not
    // through OpenEntry.
    if (!embedded) {
        extra.push_back(Bin(PR_ENTRYID, eid));
        extra.push_back(Bin(PR_INSTANCE_KEY, key));
    }
    // The filter limits what is read from the file; the extra values are added in either case. An
    // overlay hit above ignores forTable, and the row is then narrowed by TableBuilder::Add.
    return LoadData(ctx, item, extra, data, forTable ? &ContentsIds() : nullptr);
}

// Gives an attachment's values, for a table row or for an opened object. The number is the
// attachment's position in the list from PffItem::Attachments, the same one OpenAttach takes as
// its index.
HRESULT AttachData(Context& ctx, PffItem& item, ULONG num, bool withData,
                   std::shared_ptr<PropData>& data) {
    int type = item.AttachmentType();
    std::vector<SPropValue> extra = {Long(PR_ATTACH_NUM, LONG(num)),
                                     Long(PR_OBJECT_TYPE, MAPI_ATTACH)};
    HRESULT hr = LoadData(ctx, item, extra, data);
    if (FAILED(hr))
        return hr;
    // A method recorded in the file wins. Otherwise it follows from libpff's type: 'i' is an
    // embedded message, 'r' a reference, and both 'd' and an unknown type count as by value.
    if (!data->Has(PR_ATTACH_METHOD))
        data->SetOne(Long(PR_ATTACH_METHOD, type == 'i'   ? ATTACH_EMBEDDED_MSG
                                            : type == 'r' ? ATTACH_BY_REFERENCE
                                                          : ATTACH_BY_VALUE));
    // Fetches the bytes when an attachment is being opened and its properties did not bring them
    // along. MAPI_E_NOT_FOUND is no failure here: the attachment opens without the data property.
    if (withData && type == 'd' && !data->Has(PR_ATTACH_DATA_BIN)) {
        std::string bytes;
        hr = item.AttachmentData(bytes);
        if (FAILED(hr) && hr != MAPI_E_NOT_FOUND)
            return hr;
        if (SUCCEEDED(hr))
            data->SetOne(Bin(PR_ATTACH_DATA_BIN, bytes));
    }
    // Table rows describe the attachment, so bytes that came with the file's properties are taken
    // out again.
    if (!withData)
        data->Remove(PR_ATTACH_DATA_BIN);
    return S_OK;
}

// A table of the items' values (large ones as PT_ERROR, as GetProps gives them).
// Rows made one item at a time, so that a folder's items are never all in
// memory at once; a row keeps only the columns asked for (all of the item's
// values when none are given), large values as PT_ERROR, absent ones left out.
class TableBuilder {
  public:
    // Frees the rows that were not handed over, as when a caller returns early on an error. After
    // Make the vector is empty and nothing is freed here.
    ~TableBuilder() {
        for (TableRow& r : m_rows)
            MAPIFreeBuffer(r.props);
    }
    // Copies one item's values into a row of its own, so the caller may drop the PropData
    // afterwards. A null filter leaves tags null, which asks GetProps for all values.
    HRESULT Add(const PropData& data, const std::vector<ULONG>* only = nullptr) {
        LPSPropTagArray tags = nullptr;
        if (only) {
            if (MAPIAllocateTagArray(ULONG(only->size()), &tags) != S_OK)
                return E_OUTOFMEMORY;
            for (size_t i = 0; i < only->size(); ++i)
                tags->aulPropTag[i] = (*only)[i];
        }
        ULONG count = 0;
        LPSPropValue values = nullptr;
        HRESULT hr = data.GetProps(tags, 0, &count, &values);
        MAPIFreeBuffer(tags);
        if (FAILED(hr))
            return hr;
        // Closes the gaps in place: of four values with the second not found, those at 0, 2 and 3
        // move to 0, 1 and 2, and kept is 3. Other errors stay, since they tell the caller that
        // the value exists but was not delivered in the row.
        ULONG kept = 0;
        for (ULONG i = 0; i < count; ++i)
            if (PROP_TYPE(values[i].ulPropTag) != PT_ERROR ||
                values[i].Value.err != MAPI_E_NOT_FOUND)
                values[kept++] = values[i];
        TableRow row{0, nullptr};
        hr = CopyTableRow(kept, values, &row);
        MAPIFreeBuffer(values);
        if (FAILED(hr))
            return hr;
        m_rows.push_back(row);
        return S_OK;
    }
    // The swap takes the rows out of the builder before they are passed on, so the destructor
    // cannot free them a second time, whatever CreateRowTable returns. A second call would start
    // from no rows.
    HRESULT Make(const std::vector<ULONG>& columns, LPMAPITABLE* out) {
        std::vector<TableRow> rows;
        rows.swap(m_rows);
        return CreateRowTable(std::move(rows), columns, out);
    }

  private:
    std::vector<TableRow> m_rows;
};

const std::vector<uint32_t>& ContentsIds();

// What a contents table shows of each item.
const std::vector<ULONG>& ContentsColumns() {
    // These are the values each row keeps, more than the eight columns GetContentsTable names at
    // first, so a caller can set further columns from this list. A column that is missing here is
    // not read from the file and stays absent from the rows.
    static const std::vector<ULONG> kColumns = {PR_ENTRYID,
                                                PR_INSTANCE_KEY,
                                                PR_OBJECT_TYPE,
                                                PR_MESSAGE_CLASS_W,
                                                PR_SUBJECT_W,
                                                PR_MESSAGE_FLAGS,
                                                PR_MESSAGE_SIZE,
                                                PR_MESSAGE_DELIVERY_TIME,
                                                PROP_TAG(PT_SYSTIME, 0x0039),
                                                PR_CREATION_TIME,
                                                PR_LAST_MODIFICATION_TIME,
                                                PR_SENDER_NAME_W,
                                                PR_HASATTACH,
                                                PROP_TAG(PT_LONG, 0x0017),
                                                PR_PRIORITY,
                                                PROP_TAG(PT_LONG, 0x0036),
                                                PR_LAST_VERB_EXECUTED,
                                                PR_FLAG_STATUS,
                                                PROP_TAG(PT_UNICODE, 0x0E04),
                                                PROP_TAG(PT_UNICODE, 0x0E03),
                                                PROP_TAG(PT_UNICODE, 0x1035)};
    return kColumns;
}

const std::vector<uint32_t>& ContentsIds() {
    // Derived from the column list, so that the two cannot drift apart, and built once on the
    // first call. The type is dropped because Props compares bare ids: 0x0037001F becomes 0x0037,
    // which also finds a narrow text in the file.
    static const std::vector<uint32_t> kIds = [] {
        std::vector<uint32_t> ids;
        for (ULONG tag : ContentsColumns())
            ids.push_back(PROP_ID(tag));
        return ids;
    }();
    return kIds;
}

// Hands out a copy in a MAPIAllocateBuffer block, which the caller must release with
// MAPIFreeBuffer. On failure neither output is touched.
HRESULT CopyOut(const std::string& bytes, ULONG* cb, LPENTRYID* eid) {
    if (!cb || !eid)
        return MAPI_E_INVALID_PARAMETER;
    LPVOID block = nullptr;
    if (MAPIAllocateBuffer(ULONG(bytes.size()), &block) != S_OK)
        return E_OUTOFMEMORY;
    memcpy(block, bytes.data(), bytes.size());
    *cb = ULONG(bytes.size());
    *eid = static_cast<LPENTRYID>(block);
    return S_OK;
}

// Declared ahead because PstFolder::OpenEntry calls it, while its body has to create PstFolder and
// PstMessage objects.
HRESULT OpenItem(const ContextPtr& ctx, ULONG cb, LPENTRYID eid, ULONG* type, LPUNKNOWN* out);

class PstMessage;

// An attachment with its values already loaded. It keeps the file's item as well, because an
// embedded message is opened from that item on demand.
class PstAttach : public PropObject<IAttach> {
  public:
    // The base class is initialised before the members, so ctx->names is read while ctx is still
    // set; the move into m_ctx comes after it. The other object classes here depend on the same
    // order.
    PstAttach(ContextPtr ctx, PffItemPtr item, std::shared_ptr<PropData> data)
        : PropObject<IAttach>(std::move(data), ctx->names, true),
          m_ctx(std::move(ctx)),
          m_item(std::move(item)) {}

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IAttachment || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IAttach"; }
    HRESULT OpenObject(ULONG tag, LPCIID iid, ULONG flags, LPUNKNOWN* out) override;

  private:
    ContextPtr m_ctx;
    PffItemPtr m_item;
};

// A message, either one of a folder or one embedded in an attachment. The difference shows when
// its values change: an embedded one does not enter the overlay.
class PstMessage : public PropObject<IMessage> {
  public:
    PstMessage(ContextPtr ctx, PffItemPtr item, std::shared_ptr<PropData> data, bool embedded)
        : PropObject<IMessage>(std::move(data), ctx->names, true),
          m_ctx(std::move(ctx)),
          m_item(std::move(item)),
          m_embedded(embedded) {}

    // Makes one row per attachment, in the file's order. One attachment whose values cannot be
    // loaded fails the whole table, unlike the folder tables, which put a placeholder in its
    // place.
    HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG, LPMAPITABLE* table) override {
        if (!table)
            return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        std::vector<PffItemPtr> atts;
        HRESULT hr = m_item->Attachments(atts);
        if (FAILED(hr))
            return hr;
        TableBuilder rows;
        for (size_t i = 0; i < atts.size(); ++i) {
            std::shared_ptr<PropData> d;
            hr = AttachData(*m_ctx, *atts[i], ULONG(i), false, d);
            if (SUCCEEDED(hr))
                hr = rows.Add(*d);
            if (FAILED(hr))
                return hr;
        }
        return rows.Make(
            {PR_ATTACH_NUM, PR_INSTANCE_KEY, PR_RECORD_KEY, PR_RENDERING_POSITION, PR_ATTACH_METHOD,
             PR_ATTACH_FILENAME_W, PR_ATTACH_LONG_FILENAME_W, PR_ATTACH_SIZE, PR_DISPLAY_NAME_W},
            table);
    }
    // Lists the attachments anew on each call and takes the one at that position, so num must be a
    // PR_ATTACH_NUM from the table. A number past the end is MAPI_E_NOT_FOUND.
    HRESULT STDMETHODCALLTYPE OpenAttach(ULONG num, LPCIID, ULONG, LPATTACH* attach) override {
        if (!attach)
            return MAPI_E_INVALID_PARAMETER;
        *attach = nullptr;
        std::vector<PffItemPtr> atts;
        HRESULT hr = m_item->Attachments(atts);
        if (FAILED(hr))
            return hr;
        if (num >= atts.size())
            return MAPI_E_NOT_FOUND;
        std::shared_ptr<PropData> d;
        hr = AttachData(*m_ctx, *atts[num], num, true, d);
        if (FAILED(hr))
            return hr;
        *attach = new PstAttach(m_ctx, atts[num], d);
        return S_OK;
    }
    // The file is opened for reading, so calls that would change its contents answer
    // MAPI_E_NO_ACCESS.
    HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID, ULONG, ULONG*, LPATTACH*) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        return MAPI_E_NO_ACCESS;
    }
    // Makes one row per recipient, numbered from 0 in the file's order. One recipient that cannot
    // be read fails the table.
    HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG, LPMAPITABLE* table) override {
        if (!table)
            return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        std::vector<std::vector<PstProp>> recips;
        HRESULT hr = m_item->Recipients(recips);
        if (FAILED(hr))
            return hr;
        TableBuilder rows;
        for (size_t i = 0; i < recips.size(); ++i) {
            // A fresh holder for each recipient: it backs the values until d has copied them and
            // frees the buffers before the next one is read.
            Holder h;
            std::vector<SPropValue> values;
            ToValues(*m_ctx, recips[i], h, values);
            values.push_back(Long(PR_ROWID, LONG(i)));
            PropData d;
            if (d.Set(ULONG(values.size()), values.data()) != S_OK)
                return E_OUTOFMEMORY;
            hr = rows.Add(d);
            if (FAILED(hr))
                return hr;
        }
        return rows.Make({PR_ROWID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_ADDRTYPE_W,
                          PR_RECIPIENT_TYPE, PR_ENTRYID},
                         table);
    }
    HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG, LPADRLIST) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG) override { return MAPI_E_NO_ACCESS; }
    // Accepts the call and changes nothing, so a caller that marks messages as read can go on.
    HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG) override { return S_OK; }

  protected:
    bool Supports(REFIID iid) const override { return iid == IID_IMessage || iid == IID_IMAPIProp; }
    const char* CallPrefix() const override { return "IMessage"; }
    // Puts this object's values into the overlay under the item's id. MessageData looks there
    // first, so the change shows when the message is opened again or its folder is listed, until
    // the Context is gone.
    HRESULT Changed() override {
        if (!m_embedded)
            m_ctx->overlay[m_item->Id()] = Data();
        return S_OK;
    }

  private:
    ContextPtr m_ctx;
    PffItemPtr m_item;
    bool m_embedded;
};

// Opens the message embedded in an attachment. The request must name id 0x3701 with type
// PT_OBJECT; the same id as PT_BINARY is answered MAPI_E_NO_SUPPORT here. An attachment of another
// type than 'i' has no message to give.
HRESULT PstAttach::OpenObject(ULONG tag, LPCIID iid, ULONG, LPUNKNOWN* out) {
    if (PROP_ID(tag) != kAttachDataId || PROP_TYPE(tag) != PT_OBJECT)
        return MAPI_E_NO_SUPPORT;
    if (*iid != IID_IMessage && *iid != IID_IMAPIProp)
        return MAPI_E_INTERFACE_NOT_SUPPORTED;
    if (m_item->AttachmentType() != 'i')
        return MAPI_E_NOT_FOUND;
    PffItemPtr sub;
    HRESULT hr = m_item->AttachedItem(sub);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<PropData> d;
    // The true marks the message as embedded: its values come from the file and not from the
    // overlay, and it gets no entry id. The object created below must be told the same.
    hr = MessageData(*m_ctx, *sub, true, d);
    if (FAILED(hr))
        return hr;
    *out = static_cast<IMessage*>(new PstMessage(m_ctx, sub, d, true));
    return S_OK;
}

// A folder: lists its messages and subfolders as tables and opens entries. Both tables are
// snapshots, built completely when they are asked for.
class PstFolder : public PropObject<IMAPIFolder> {
  public:
    PstFolder(ContextPtr ctx, PffItemPtr item, std::shared_ptr<PropData> data)
        : PropObject<IMAPIFolder>(std::move(data), ctx->names, true),
          m_ctx(std::move(ctx)),
          m_item(std::move(item)) {}

    HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG flags, LPMAPITABLE* table) override {
        if (!table)
            return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        TableBuilder rows;
        // The columns the table starts with. Each is also in ContentsColumns, and one added here
        // must be added there too, or the rows will lack it.
        std::vector<ULONG> columns = {PR_ENTRYID,       PR_INSTANCE_KEY,  PR_MESSAGE_CLASS_W,
                                      PR_SUBJECT_W,     PR_MESSAGE_FLAGS, PR_MESSAGE_DELIVERY_TIME,
                                      PR_SENDER_NAME_W, PR_MESSAGE_SIZE};
        // Folder-associated items (views, rules) are no part of the contents.
        if (flags & MAPI_ASSOCIATED)
            return rows.Make(columns, table);
        std::vector<PffItemPtr> messages;
        HRESULT hr = m_item->SubMessages(messages);
        if (FAILED(hr))
            return hr;
        // An item the file cannot give keeps its row, so that the caller
        // learns of it when it opens the entry (or finds none).
        for (auto& m : messages) {
            std::shared_ptr<PropData> d;
            // Covers both an entry libpff could not open, which is null, and one whose values fail
            // to load. The placeholder row then has the entry id if the item is known, and
            // otherwise just the object type.
            if (!m || FAILED(MessageData(*m_ctx, *m, false, d, true))) {
                d = Placeholder(m.get(), MAPI_MESSAGE);
                if (!d)
                    return E_OUTOFMEMORY;
            }
            hr = rows.Add(*d, &ContentsColumns());
            if (FAILED(hr))
                return hr;
            // The file's item keeps the values it read: let it go once its
            // row is made, so a large folder does not hold them all at once.
            d.reset();
            m.reset();
        }
        return rows.Make(columns, table);
    }
    // Lists the direct subfolders. The values of each come from FolderData, which lists that
    // folder's own subfolders and messages to count them, so the cost grows with the size of the
    // folders shown. Rows keep all values, as no filter is passed to Add.
    HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG, LPMAPITABLE* table) override {
        if (!table)
            return MAPI_E_INVALID_PARAMETER;
        *table = nullptr;
        std::vector<PffItemPtr> folders;
        HRESULT hr = m_item->SubFolders(folders);
        if (FAILED(hr))
            return hr;
        TableBuilder rows;
        for (const auto& f : folders) {
            std::shared_ptr<PropData> d;
            if (!f || FAILED(FolderData(*m_ctx, *f, d))) {
                d = Placeholder(f.get(), MAPI_FOLDER);
                if (!d)
                    return E_OUTOFMEMORY;
            }
            hr = rows.Add(*d);
            if (FAILED(hr))
                return hr;
        }
        return rows.Make({PR_ENTRYID, PR_DISPLAY_NAME_W, PR_SUBFOLDERS, PR_CONTENT_COUNT,
                          PR_CONTAINER_CLASS_W, PR_OBJECT_TYPE},
                         table);
    }
    // The id is looked up in the whole store, so an entry need not lie in this folder to be opened
    // through it.
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG, ULONG* type,
                                        LPUNKNOWN* out) override {
        return OpenItem(m_ctx, cb, eid, type, out);
    }
    HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*,
                                                ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG, LPMESSAGE*) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS,
                                             ULONG) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE CreateFolder(ULONG, LPTSTR, LPTSTR, LPCIID, ULONG,
                                           IMAPIFolder**) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR,
                                         LPMAPIPROGRESS, ULONG) override {
        return MAPI_E_NO_ACCESS;
    }
    HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG, LPENTRYID, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG) override {
        return MAPI_E_NO_ACCESS;
    }
    // Succeeds without changing anything, as PstMessage::SetReadFlag does. The message status
    // calls below do likewise and report a status of 0.
    HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG* status) override {
        if (status)
            *status = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG, LPENTRYID, ULONG, ULONG,
                                               ULONG* old) override {
        if (old)
            *old = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveContentsSort(LPSSortOrderSet, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        return MAPI_E_NO_ACCESS;
    }

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IMAPIFolder || iid == IID_IMAPIContainer || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IMAPIFolder"; }
    // From here on FolderData returns these values for the folder without looking at the file, so
    // the counts and flags in them stay as they were when the folder was loaded.
    HRESULT Changed() override {
        m_ctx->overlay[m_item->Id()] = Data();
        return S_OK;
    }

  private:
    // The row of an entry whose values cannot be read: its entry id when the
    // file names it, nothing else.
    std::shared_ptr<PropData> Placeholder(PffItem* item, ULONG type) {
        auto d = std::make_shared<PropData>();
        std::vector<SPropValue> values = {Long(PR_OBJECT_TYPE, LONG(type))};
        // Declared outside the if because the value made from it points into it until Set has run.
        std::string eid;
        if (item) {
            eid = EntryId(*m_ctx, item->Id());
            values.push_back(Bin(PR_ENTRYID, eid));
        }
        if (d->Set(ULONG(values.size()), values.data()) != S_OK)
            return nullptr;
        return d;
    }

    ContextPtr m_ctx;
    PffItemPtr m_item;
};

// Opens a folder or message by entry id for both the store and its folders. The id is checked
// against this store, then the node is fetched, and its id decides which kind of object is made.
// The type output is optional, and out stays null on failure.
HRESULT OpenItem(const ContextPtr& ctx, ULONG cb, LPENTRYID eid, ULONG* type, LPUNKNOWN* out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    uint32_t nid = kRootNid;
    // Only when both length and pointer are empty does the root stand in; with just one of them
    // given, ParseEntryId has to judge the id.
    if (cb || eid) {
        HRESULT hr = ParseEntryId(*ctx, cb, eid, nid);
        if (FAILED(hr))
            return hr;
    }
    PffItemPtr item;
    HRESULT hr = ctx->file->ItemById(nid, item);
    if (FAILED(hr))
        return hr;
    std::shared_ptr<PropData> d;
    if (IsFolderNid(nid)) {
        hr = FolderData(*ctx, *item, d);
        if (FAILED(hr))
            return hr;
        if (type)
            *type = MAPI_FOLDER;
        *out = static_cast<IMAPIFolder*>(new PstFolder(ctx, item, d));
        return S_OK;
    }
    // Of the nodes that are no folders, those with 0x04 in the low five bits open as messages:
    // 0x200024 does, 0x21 does not. Other nodes exist in the file but are no entries to a caller.
    if ((nid & 0x1F) != 0x04)
        return MAPI_E_NOT_FOUND;
    hr = MessageData(*ctx, *item, false, d);
    if (FAILED(hr))
        return hr;
    if (type)
        *type = MAPI_MESSAGE;
    *out = static_cast<IMessage*>(new PstMessage(ctx, item, d, false));
    return S_OK;
}

// Compares without regard to the case of ASCII letters, so ipf.note equals IPF.Note. b must be
// plain ASCII, because each of its bytes is held against one UTF-16 unit; that is why FindInbox
// converts its folder names first.
bool SameText(const std::u16string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i] < 0x80 ? char16_t(tolower(int(a[i]))) : a[i];
        if (x != char16_t(tolower(static_cast<unsigned char>(b[i]))))
            return false;
    }
    return true;
}

// The PST keeps no receive folder libpff shows: the IPM subtree's folder named
// as Outlook names its Inbox, else its first mail folder that is none of the
// store's other standard ones.
uint32_t FindInbox(Context& ctx) {
    if (ctx.inboxSearched)
        return ctx.inbox;
    // Set before the search starts, so a search that fails or finds nothing is not repeated: later
    // calls return the 0 that inbox still holds.
    ctx.inboxSearched = true;
    PffItemPtr subtree;
    if (FAILED(ctx.file->ItemById(ctx.ipmSubtree, subtree)))
        return 0;
    std::vector<PffItemPtr> folders;
    if (FAILED(subtree->SubFolders(folders)))
        return 0;
    // UTF-8 bytes. The French name is split into two literals because the c after \xA9 is a hex
    // digit and would be read as part of the escape.
    static const char* const kNames[] = {"Inbox",
                                         "Posteingang",
                                         "Bo\xC3\xAEte de r\xC3\xA9"
                                         "ception",
                                         "Bandeja de entrada",
                                         "Posta in arrivo",
                                         "Postvak IN",
                                         "Caixa de entrada",
                                         "Indbakke",
                                         "Inkorgen",
                                         "Innboks",
                                         "Saapuneet"};
    // Node ids of the standard folders the store names. They are kept out of the fallback below,
    // but a folder with one of the Inbox names is taken in any case. Without a readable store the
    // list is empty.
    std::vector<uint32_t> special;
    PffItemPtr store;
    if (SUCCEEDED(ctx.file->MessageStore(store))) {
        std::vector<PstProp> props;
        store->Props(0, props);
        for (const PstProp& p : props)
            if ((p.tag == kWastebasket || p.tag == kSentMail || p.tag == kOutbox) &&
                p.data.size() == 24)
                special.push_back(NidOf(reinterpret_cast<const uint8_t*>(p.data.data()), 24));
    }
    uint32_t fallback = 0;
    for (const auto& f : folders) {
        std::vector<PstProp> props;
        if (!f || FAILED(f->Props(0, props)))
            continue;
        std::u16string name, cls;
        for (const PstProp& p : props) {
            if (p.tag == PR_DISPLAY_NAME_W)
                name = Wide(p.data);
            if (p.tag == PR_CONTAINER_CLASS_W)
                cls = Wide(p.data);
        }
        std::string utf8 = Narrow(name, CP_UTF8);
        for (const char* n : kNames) {
            std::u16string w;
            // A length of -1 makes the count include the terminator: Inbox gives 6, so w gets 5
            // units.
            int len = MultiByteToWideChar(CP_UTF8, 0, n, -1, nullptr, 0);
            w.resize(size_t(len > 0 ? len - 1 : 0));
            if (len > 1)
                MultiByteToWideChar(CP_UTF8, 0, n, -1, &w[0], len);
            bool same = w.size() == name.size();
            // Case is ignored for ASCII letters alone; an accented letter must match exactly.
            for (size_t i = 0; same && i < w.size(); ++i) {
                char16_t a = name[i] < 0x80 ? char16_t(tolower(int(name[i]))) : name[i];
                char16_t b = w[i] < 0x80 ? char16_t(tolower(int(w[i]))) : w[i];
                same = a == b;
            }
            // A name match ends the search at once, even when an earlier folder has already been
            // noted as the fallback.
            if (same)
                return ctx.inbox = f->Id();
        }
        bool isSpecial = false;
        for (uint32_t s : special)
            isSpecial = isSpecial || s == f->Id();
        // The first folder that fits is kept: not a special one, and with mail as its class or no
        // class at all. Drafts is tested by its name because its entry id is not among the three
        // gathered above.
        if (!fallback && !isSpecial && (cls.empty() || SameText(cls, "IPF.Note")) &&
            !SameText(name, "Drafts"))
            fallback = f->Id();
    }
    return ctx.inbox = fallback;
}

// The store object. It opens entries, compares ids and names the Inbox as the receive folder. It
// does not override Changed as folders and messages do, so its own values do not enter the
// overlay.
class PstStore : public PropObject<IMsgStore> {
  public:
    PstStore(ContextPtr ctx, std::shared_ptr<PropData> data)
        : PropObject<IMsgStore>(std::move(data), ctx->names, true), m_ctx(std::move(ctx)) {}

    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    // ParseEntryId has already made sure that both ids carry this store's record key, so comparing
    // the node ids is enough. An id of another store is an error here and not merely unequal.
    HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID e1, ULONG cb2, LPENTRYID e2,
                                              ULONG, ULONG* result) override {
        if (!result)
            return MAPI_E_INVALID_PARAMETER;
        *result = FALSE;
        uint32_t a = 0, b = 0;
        HRESULT hr = ParseEntryId(*m_ctx, cb1, e1, a);
        if (FAILED(hr))
            return hr;
        hr = ParseEntryId(*m_ctx, cb2, e2, b);
        if (FAILED(hr))
            return hr;
        *result = a == b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG, ULONG* type,
                                        LPUNKNOWN* out) override {
        return OpenItem(m_ctx, cb, eid, type, out);
    }
    HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR, ULONG, ULONG, LPENTRYID) override {
        return MAPI_E_NO_ACCESS;
    }
    // Gives the Inbox for any message class; cls has no part in the search and is handed back as
    // the class that matched. The caller frees both blocks.
    HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR cls, ULONG flags, ULONG* cb, LPENTRYID* eid,
                                               LPTSTR* explicitClass) override {
        if (!cb || !eid)
            return MAPI_E_INVALID_PARAMETER;
        *cb = 0;
        *eid = nullptr;
        if (explicitClass)
            *explicitClass = nullptr;
        uint32_t inbox = FindInbox(*m_ctx);
        if (!inbox)
            return MAPI_E_NOT_FOUND;
        HRESULT hr = CopyOut(EntryId(*m_ctx, inbox), cb, eid);
        if (FAILED(hr) || !explicitClass)
            return hr;
        // The class that matched: the one asked for (the Inbox takes all mail).
        size_t bytes = 1;
        // The size in bytes includes the terminator, and the flag tells how cls is to be read: IPM
        // takes 4 bytes as narrow text and 8 as UTF-16.
        if (cls)
            bytes = (flags & MAPI_UNICODE) ? 2 * (std::char_traits<char16_t>::length(
                                                      reinterpret_cast<const char16_t*>(cls)) +
                                                  1)
                                           : strlen(cls) + 1;
        LPVOID block = nullptr;
        if (MAPIAllocateBuffer(ULONG(bytes), &block) != S_OK) {
            // The entry id was already handed out, so it is taken back: a failed call must not
            // leave the caller with a block it does not know of.
            MAPIFreeBuffer(*eid);
            *eid = nullptr;
            *cb = 0;
            return E_OUTOFMEMORY;
        }
        memset(block, 0, bytes);
        if (cls)
            memcpy(block, cls, bytes);
        *explicitClass = static_cast<LPTSTR>(block);
        return S_OK;
    }
    // A table of one row, the Inbox for the class IPM, or of none when no Inbox was found. The
    // entry id is built before that is known and is used for the row alone.
    HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG, LPMAPITABLE* table) override {
        if (!table)
            return MAPI_E_INVALID_PARAMETER;
        uint32_t inbox = FindInbox(*m_ctx);
        std::vector<TableRow> rows;
        std::string eid = EntryId(*m_ctx, inbox);
        SPropValue cls{};
        cls.ulPropTag = PR_MESSAGE_CLASS_A;
        cls.Value.lpszA = const_cast<char*>("IPM");
        SPropValue values[] = {Bin(PR_ENTRYID, eid), cls};
        if (inbox) {
            TableRow row{0, nullptr};
            HRESULT hr = CopyTableRow(2, values, &row);
            if (FAILED(hr))
                return hr;
            rows.push_back(row);
        }
        return CreateRowTable(std::move(rows), {PR_ENTRYID, PR_MESSAGE_CLASS_A}, table);
    }
    HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* flags) override {
        if (flags)
            *flags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG, LPENTRYID, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG, LPMAPITABLE*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG, ULONG, LPENTRYID) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE NotifyNewMail(LPNOTIFICATION) override { return MAPI_E_NO_SUPPORT; }

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IMsgStore || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IMsgStore"; }

  private:
    ContextPtr m_ctx;
};

// Seeds the store's map with the file's names, so the file's named
// properties keep their names and new names get ids of their own.
void SeedNames(Context& ctx) {
    for (const auto& n : ctx.file->Names()) {
        MAPINAMEID name{};
        // Local copies, because MAPINAMEID takes pointers to non-const data while the file's map
        // is const here. They need to last just for the IdOf call.
        GUID guid = n.second.guid;
        std::u16string text = n.second.name;
        name.lpguid = &guid;
        name.ulKind = n.second.kind;
        if (n.second.kind == MNID_STRING)
            name.Kind.lpwstrName = &text[0];
        else
            name.Kind.lID = LONG(n.second.id);
        // The true lets the map give the name an id if it has none yet. An id of 0 means that it
        // got none, and the file's id is then left out of idMap.
        ULONG id = ctx.names->IdOf(name, true);
        if (id)
            ctx.idMap[n.first] = id;
    }
}

}  // namespace

std::string LastOpenError() {
    return t_lastOpenError;
}

// Opens the file, finds the record key and the mail subtree, seeds the names and loads the store's
// values, in that order, because each step uses what the ones before it put into the Context. When
// the file or its contents are at fault, the reason goes to why and to LastOpenError.
HRESULT OpenPstStore(const std::string& path, const SBinary* entryId, LPMDB* store,
                     std::string& why) {
    if (!store)
        return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    why.clear();
    auto ctx = std::make_shared<Context>();
    HRESULT hr = PffFile::Open(path, GetACP(), ctx->file, why);
    if (FAILED(hr)) {
        t_lastOpenError = why;
        return hr;
    }
    PffItemPtr item;
    std::vector<PstProp> props;
    // An unreadable store item does not end the open: props stays empty, the subtree is then
    // looked for under the root, and the store object gets the values added below.
    if (SUCCEEDED(ctx->file->MessageStore(item)))
        item->Props(0, props);
    // Entry ids carry the store's record key, as the file's own ones do.
    std::string subtree;
    for (const PstProp& p : props) {
        if (p.tag == PR_IPM_SUBTREE_ENTRYID && p.data.size() == 24)
            subtree = p.data;
        if (p.tag == kRecordKey && p.data.size() == 16)
            memcpy(ctx->uid, p.data.data(), 16);
    }
    if (!subtree.empty()) {
        // The subtree's entry id has flags in bytes 0 to 3, the record key in 4 to 19 and the node
        // id in 20 to 23. Its key replaces one read from the record key property, so that ids made
        // here match those stored in the file.
        memcpy(ctx->uid, subtree.data() + 4, 16);
        ctx->ipmSubtree = NidOf(reinterpret_cast<const uint8_t*>(subtree.data()), 24);
    } else {
        // No subtree recorded: the root's first folder holds the mail.
        PffItemPtr root;
        std::vector<PffItemPtr> top;
        if (SUCCEEDED(ctx->file->Root(root)) && SUCCEEDED(root->SubFolders(top)) && !top.empty() &&
            top[0])
            ctx->ipmSubtree = top[0]->Id();
    }
    // Still 0 when neither the store nor the root led to a folder. A store without a mail subtree
    // has nothing to show and is refused.
    if (!ctx->ipmSubtree) {
        why = path + ": the PST holds no folder of mail";
        t_lastOpenError = why;
        return MAPI_E_CORRUPT_STORE;
    }
    // Must come before LoadData, which hands the Context with this id mapping to ToValues.
    SeedNames(*ctx);
    // An entry id from the caller is kept byte for byte, so the store answers with the id it was
    // opened by. Without one, an id in this file's own form is built for node 0x21.
    ctx->storeEntryId = entryId && entryId->cb
                            ? std::string(reinterpret_cast<const char*>(entryId->lpb), entryId->cb)
                            : EntryId(*ctx, 0x21);
    // The record key must be final by now, since this id and uid both contain it. Both strings
    // back the values in extra until they are copied.
    std::string sub = EntryId(*ctx, ctx->ipmSubtree);
    std::string uid(reinterpret_cast<const char*>(ctx->uid), 16);
    std::vector<SPropValue> extra = {
        Bin(PR_ENTRYID, ctx->storeEntryId), Bin(PR_RECORD_KEY, uid), Bin(PR_STORE_RECORD_KEY, uid),
        Bin(PR_IPM_SUBTREE_ENTRYID, sub), Long(PR_OBJECT_TYPE, MAPI_STORE)};
    std::shared_ptr<PropData> data;
    if (item) {
        hr = LoadData(*ctx, *item, extra, data);
    } else {
        data = std::make_shared<PropData>();
        hr = data->Set(ULONG(extra.size()), extra.data());
    }
    if (FAILED(hr)) {
        why = path + ": the PST's store properties cannot be read (" + ctx->file->LastError() + ")";
        t_lastOpenError = why;
        return MAPI_E_CORRUPT_STORE;
    }
    // A store without a name is shown under its file name, cut after the last slash or backslash:
    // /mail/old.pst gives old.pst. With no separator the search yields npos, and adding 1 wraps it
    // to 0, so the whole path is used.
    if (!data->Has(PR_DISPLAY_NAME_W)) {
        std::string base = path.substr(path.find_last_of("/\\") + 1);
        SPropValue name{};
        name.ulPropTag = PR_DISPLAY_NAME_A;
        name.Value.lpszA = &base[0];
        data->SetOne(name);
    }
    t_lastOpenError.clear();
    *store = new PstStore(ctx, data);
    return S_OK;
}

// Makes PST files available to the code that opens stores by provider name. The factory uses the
// host path if the request has one and the PST path otherwise. Its text in why is dropped on
// return, but LastOpenError still has it.
void RegisterPstStoreFactoriesImpl() {
    MsgStoreFactory factory = [](const StoreOpenRequest& request, LPMDB* store) {
        std::string why;
        const std::string& path = request.hostPath.empty() ? request.pstPath : request.hostPath;
        return OpenPstStore(path, &request.entryId, store, why);
    };
    // Both names lead to the same factory, because PffFile finds out the file's format when it
    // opens it.
    RegisterMsgStoreFactory("MSPST MS", factory);
    RegisterMsgStoreFactory("MSUPST MS", factory);
}

}  // namespace pst

void RegisterPstStoreFactories() {
    pst::RegisterPstStoreFactoriesImpl();
}

}  // namespace mapi
}  // namespace platform
