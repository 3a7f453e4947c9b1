// The in-memory message store: a tree of nodes (folders, messages,
// attachments) with their values, and COM objects that are views on them.
#include "platform/mapi/mapi_memstore.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <new>

#include "platform/base/win32_base.h"
#include "platform/codepage/win32_com.h"
#include "platform/mapi/mapi_table.h"
#include "platform/mapi/mapi_tags.h"
#include "platform/mapi/mapi_testing.h"
#include "platform/mapi/mapi_util.h"

namespace platform {
namespace mapi {

namespace {

// Keeps a message store in memory and serves it through MAPI interfaces. The data is a map of
// numbered nodes, linked by their numbers, in one MemStoreImpl; the COM classes hold a shared
// pointer to it and look nodes up under its lock. MemStore fills the map directly, while MAPI
// calls reach the nodes through OpenById, OpenNode and NodeTable, which turn ids into views and
// rows. Views keep the data alive after the builder is gone, and a view whose node was removed
// answers MAPI_E_OBJECT_DELETED where it needs the node.
enum Kind { kFolder, kMessage, kAttachment };

struct Node {
    Kind kind;
    ULONG parent = 0;  // folder of a folder or message; message of an attachment
    // Shared with the views on this node, so values written through one view appear in the others,
    // and a view still has its values after the node is gone.
    std::shared_ptr<PropData> props;
    std::vector<ULONG> folders;      // child folders
    std::vector<ULONG> messages;     // messages of a folder
    std::vector<ULONG> attachments;  // of a message
    std::vector<std::shared_ptr<PropData>> recipients;
    ULONG embedded = 0;  // the message inside an attachment
    ULONG attachNum = 0;
    bool associated = false;
    // Set for a message inside an attachment. Its parent is then the attachment, it is in no
    // folder's message list, and it shows no PR_ENTRYID because OpenById refuses to open it.
    bool isEmbedded = false;
};

// Folds A to Z alone and leaves other bytes as they are, so names compare the same under every
// locale.
std::string FoldAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return s;
}

}  // namespace

class MemStoreImpl : public std::enable_shared_from_this<MemStoreImpl> {
  public:
    // Recursive because methods nest while they hold it: GetContentsTable locks, then NodeTable
    // reads each row through a view whose Computed locks again. A plain mutex would hang there.
    std::recursive_mutex lock;
    MAPIUID uid;
    std::shared_ptr<NameMap> names = std::make_shared<NameMap>();
    std::shared_ptr<PropData> storeProps = std::make_shared<PropData>();
    // A std::map so that a Node pointer from Find survives Add and the erasing of other nodes;
    // Detach and the builder methods rely on that. The pointer dies only with its own node.
    std::map<ULONG, Node> nodes;
    std::map<std::string, ULONG> receiveFolders;  // class in ASCII lower case
    // Starts at 1 because 0 means no node throughout. It only counts up, so the number of a
    // deleted item is not given to the next one added.
    ULONG nextId = 1;
    ULONG nextRow = 1;
    size_t largeLimit = 32768;
    ULONG root = 0, subtree = 0, inbox = 0;

    Node* Find(ULONG id) {
        auto it = nodes.find(id);
        return it == nodes.end() ? nullptr : &it->second;
    }
    // Makes an unlinked node: the caller must still put the id in the parent's list, or in
    // embedded, or the node can't be reached by walking the tree. The limit in force now is
    // applied here; later changes come from SetLargeValueLimit.
    ULONG Add(Kind kind, ULONG parent) {
        ULONG id = nextId++;
        Node n;
        n.kind = kind;
        n.parent = parent;
        n.props = std::make_shared<PropData>();
        n.props->SetLargeValueLimit(largeLimit);
        nodes[id] = n;
        return id;
    }
    // Builds 24 bytes: four zero flag bytes, the 16 of the store's uid, then the number with its
    // low byte first. Node 258 (0x102) ends in 02 01 00 00. Parse reads the same layout, so change
    // both together.
    std::string EntryId(ULONG id) const {
        std::string out(4, '\0');
        out.append(reinterpret_cast<const char*>(uid.ab), 16);
        for (int i = 0; i < 4; ++i)
            out.push_back((char)((id >> (8 * i)) & 0xFF));
        return out;
    }
    // The node an entry id names in this store; 0 when it names none.
    ULONG Parse(ULONG cb, const void* id) const {
        // The uid test turns away ids of other stores, whose node numbers could be the same as
        // here. The first four bytes are not compared.
        if (!id || cb != 24 || memcmp(static_cast<const BYTE*>(id) + 4, uid.ab, 16) != 0)
            return 0;
        const BYTE* b = static_cast<const BYTE*>(id) + 20;
        ULONG n = (ULONG)b[0] | ((ULONG)b[1] << 8) | ((ULONG)b[2] << 16) | ((ULONG)b[3] << 24);
        return nodes.count(n) ? n : 0;
    }
    // Removes a node and all below it, deepest first, but leaves the parent's list alone: the
    // caller takes the id out there, as callers such as EmptyFolder are walking that very list.
    // Erasing the children doesn't move n, and n's lists are not changed during the loops.
    void Detach(ULONG id) {
        Node* n = Find(id);
        if (!n)
            return;
        for (ULONG c : n->folders)
            Detach(c);
        for (ULONG m : n->messages)
            Detach(m);
        for (ULONG a : n->attachments)
            Detach(a);
        if (n->embedded)
            Detach(n->embedded);
        nodes.erase(id);
    }
};

namespace {

// Borrows the bytes instead of copying them, so the string must stay in place and unchanged as
// long as the value is used. Computed keeps its strings in m_scratch for this, BinaryProp in Keep.
SPropValue Bin(ULONG tag, const std::string& bytes) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.bin.cb = (ULONG)bytes.size();
    v.Value.bin.lpb = (LPBYTE)bytes.data();
    return v;
}

SPropValue Long(ULONG tag, LONG value) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

SPropValue Bool(ULONG tag, bool value) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.b = value ? 1 : 0;
    return v;
}

