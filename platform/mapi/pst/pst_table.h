// A read-only IMAPITable over rows fixed when it is made: the hierarchy,
// contents, recipient and attachment tables of the PST store.
#pragma once

#include <vector>

#include "platform/mapi/mapi_iface.h"

namespace platform {
namespace mapi {
namespace pst {

// A table (reference count 1) over copies of the rows; its columns are
// defaultColumns until SetColumns, and TBL_ALL_COLUMNS lists every tag any
// row has. A column a row lacks comes back as PT_ERROR MAPI_E_NOT_FOUND.
HRESULT CreateRowTable(const std::vector<std::vector<SPropValue>>& rows,
                       const std::vector<ULONG>& defaultColumns, LPMAPITABLE* table);

}  // namespace pst
}  // namespace mapi
}  // namespace platform
