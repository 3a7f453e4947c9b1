// Copying and comparing property values, for the stand-ins that keep values
// (tables now; stores and profile sections later).
#pragma once

#include "platform/mapi/mapi_alloc.h"
#include "platform/mapi/mapi_types.h"

namespace platform {
namespace mapi {

// The type a value is stored as: a multi-valued instance (MV_INSTANCE with
// MV_FLAG, as tables give it) holds one value of the plain type.
ULONG StoredPropType(ULONG propTag);

// Copies count values from src to dst (an array the caller owns), with every
// string, binary, GUID and array they point to in memory chained to parent by
// allocMore. S_OK, or the allocator's error (dst then points partly into
// blocks that freeing parent releases).
SCODE CopyPropValues(ULONG count, const SPropValue* src, SPropValue* dst, LPALLOCATEMORE allocMore,
                     LPVOID parent);

// A row as one block of allocBuffer (the SRow, then its values), its data
// chained to it: one MAPIFreeBuffer-style free releases it all.
SCODE CopyRow(ULONG count, const SPropValue* props, LPALLOCATEBUFFER allocBuffer,
              LPALLOCATEMORE allocMore, LPFREEBUFFER freeBuffer, LPSRow* row);

// Same tag and same value (strings, binaries and GUIDs by content).
bool PropValuesEqual(const SPropValue& a, const SPropValue& b);

// The first value with the tag, or null.
const SPropValue* FindProp(ULONG count, const SPropValue* props, ULONG propTag);

}  // namespace mapi
}  // namespace platform