typedef std::shared_ptr<MemStoreImpl> Store;

// Lets one method be made to fail by name, such as "IMessage::OpenAttach". Callers return on any
// nonzero result, before they check parameters or change data.
HRESULT Injected(const char* iface, const char* method) {
    std::string name = std::string(iface) + "::" + method;
    return InjectedFailure(name.c_str());
}

HRESULT OpenNode(const Store& store, ULONG id, ULONG* type, LPUNKNOWN* out);
HRESULT NodeTable(const Store& store, const std::vector<ULONG>& ids,
                  const std::vector<ULONG>& depths, LPMAPITABLE* out);

// Values every node shows without storing them.
template <class I>
class NodeObject : public PropObject<I> {
  public:
    // The node must exist when a view is made, so callers find or add it under the lock first. The
    // base class is built before m_store, so store is moved from only after the base has read it.
    NodeObject(Store store, ULONG id)
        : PropObject<I>(store->Find(id)->props, store->names, true),
          m_store(std::move(store)),
          m_id(id) {}

  protected:
    // Adds values worked out at each call, so they follow the node's present state. The binary
    // ones point into m_scratch, so they hold until the next call on this object clears it.
    void Computed(std::vector<SPropValue>& out) const override {
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        m_scratch.clear();
        Node* n = m_store->Find(m_id);
        if (!n)
            return;
        m_scratch.push_back(m_store->EntryId(m_id));
        const std::string& id = m_scratch.back();
        // Only folders and ordinary messages can be opened by entry id, so attachments and
        // embedded messages don't advertise one; they still get an instance key for their table
        // rows.
        if (!n->isEmbedded && n->kind != kAttachment) {
            out.push_back(Bin(PR_ENTRYID, id));
            out.push_back(Bin(PR_RECORD_KEY, id));
        }
        out.push_back(Bin(PR_INSTANCE_KEY, id));
        if (n->parent && n->kind != kAttachment && !n->isEmbedded) {
            m_scratch.push_back(m_store->EntryId(n->parent));
            out.push_back(Bin(PR_PARENT_ENTRYID, m_scratch.back()));
        }
        More(*n, out);
    }
    virtual void More(const Node& n, std::vector<SPropValue>& out) const = 0;

    Store m_store;
    ULONG m_id;
    // A deque because push_back leaves earlier strings where they are; in a vector, id and the
    // pointers already in out could be left dangling when the parent's id is added.
    mutable std::deque<std::string> m_scratch;  // data of the computed values
};

class MemAttach;

