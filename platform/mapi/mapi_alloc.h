// Extended MAPI's memory: a block from MAPIAllocateBuffer may carry further
// blocks chained to it by MAPIAllocateMore; freeing it frees them all.
#pragma once

#include "platform/mapi/mapi_types.h"

typedef SCODE(STDMETHODCALLTYPE ALLOCATEBUFFER)(ULONG cbSize, LPVOID* lppBuffer);
typedef SCODE(STDMETHODCALLTYPE ALLOCATEMORE)(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
typedef ULONG(STDMETHODCALLTYPE FREEBUFFER)(LPVOID lpBuffer);
typedef ALLOCATEBUFFER* LPALLOCATEBUFFER;
typedef ALLOCATEMORE* LPALLOCATEMORE;
typedef FREEBUFFER* LPFREEBUFFER;

// S_OK and a block aligned for any value, or MAPI_E_NOT_ENOUGH_MEMORY
// (MAPI_E_INVALID_PARAMETER for a null out pointer) and *lppBuffer null.
SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
// As MAPIAllocateBuffer, the block chained to lpObject (a block of either
// function: a block chained to a chained block belongs to the same root).
// MAPI_E_INVALID_PARAMETER when lpObject is not a live block.
SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
// Frees a block of MAPIAllocateBuffer with everything chained to it; null is
// allowed. A chained block is freed only with its root, so freeing one alone
// does nothing. Returns 0, or MAPI_E_INVALID_PARAMETER for a pointer that is
// no live block (a double free is reported, not performed).
ULONG MAPIFreeBuffer(LPVOID lpBuffer);

namespace platform {
namespace mapi {

// Test seams: after `succeeding` further allocations every allocation fails
// until reset (a negative count never fails); reset between test cases.
void FailAllocationsAfter(long succeeding);
// Live blocks, roots and chained ones together.
size_t LiveAllocationCount();

}  // namespace mapi
}  // namespace platform
