// The message store of a PST file, read through libpff: IMsgStore with its
// folders, messages, recipients and attachments. The file is never written:
// SetProps changes an in-memory overlay that lasts as long as the store.
// A PST password is not asked for (libpff reads such files as they are).
#pragma once

#include <string>

#include "platform/mapi/mapi_iface.h"
#include "platform/mapi/mapi_storeseam.h"

namespace platform {
namespace mapi {
namespace pst {

// Opens the PST at path (a path of this machine), its 8-bit texts read in the
// ANSI code page; the store's PR_ENTRYID is entryId when given. S_OK;
// MAPI_E_NOT_FOUND, MAPI_E_NO_ACCESS or MAPI_E_CORRUPT_STORE with the reason
// in why (and in LastOpenError).
HRESULT OpenPstStore(const std::string& path, const SBinary* entryId, LPMDB* store,
                     std::string& why);

// Why the last PST store of this thread could not be opened ("" after success).
std::string LastOpenError();

}  // namespace pst
}  // namespace mapi
}  // namespace platform