class MemMessage final : public NodeObject<IMessage> {
  public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IMessage", "GetAttachmentTable"))
            return hr;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        return NodeTable(m_store, n->attachments, {}, out);
    }
    HRESULT STDMETHODCALLTYPE OpenAttach(ULONG num, LPCIID, ULONG, LPATTACH* out) override;
    HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID, ULONG, ULONG* num, LPATTACH* out) override;
    HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG num, ULONG_PTR, LPMAPIPROGRESS, ULONG) override {
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        for (size_t i = 0; i < n->attachments.size(); ++i) {
            Node* a = m_store->Find(n->attachments[i]);
            if (a && a->attachNum == num) {
                // Both steps are needed: Detach drops the node with an embedded message inside it,
                // erase takes the number off the list. The other attachments keep their numbers.
                m_store->Detach(n->attachments[i]);
                n->attachments.erase(n->attachments.begin() + i);
                return S_OK;
            }
        }
        return MAPI_E_NOT_FOUND;
    }
    HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IMessage", "GetRecipientTable"))
            return hr;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        std::vector<TableRow> rows;
        for (const auto& r : n->recipients) {
            ULONG count = 0;
            LPSPropValue values = nullptr;
            HRESULT hr = r->GetProps(nullptr, 0, &count, &values);
            if (FAILED(hr)) {
                // The rows made so far belong to this function until CreateRowTable takes them, so
                // a failure midway has to free each.
                for (TableRow& t : rows)
                    MAPIFreeBuffer(t.props);
                return hr;
            }
            rows.push_back(TableRow{count, values});
        }
        return CreateRowTable(std::move(rows), {}, out);
    }
    HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG flags, LPADRLIST mods) override {
        if (HRESULT hr = Injected("IMessage", "ModifyRecipients"))
            return hr;
        if (!mods)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        // No mode flag means replace: the list is emptied and the entries are then added as new
        // ones.
        if (!(flags & (MODRECIP_ADD | MODRECIP_MODIFY | MODRECIP_REMOVE)))
            n->recipients.clear();
        for (ULONG i = 0; i < mods->cEntries; ++i) {
            const ADRENTRY& e = mods->aEntries[i];
            const SPropValue* row = PpropFindProp(e.rgPropVals, e.cValues, PR_ROWID);
            if (flags & (MODRECIP_MODIFY | MODRECIP_REMOVE)) {
                // Without a row id there is no telling which recipient is meant, so the call ends
                // here; entries before this one have been applied already.
                if (!row)
                    return MAPI_E_INVALID_PARAMETER;
                for (size_t k = 0; k < n->recipients.size(); ++k) {
                    SPropValue have{};
                    LPVOID holder = nullptr;
                    MAPIAllocateBuffer(1, &holder);
                    bool same = n->recipients[k]->Get(PR_ROWID, holder, &have) &&
                                have.Value.l == row->Value.l;
                    MAPIFreeBuffer(holder);
                    if (!same)
                        continue;
                    if (flags & MODRECIP_REMOVE) {
                        n->recipients.erase(n->recipients.begin() + k);
                    } else {
                        // Modifying replaces the whole recipient: values missing from the entry
                        // are lost rather than kept. The row id survives because row was found in
                        // the entry.
                        auto fresh = std::make_shared<PropData>();
                        fresh->Set(e.cValues, e.rgPropVals);
                        n->recipients[k] = fresh;
                    }
                    break;
                }
                // Modify and remove end here, also when no recipient had that row id, which is
                // passed over without an error.
                continue;
            }
            auto fresh = std::make_shared<PropData>();
            // The store gives the row id itself and skips one sent by the caller, whatever its
            // type. With nextRow at 3, an entry that carries PR_ROWID 7 becomes row 3.
            SPropValue id = Long(PR_ROWID, (LONG)m_store->nextRow++);
            fresh->SetOne(id);
            for (ULONG k = 0; k < e.cValues; ++k)
                if (PROP_ID(e.rgPropVals[k].ulPropTag) != PROP_ID(PR_ROWID))
                    fresh->SetOne(e.rgPropVals[k]);
            n->recipients.push_back(fresh);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG flags) override {
        SPropValue cur{};
        LPVOID holder = nullptr;
        MAPIAllocateBuffer(1, &holder);
        // A message without stored flags counts as 0, which is unread. The number is copied out
        // before holder is freed.
        LONG value = Data()->Get(PR_MESSAGE_FLAGS, holder, &cur) ? cur.Value.l : 0;
        MAPIFreeBuffer(holder);
        // Changes the read bit (1) and keeps the others: clearing it turns 9 into 8, setting it
        // turns 8 into 9.
        value = (flags & CLEAR_READ_FLAG) ? (value & ~(LONG)MSGFLAG_READ) : (value | MSGFLAG_READ);
        return Data()->SetOne(Long(PR_MESSAGE_FLAGS, value));
    }

  protected:
    bool Supports(REFIID iid) const override { return iid == IID_IMessage || iid == IID_IMAPIProp; }
    const char* CallPrefix() const override { return "IMessage"; }
    void More(const Node& n, std::vector<SPropValue>& out) const override {
        out.push_back(Long(PR_OBJECT_TYPE, (LONG)MAPI_MESSAGE));
        out.push_back(Bool(PR_HASATTACH, !n.attachments.empty()));
    }
};

class MemAttach final : public NodeObject<IAttach> {
  public:
    using NodeObject::NodeObject;

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IAttachment || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IAttach"; }
    void More(const Node& n, std::vector<SPropValue>& out) const override {
        out.push_back(Long(PR_OBJECT_TYPE, (LONG)MAPI_ATTACH));
        out.push_back(Long(PR_ATTACH_NUM, (LONG)n.attachNum));
    }
    // Offers one object: the embedded message, asked for as IMessage. Its node is made on the
    // first open with MAPI_CREATE and found again by later opens, so they all see the same
    // message.
    HRESULT OpenObject(ULONG tag, LPCIID iid, ULONG flags, LPUNKNOWN* out) override {
        if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_OBJ) || *iid != IID_IMessage)
            return MAPI_E_NO_SUPPORT;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        if (!n->embedded) {
            if (!(flags & MAPI_CREATE))
                return MAPI_E_NOT_FOUND;
            ULONG e = m_store->Add(kMessage, m_id);
            m_store->Find(e)->isEmbedded = true;
            m_store->Find(m_id)->embedded = e;
            Data()->SetOne(Long(PR_ATTACH_METHOD, (LONG)ATTACH_EMBEDDED_MSG));
            n = m_store->Find(m_id);
        }
        ULONG type = 0;
        return OpenNode(m_store, n->embedded, &type, out);
    }
};

// Searches by number rather than indexing, since deletions leave gaps: with numbers 0 and 2 left,
// 2 is found at index 1 and 1 is MAPI_E_NOT_FOUND.
HRESULT STDMETHODCALLTYPE MemMessage::OpenAttach(ULONG num, LPCIID, ULONG, LPATTACH* out) {
    if (HRESULT hr = Injected("IMessage", "OpenAttach"))
        return hr;
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(m_store->lock);
    Node* n = m_store->Find(m_id);
    if (!n)
        return MAPI_E_OBJECT_DELETED;
    for (ULONG a : n->attachments) {
        Node* node = m_store->Find(a);
        if (node && node->attachNum == num) {
            *out = new (std::nothrow) MemAttach(m_store, a);
            return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
        }
    }
    return MAPI_E_NOT_FOUND;
}

