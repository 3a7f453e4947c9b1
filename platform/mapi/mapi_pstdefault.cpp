// Until the PST back-end registers its factories, PST services cannot open
// their stores. The PST back-end replaces this file with its own definition.
#include "platform/mapi/mapi_storeseam.h"

namespace platform {
namespace mapi {

void RegisterPstStoreFactories() {}

}  // namespace mapi
}  // namespace platform
