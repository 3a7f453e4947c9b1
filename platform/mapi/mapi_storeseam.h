// How a session opens the message store of a service: each store service
// ("MSPST MS", "MSUPST MS", ...) has a factory, registered by the back-end
// that serves it (the PST store over libpff registers itself for the two PST
// services through RegisterPstStoreFactories; tests register the in-memory
// store). A service without a factory cannot open its store
// (MAPI_E_LOGON_FAILED).
#pragma once

#include <functional>
#include <string>

#include "platform/mapi/mapi_iface.h"

namespace platform {
namespace mapi {

struct StoreOpenRequest {
    std::string serviceName;  // "MSPST MS", ...
    std::string displayName;  // the service's display name (ANSI)
    std::string pstPath;      // the service's 0x6700001E value (ANSI, a Windows path)
    std::string hostPath;     // pstPath as a path of this machine; empty without one
    MAPIUID providerUid;      // the store provider's PR_PROVIDER_UID
    SBinary entryId;          // the store's entry id, as its section holds it
    ULONG flags;              // the OpenMsgStore flags (MDB_WRITE, MAPI_BEST_ACCESS...)
};

// Opens the store (reference count 1 in *store) or returns why it cannot.
// The store's PR_ENTRYID should be the request's entry id, so that rows of the
// session's store table and the store compare equal.
typedef std::function<HRESULT(const StoreOpenRequest& request, LPMDB* store)> MsgStoreFactory;

// Registers (or, with an empty factory, removes) the factory of a service.
// Registrations made by tests are dropped by platform::ResetForTests; the
// built-in ones are made again on the next use.
void RegisterMsgStoreFactory(const std::string& serviceName, MsgStoreFactory factory);
MsgStoreFactory FindMsgStoreFactory(const std::string& serviceName);

// Defined by the PST back-end (platform/mapi/pst/); until it lands, a default
// that registers nothing (platform/mapi/mapi_pstdefault.cpp).
void RegisterPstStoreFactories();

// Value of the PST path property in a PST service's section.
#define PR_PST_PATH_A PROP_TAG(PT_STRING8, 0x6700)
#define PR_PST_PATH_W PROP_TAG(PT_UNICODE, 0x6700)

}  // namespace mapi
}  // namespace platform