HRESULT STDMETHODCALLTYPE MemMessage::CreateAttach(LPCIID, ULONG, ULONG* num, LPATTACH* out) {
    if (HRESULT hr = Injected("IMessage", "CreateAttach"))
        return hr;
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(m_store->lock);
    Node* n = m_store->Find(m_id);
    if (!n)
        return MAPI_E_OBJECT_DELETED;
    ULONG next = 0;
    // One above the highest number in use: an empty list gives 0, and numbers 0 and 2 give 3, so
    // the gap at 1 is not filled.
    for (ULONG a : n->attachments)
        next = std::max(next, m_store->Find(a)->attachNum + 1);
    ULONG id = m_store->Add(kAttachment, m_id);
    m_store->Find(id)->attachNum = next;
    m_store->Find(m_id)->attachments.push_back(id);
    if (num)
        *num = next;
    *out = new (std::nothrow) MemAttach(m_store, id);
    return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

// Opening entries, shared by the store and its folders.
HRESULT OpenById(const Store& store, ULONG cb, LPENTRYID id, ULONG* type, LPUNKNOWN* out,
                 const char* iface) {
    if (HRESULT hr = Injected(iface, "OpenEntry"))
        return hr;
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> g(store->lock);
    // A null id opens the root whatever cb says. Parse gives 0 for every id that names no node
    // here.
    ULONG node = id ? store->Parse(cb, id) : store->root;
    // The length separates the two errors: 24 bytes have the form of an item id but name nothing
    // in this store, any other length isn't an item id, such as the 20-byte id of the store
    // itself.
    if (!node)
        return cb == 24 ? MAPI_E_NOT_FOUND : MAPI_E_INVALID_ENTRYID;
    Node* n = store->Find(node);
    if (n->kind == kAttachment || n->isEmbedded)
        return MAPI_E_NOT_FOUND;
    return OpenNode(store, node, type, out);
}

class MemFolder final : public NodeObject<IMAPIFolder> {
  public:
    using NodeObject::NodeObject;

    HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG flags, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IMAPIContainer", "GetContentsTable"))
            return hr;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        std::vector<ULONG> ids;
        for (ULONG m : n->messages)
            if (m_store->Find(m)->associated == ((flags & MAPI_ASSOCIATED) != 0))
                ids.push_back(m);
        return NodeTable(m_store, ids, {}, out);
    }
    HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG flags, LPMAPITABLE* out) override {
        if (HRESULT hr = Injected("IMAPIContainer", "GetHierarchyTable"))
            return hr;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        if (!m_store->Find(m_id))
            return MAPI_E_OBJECT_DELETED;
        std::vector<ULONG> ids, depths;
        Walk(m_id, 1, (flags & CONVENIENT_DEPTH) != 0, ids, depths);
        return NodeTable(m_store, ids, depths, out);
    }
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type,
                                        LPUNKNOWN* out) override {
        return OpenById(m_store, cb, id, type, out, "IMAPIFolder");
    }
    HRESULT STDMETHODCALLTYPE SetSearchCriteria(LPSRestriction, LPENTRYLIST, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG, LPSRestriction*, LPENTRYLIST*,
                                                ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID, ULONG flags, LPMESSAGE* out) override {
        if (HRESULT hr = Injected("IMAPIFolder", "CreateMessage"))
            return hr;
        if (!out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        if (!m_store->Find(m_id))
            return MAPI_E_OBJECT_DELETED;
        ULONG id = m_store->Add(kMessage, m_id);
        m_store->Find(id)->associated = (flags & MAPI_ASSOCIATED) != 0;
        m_store->Find(m_id)->messages.push_back(id);
        *out = new (std::nothrow) MemMessage(m_store, id);
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST, LPCIID, LPVOID, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS,
                                             ULONG) override {
        if (!list)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        bool missing = false;
        for (ULONG i = 0; i < list->cValues; ++i) {
            // An id that is foreign, already deleted or from another folder is noted and the rest
            // go on. The same id twice deletes once and ends in MAPI_W_PARTIAL_COMPLETION, because
            // Parse gives 0 the second time.
            ULONG id = m_store->Parse(list->lpbin[i].cb, list->lpbin[i].lpb);
            auto at = std::find(n->messages.begin(), n->messages.end(), id);
            if (!id || at == n->messages.end()) {
                missing = true;
                continue;
            }
            n->messages.erase(at);
            m_store->Detach(id);
        }
        return missing ? MAPI_W_PARTIAL_COMPLETION : S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateFolder(ULONG, LPTSTR name, LPTSTR, LPCIID, ULONG flags,
                                           IMAPIFolder** out) override {
        if (HRESULT hr = Injected("IMAPIFolder", "CreateFolder"))
            return hr;
        if (!name || !out)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::string text = (flags & MAPI_UNICODE) ? AnsiFromWide(reinterpret_cast<LPWSTR>(name))
                                                  : std::string(name);
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        // A name that differs from a sibling's in ASCII case alone counts as taken: "inbox" meets
        // "Inbox". OPEN_IF_EXISTS then returns the folder that is there, its properties untouched.
        for (ULONG c : n->folders) {
            std::string have;
            m_store->Find(c)->props->Bytes(PR_DISPLAY_NAME_A, &have);
            if (FoldAscii(have) != FoldAscii(text))
                continue;
            if (!(flags & OPEN_IF_EXISTS))
                return MAPI_E_COLLISION;
            *out = new (std::nothrow) MemFolder(m_store, c);
            return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
        }
        ULONG id = m_store->Add(kFolder, m_id);
        SPropValue v{};
        v.ulPropTag = PR_DISPLAY_NAME_A;
        v.Value.lpszA = &text[0];
        m_store->Find(id)->props->SetOne(v);
        m_store->Find(m_id)->folders.push_back(id);
        *out = new (std::nothrow) MemFolder(m_store, id);
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    HRESULT STDMETHODCALLTYPE CopyFolder(ULONG, LPENTRYID, LPCIID, LPVOID, LPTSTR, ULONG_PTR,
                                         LPMAPIPROGRESS, ULONG) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG cb, LPENTRYID id, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG flags) override {
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        ULONG child = m_store->Parse(cb, id);
        auto at = std::find(n->folders.begin(), n->folders.end(), child);
        if (!child || at == n->folders.end())
            return MAPI_E_NOT_FOUND;
        // Both tests come before any change, so a refusal leaves the tree whole. With subfolders
        // and messages present and neither flag given, the caller hears about the subfolders
        // first.
        Node* c = m_store->Find(child);
        if (!(flags & DEL_FOLDERS) && !c->folders.empty())
            return MAPI_E_HAS_FOLDERS;
        if (!(flags & DEL_MESSAGES) && !c->messages.empty())
            return MAPI_E_HAS_MESSAGES;
        n->folders.erase(at);
        m_store->Detach(child);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS,
                                           ULONG flags) override {
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        for (ULONG m : n->messages) {
            // No list means all messages. An id Parse can't place gives 0, which equals no message
            // number, so foreign ids simply match nothing.
            bool listed = !list;
            for (ULONG i = 0; list && i < list->cValues; ++i)
                listed = listed || m_store->Parse(list->lpbin[i].cb, list->lpbin[i].lpb) == m;
            if (!listed)
                continue;
            // A view on the stack, used to share the flag arithmetic of SetReadFlag. It is never
            // handed out, and nothing may Release it.
            MemMessage message(m_store, m);
            message.SetReadFlag(flags);
        }
        return S_OK;
    }
    // No status is stored: reading and setting both succeed and report 0.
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
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        Node* n = m_store->Find(m_id);
        if (!n)
            return MAPI_E_OBJECT_DELETED;
        // Detach doesn't change this list, so walking it is sound; the clear afterwards drops the
        // dead numbers. Subfolders stay.
        for (ULONG m : n->messages)
            m_store->Detach(m);
        n->messages.clear();
        return S_OK;
    }

  protected:
    bool Supports(REFIID iid) const override {
        return iid == IID_IMAPIFolder || iid == IID_IMAPIContainer || iid == IID_IMAPIProp;
    }
    const char* CallPrefix() const override { return "IMAPIFolder"; }
    void More(const Node& n, std::vector<SPropValue>& out) const override {
        LONG unread = 0, count = 0;
        // Associated messages are left out of both counts, and a message without flags is unread.
        // One read, one without flags and one associated give a count of 2 with 1 unread.
        for (ULONG m : n.messages) {
            Node* msg = m_store->Find(m);
            if (msg->associated)
                continue;
            ++count;
            SPropValue flags{};
            LPVOID holder = nullptr;
            MAPIAllocateBuffer(1, &holder);
            if (!msg->props->Get(PR_MESSAGE_FLAGS, holder, &flags) ||
                !(flags.Value.l & MSGFLAG_READ))
                ++unread;
            MAPIFreeBuffer(holder);
        }
        out.push_back(Long(PR_OBJECT_TYPE, (LONG)MAPI_FOLDER));
        out.push_back(Long(PR_CONTENT_COUNT, count));
        out.push_back(Long(PR_CONTENT_UNREAD, unread));
        out.push_back(Bool(PR_SUBFOLDERS, !n.folders.empty()));
        out.push_back(Long(PR_FOLDER_TYPE, (LONG)(n.parent ? FOLDER_GENERIC : FOLDER_ROOT)));
    }

  private:
    // Lists each folder before its own subfolders. From the root of a new store, deep gives the
    // subtree folder at depth 1 and the inbox at depth 2; without deep there is just the subtree
    // folder.
    void Walk(ULONG id, ULONG depth, bool deep, std::vector<ULONG>& ids,
              std::vector<ULONG>& depths) const {
        for (ULONG c : m_store->Find(id)->folders) {
            ids.push_back(c);
            depths.push_back(depth);
            if (deep)
                Walk(c, depth + 1, deep, ids, depths);
        }
    }
};

