// The name tables behind the MAPI diagnostics; only DebugMapi reads them.
// Both are scanned in order, the first match winning.
#pragma once

#include <cstddef>

#include "platform/Mapi.h"

struct MapiTagName {
    ULONG tag;
    const char* name;
};
extern const MapiTagName kMapiTagNames[];
extern const size_t kMapiTagNameCount;

struct MapiResultName {
    HRESULT code;
    const char* name;
};
extern const MapiResultName kMapiResultNames[];
extern const size_t kMapiResultNameCount;
