// The in-memory message store, for tests: folders with hierarchy and
// contents tables, messages with recipients and attachments (embedded
// messages too), named properties, receive folders, entry ids that compare,
// and values too large for GetProps read through OpenProperty streams.
// Build a store through MemStore, hand out its IMsgStore with OpenStore
// (for example from a MsgStoreFactory).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi_propbag.h"

namespace platform {
namespace mapi {

class MemStoreImpl;

// Handles to the store's items for building a test store. Values are copied.
class MemStore {
  public:
    // A store with a root folder and an IPM subtree named "Top of Personal
    // Folders" holding "Inbox" (the receive folder of "IPM" and "IPM.Note");
    // display name as given.
    explicit MemStore(const std::string& displayName = "Personal Folders");
    ~MemStore();

    typedef ULONG Item;  // a folder, message or attachment of this store

    Item Root() const;
    Item IpmSubtree() const;
    Item Inbox() const;
    // A folder under parent with PR_DISPLAY_NAME_A (and a container class when not empty).
    Item AddFolder(Item parent, const std::string& name, const std::string& containerClass = "");
    Item AddMessage(Item folder, const std::vector<SPropValue>& props);
    // A recipient row (PR_ROWID is added).
    void AddRecipient(Item message, const std::vector<SPropValue>& props);
    // An attachment (PR_ATTACH_NUM is added); its number.
    Item AddAttachment(Item message, const std::vector<SPropValue>& props);
    // A message embedded in the attachment (PR_ATTACH_DATA_OBJ).
    Item AddEmbeddedMessage(Item attachment, const std::vector<SPropValue>& props);
    // Sets values on any item, or on the store itself with item 0.
    void SetProps(Item item, const std::vector<SPropValue>& props);
    void SetReceiveFolder(const std::string& messageClass, Item folder);
    // Values above this many bytes come back from GetProps as PT_ERROR
    // MAPI_E_NOT_ENOUGH_MEMORY (default 32768), for every item.
    void SetLargeValueLimit(size_t bytes);
    // The entry id of an item (folder or message) as bytes.
    std::string EntryId(Item item) const;
    // A named property's id in this store, made on first use.
    ULONG NamedId(const GUID& set, LONG lid);
    ULONG NamedId(const GUID& set, const WString& name);

    // The store as IMsgStore (reference count 1), whose PR_ENTRYID is
    // entryId when given; items added later show in it too.
    HRESULT OpenStore(LPMDB* store, const SBinary* entryId = nullptr);

  private:
    std::shared_ptr<MemStoreImpl> m_impl;
};

// Value helpers for building test items.
SPropValue LongProp(ULONG tag, LONG value);
SPropValue BoolProp(ULONG tag, bool value);
// Text and bytes live as long as the process (for test fixtures).
SPropValue StringProp(ULONG tag, const std::string& text);
SPropValue WideProp(ULONG tag, const WString& text);
SPropValue BinaryProp(ULONG tag, const std::string& bytes);
SPropValue TimeProp(ULONG tag, ULONGLONG fileTime);

}  // namespace mapi
}  // namespace platform