class MemMsgStore final : public PropObject<IMsgStore> {
  public:
    MemMsgStore(Store store, std::string entryId)
        : PropObject(store->storeProps, store->names, true),
          m_store(std::move(store)),
          m_entryId(std::move(entryId)) {}

    HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, LPMAPIADVISESINK, ULONG*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(ULONG) override { return MAPI_E_NO_SUPPORT; }
    HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG cb1, LPENTRYID id1, ULONG cb2, LPENTRYID id2,
                                              ULONG, ULONG* result) override {
        if (HRESULT hr = Injected("IMsgStore", "CompareEntryIDs"))
            return hr;
        if (!result || !id1 || !id2)
            return MAPI_E_INVALID_PARAMETER;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        ULONG a = m_store->Parse(cb1, id1), b = m_store->Parse(cb2, id2);
        if (!a || !b) {
            // Not ids of this store's items: the store's own, or bytes alike.
            *result = cb1 == cb2 && memcmp(id1, id2, cb1) == 0;
            return S_OK;
        }
        *result = a == b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenEntry(ULONG cb, LPENTRYID id, LPCIID, ULONG, ULONG* type,
                                        LPUNKNOWN* out) override {
        return OpenById(m_store, cb, id, type, out, "IMsgStore");
    }
    HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPTSTR cls, ULONG flags, ULONG cb,
                                               LPENTRYID id) override {
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        std::string name = ClassName(cls, flags);
        ULONG node = m_store->Parse(cb, id);
        if (!node)
            return MAPI_E_INVALID_ENTRYID;
        // The key is folded as in GetReceiveFolder, and a null class becomes the empty one, the
        // default for all. A second call for a class replaces the folder.
        m_store->receiveFolders[FoldAscii(name)] = node;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPTSTR cls, ULONG flags, ULONG* cb, LPENTRYID* id,
                                               LPTSTR* explicitClass) override {
        if (HRESULT hr = Injected("IMsgStore", "GetReceiveFolder"))
            return hr;
        if (!cb || !id)
            return MAPI_E_INVALID_PARAMETER;
        *cb = 0;
        *id = nullptr;
        if (explicitClass)
            *explicitClass = nullptr;
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        // The class itself, else its nearest prefix class, else the default.
        std::string name = FoldAscii(ClassName(cls, flags));
        // Each turn cuts the last part off the class, so the loop ends at the empty name at the
        // latest. "IPM.Note.Custom" tries ipm.note.custom, then ipm.note, and finds the inbox in a
        // new store.
        for (;;) {
            auto it = m_store->receiveFolders.find(name);
            // The map can still hold a folder that was deleted since; such an entry is passed over
            // and the shorter class is tried.
            if (it != m_store->receiveFolders.end() && m_store->Find(it->second)) {
                std::string bytes = m_store->EntryId(it->second);
                LPVOID block = nullptr;
                SCODE sc = MAPIAllocateBuffer((ULONG)bytes.size(), &block);
                if (FAILED(sc))
                    return sc;
                memcpy(block, bytes.data(), bytes.size());
                // The matched key is returned, so the caller sees it in lower case. *cb and *id
                // are set after this second allocation, so a failure leaves them at 0 and null and
                // frees the first block.
                if (explicitClass) {
                    LPVOID text = nullptr;
                    if (FAILED(sc = MAPIAllocateBuffer((ULONG)it->first.size() + 1, &text))) {
                        MAPIFreeBuffer(block);
                        return sc;
                    }
                    memcpy(text, it->first.c_str(), it->first.size() + 1);
                    *explicitClass = static_cast<LPTSTR>(text);
                }
                *cb = (ULONG)bytes.size();
                *id = static_cast<LPENTRYID>(block);
                return S_OK;
            }
            if (name.empty())
                return MAPI_E_NOT_FOUND;
            size_t dot = name.rfind('.');
            name = dot == std::string::npos ? std::string() : name.substr(0, dot);
        }
    }
    HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG, LPMAPITABLE*) override {
        return MAPI_E_NO_SUPPORT;
    }
    HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG*) override { return S_OK; }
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
    void Computed(std::vector<SPropValue>& out) const override {
        std::lock_guard<std::recursive_mutex> g(m_store->lock);
        m_scratch.clear();
        m_scratch.push_back(m_entryId);
        out.push_back(Bin(PR_ENTRYID, m_scratch.back()));
        m_scratch.push_back(std::string(reinterpret_cast<const char*>(m_store->uid.ab), 16));
        out.push_back(Bin(PR_RECORD_KEY, m_scratch.back()));
        out.push_back(Long(PR_OBJECT_TYPE, (LONG)MAPI_STORE));
        // Left out when the subtree folder was deleted, so that no one is given an id that can't
        // be opened.
        if (m_store->Find(m_store->subtree)) {
            m_scratch.push_back(m_store->EntryId(m_store->subtree));
            out.push_back(Bin(PR_IPM_SUBTREE_ENTRYID, m_scratch.back()));
        }
    }

  private:
    static std::string ClassName(LPTSTR cls, ULONG flags) {
        if (!cls)
            return std::string();
        return (flags & MAPI_UNICODE) ? AnsiFromWide(reinterpret_cast<LPWSTR>(cls))
                                      : std::string(cls);
    }

    Store m_store;
    std::string m_entryId;
    mutable std::deque<std::string> m_scratch;
};

