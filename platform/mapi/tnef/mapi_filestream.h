// OpenStreamOnFile: an IStream over a file. With SOF_UNIQUEFILENAME the file
// is a new one, made exclusively, in the folder given (the temporary folder
// when none) with the prefix given; with STGM_DELETEONRELEASE it is gone when
// the stream is released (and with the process, should it die first).
#pragma once

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_stream.h"

#include <string>

struct IMAPIProp;

HRESULT OpenStreamOnFile(LPALLOCATEBUFFER lpAllocateBuffer, LPFREEBUFFER lpFreeBuffer,
                         ULONG ulFlags, const char* lpszFileName, const char* lpszPrefix,
                         LPSTREAM* lppStream);

namespace platform {
namespace mapi {

// A property whole, read through OpenProperty's stream (for values too large
// for GetProps); the open's failure, or the stream's.
HRESULT ReadPropertyStream(IMAPIProp* obj, ULONG tag, std::string& out);

}  // namespace mapi
}  // namespace platform
