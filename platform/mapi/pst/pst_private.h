// What the PST store's sources share: the state of one open file and the
// conversion of the file's values into property values. Only platform/mapi/pst/
// includes this.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi_iface.h"
#include "platform/mapi/mapi_propbag.h"
#include "platform/mapi/pst/pff_file.h"

namespace platform {
namespace mapi {
namespace pst {

// What every object of one open file shares.
struct Context {
    std::shared_ptr<PffFile> file;
    std::shared_ptr<NameMap> names = std::make_shared<NameMap>();
    std::map<ULONG, ULONG> idMap;  // the file's named-property ids to the store's
    uint8_t uid[16] = {0};
    std::string storeEntryId;
    uint32_t ipmSubtree = 0;
    uint32_t inbox = 0;
    bool inboxSearched = false;
    // Values changed by SetProps, by item id: the in-memory overlay.
    std::map<uint32_t, std::shared_ptr<PropData>> overlay;
};
typedef std::shared_ptr<Context> ContextPtr;

// Keeps the buffers SPropValues point into until PropData has copied them.
struct Holder {
    std::deque<std::u16string> wide;
    std::deque<std::string> bytes;
    std::deque<std::vector<SBinary>> bins;
    std::deque<std::vector<LPWSTR>> wides;
    std::deque<std::vector<LPSTR>> narrows;
    std::deque<GUID> guids;
};

// The 24-byte entry id of an item: flags, the store's record key, the node id.
std::string EntryId(const Context& ctx, uint32_t nid);
uint32_t NidOf(const uint8_t* entryId, size_t cb);
// MAPI_E_INVALID_ENTRYID for an id of another store or of another shape.
HRESULT ParseEntryId(const Context& ctx, ULONG cb, LPENTRYID eid, uint32_t& nid);
bool IsFolderNid(uint32_t nid);
std::u16string Wide(const std::string& utf16le);
std::string Narrow(const std::u16string& w, UINT codePage);
// The file's values as the store hands them out, pointing into h.
void ToValues(const Context& ctx, const std::vector<PstProp>& in, Holder& h,
              std::vector<SPropValue>& out);

}  // namespace pst
}  // namespace mapi
}  // namespace platform