// Picks the view class by the node's kind. *out carries one reference that the caller must
// Release. type may be null, as NodeTable passes it. The casts keep a null from a failed new, so
// one test after the switch covers all three kinds.
HRESULT OpenNode(const Store& store, ULONG id, ULONG* type, LPUNKNOWN* out) {
    Node* n = store->Find(id);
    if (!n)
        return MAPI_E_NOT_FOUND;
    LPUNKNOWN object = nullptr;
    ULONG kind = 0;
    switch (n->kind) {
        case kFolder:
            object = static_cast<IMAPIFolder*>(new (std::nothrow) MemFolder(store, id));
            kind = MAPI_FOLDER;
            break;
        case kMessage:
            object = static_cast<IMessage*>(new (std::nothrow) MemMessage(store, id));
            kind = MAPI_MESSAGE;
            break;
        case kAttachment:
            object = static_cast<IAttach*>(new (std::nothrow) MemAttach(store, id));
            kind = MAPI_ATTACH;
            break;
    }
    if (!object)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    if (type)
        *type = kind;
    *out = object;
    return S_OK;
}

// Reads each node through a temporary view, so a row has the computed values as well as the stored
// ones. Row i gets PR_DEPTH from depths[i]; an empty depths leaves the column out. The finished
// table holds copies and does not follow the store.
HRESULT NodeTable(const Store& store, const std::vector<ULONG>& ids,
                  const std::vector<ULONG>& depths, LPMAPITABLE* out) {
    if (!out)
        return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::vector<TableRow> rows;
    for (size_t i = 0; i < ids.size(); ++i) {
        LPUNKNOWN object = nullptr;
        HRESULT hr = OpenNode(store, ids[i], nullptr, &object);
        ULONG count = 0;
        LPSPropValue values = nullptr;
        if (SUCCEEDED(hr)) {
            // Every node object is an IMAPIProp first.
            IMAPIProp* prop = nullptr;
            hr = object->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&prop));
            if (SUCCEEDED(hr)) {
                hr = prop->GetProps(nullptr, 0, &count, &values);
                prop->Release();
            }
            object->Release();
        }
        if (SUCCEEDED(hr) && i < depths.size()) {
            // A row has room for its depth: copy with one more value.
            TableRow row;
            // A shallow copy whose pointers still lead into the values block, so CopyTableRow has
            // to copy the row before that block is freed.
            std::vector<SPropValue> all(values, values + count);
            all.push_back(Long(PR_DEPTH, (LONG)depths[i]));
            hr = CopyTableRow((ULONG)all.size(), all.data(), &row);
            MAPIFreeBuffer(values);
            values = row.props;
            count = row.count;
        }
        if (FAILED(hr)) {
            MAPIFreeBuffer(values);
            for (TableRow& r : rows)
                MAPIFreeBuffer(r.props);
            return hr;
        }
        rows.push_back(TableRow{count, values});
    }
    return CreateRowTable(std::move(rows), {}, out);
}

// Allocated once and never deleted, so values that point into it stay usable during the teardown
// of other statics as well.
std::deque<std::string>& Kept() {
    static std::deque<std::string>* kept = new std::deque<std::string>;
    return *kept;
}

std::mutex& KeptLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Stores the bytes for the life of the process and returns a reference that later calls don't
// move, because a deque grows at its end without shifting its elements. Each call adds a string,
// equal ones included.
const std::string& Keep(std::string bytes) {
    std::lock_guard<std::mutex> g(KeptLock());
    Kept().push_back(std::move(bytes));
    return Kept().back();
}

}  // namespace

// Builder

MemStore::MemStore(const std::string& displayName) : m_impl(std::make_shared<MemStoreImpl>()) {
    MemStoreImpl& s = *m_impl;
    GUID g;
    // A fresh uid for each store is what lets Parse reject the ids of another one.
    CoCreateGuid(&g);
    memcpy(s.uid.ab, &g, 16);
    // The root is added directly because AddFolder needs an existing parent. The order matters:
    // each folder is the parent of the next.
    s.root = s.Add(kFolder, 0);
    s.subtree = AddFolder(s.root, "Top of Personal Folders");
    s.inbox = AddFolder(s.subtree, "Inbox", "IPF.Note");
    SetProps(0, {StringProp(PR_DISPLAY_NAME_A, displayName)});
    // The empty class is the last stop of the lookup in GetReceiveFolder, so a class with no
    // closer match finds the inbox here.
    SetReceiveFolder("", s.inbox);
    SetReceiveFolder("IPM", s.inbox);
    SetReceiveFolder("IPM.Note", s.inbox);
}

// Opened interfaces share the implementation, so they keep working after the builder is destroyed.
MemStore::~MemStore() = default;

MemStore::Item MemStore::Root() const {
    return m_impl->root;
}
MemStore::Item MemStore::IpmSubtree() const {
    return m_impl->subtree;
}
MemStore::Item MemStore::Inbox() const {
    return m_impl->inbox;
}

MemStore::Item MemStore::AddFolder(Item parent, const std::string& name,
                                   const std::string& containerClass) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    Node* p = m_impl->Find(parent);
    if (!p || p->kind != kFolder)
        return 0;
    ULONG id = m_impl->Add(kFolder, parent);
    m_impl->Find(parent)->folders.push_back(id);
    std::vector<SPropValue> props = {StringProp(PR_DISPLAY_NAME_A, name)};
    if (!containerClass.empty())
        props.push_back(StringProp(PR_CONTAINER_CLASS_A, containerClass));
    SetProps(id, props);
    return id;
}

MemStore::Item MemStore::AddMessage(Item folder, const std::vector<SPropValue>& props) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    Node* f = m_impl->Find(folder);
    if (!f || f->kind != kFolder)
        return 0;
    ULONG id = m_impl->Add(kMessage, folder);
    m_impl->Find(folder)->messages.push_back(id);
    SetProps(id, props);
    return id;
}

void MemStore::AddRecipient(Item message, const std::vector<SPropValue>& props) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    Node* m = m_impl->Find(message);
    if (!m || m->kind != kMessage)
        return;
    auto data = std::make_shared<PropData>();
    data->SetOne(Long(PR_ROWID, (LONG)m_impl->nextRow++));
    data->Set((ULONG)props.size(), props.data());
    m->recipients.push_back(data);
}

MemStore::Item MemStore::AddAttachment(Item message, const std::vector<SPropValue>& props) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    Node* m = m_impl->Find(message);
    if (!m || m->kind != kMessage)
        return 0;
    ULONG num = (ULONG)m->attachments.size();
    ULONG id = m_impl->Add(kAttachment, message);
    m_impl->Find(id)->attachNum = num;
    m_impl->Find(message)->attachments.push_back(id);
    SetProps(id, props);
    return id;
}

// Links the message through embedded alone, so it is found by opening PR_ATTACH_DATA_OBJ on the
// attachment and appears in no contents table.
MemStore::Item MemStore::AddEmbeddedMessage(Item attachment, const std::vector<SPropValue>& props) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    Node* a = m_impl->Find(attachment);
    if (!a || a->kind != kAttachment)
        return 0;
    ULONG id = m_impl->Add(kMessage, attachment);
    m_impl->Find(id)->isEmbedded = true;
    m_impl->Find(attachment)->embedded = id;
    SetProps(attachment, {LongProp(PR_ATTACH_METHOD, (LONG)ATTACH_EMBEDDED_MSG)});
    SetProps(id, props);
    return id;
}

void MemStore::SetProps(Item item, const std::vector<SPropValue>& props) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    // Item 0 stands for the store's own properties. The Add methods return 0 when they fail, so
    // check their result before passing it here. A number that names no node is ignored.
    if (item == 0) {
        m_impl->storeProps->Set((ULONG)props.size(), props.data());
        return;
    }
    if (Node* n = m_impl->Find(item))
        n->props->Set((ULONG)props.size(), props.data());
}

void MemStore::SetReceiveFolder(const std::string& messageClass, Item folder) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    m_impl->receiveFolders[FoldAscii(messageClass)] = folder;
}

void MemStore::SetLargeValueLimit(size_t bytes) {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    m_impl->largeLimit = bytes;
    m_impl->storeProps->SetLargeValueLimit(bytes);
    for (auto& n : m_impl->nodes)
        n.second.props->SetLargeValueLimit(bytes);
}

// Built from the number without a lookup, so the id of a deleted item can still be had; opening it
// gives MAPI_E_NOT_FOUND.
std::string MemStore::EntryId(Item item) const {
    std::lock_guard<std::recursive_mutex> g(m_impl->lock);
    return m_impl->EntryId(item);
}

// MAPINAMEID wants a pointer that isn't const, hence the copy of set. The name map is the one the
// views were given, so the number is valid on every object of this store.
ULONG MemStore::NamedId(const GUID& set, LONG lid) {
    MAPINAMEID name{};
    GUID copy = set;
    name.lpguid = &copy;
    name.ulKind = MNID_ID;
    name.Kind.lID = lid;
    return m_impl->names->IdOf(name, true);
}

ULONG MemStore::NamedId(const GUID& set, const WString& text) {
    MAPINAMEID name{};
    GUID copy = set;
    WString held = text;
    name.lpguid = &copy;
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = &held[0];
    return m_impl->names->IdOf(name, true);
}

HRESULT MemStore::OpenStore(LPMDB* store, const SBinary* entryId) {
    if (!store)
        return MAPI_E_INVALID_PARAMETER;
    if (HRESULT hr = InjectedFailure("MemStore::OpenStore"))
        return hr;
    // The default id has 20 bytes, four zeros and the uid, so Parse can't take it for an item's
    // 24. A given id is kept as it is and shown as PR_ENTRYID.
    std::string id = entryId ? std::string(reinterpret_cast<const char*>(entryId->lpb), entryId->cb)
                             : std::string(4, '\0') +
                                   std::string(reinterpret_cast<const char*>(m_impl->uid.ab), 16);
    *store = new (std::nothrow) MemMsgStore(m_impl, id);
    return *store ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

SPropValue LongProp(ULONG tag, LONG value) {
    return Long(tag, value);
}

SPropValue BoolProp(ULONG tag, bool value) {
    return Bool(tag, value);
}

// The text is held by Keep, so the value can outlive the argument. A null byte inside the text
// ends it for readers of lpszA.
SPropValue StringProp(ULONG tag, const std::string& text) {
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = const_cast<LPSTR>(Keep(text).c_str());
    return v;
}

SPropValue WideProp(ULONG tag, const WString& text) {
    // Counts the terminator in: "ab" takes three WCHARs. The reader needs it, as lpszW carries no
    // length.
    std::string bytes(reinterpret_cast<const char*>(text.c_str()),
                      (text.size() + 1) * sizeof(WCHAR));
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszW = reinterpret_cast<LPWSTR>(const_cast<char*>(Keep(bytes).data()));
    return v;
}

SPropValue BinaryProp(ULONG tag, const std::string& bytes) {
    const std::string& kept = Keep(bytes);
    return Bin(tag, kept);
}

SPropValue TimeProp(ULONG tag, ULONGLONG fileTime) {
    SPropValue v{};
    v.ulPropTag = tag;
    // Splits the 64 bits: 0x100000002 gives low 2 and high 1.
    v.Value.ft.dwLowDateTime = (DWORD)fileTime;
    v.Value.ft.dwHighDateTime = (DWORD)(fileTime >> 32);
    return v;
}

}  // namespace mapi
}  // namespace platform
