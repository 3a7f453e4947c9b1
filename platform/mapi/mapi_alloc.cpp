/*
 * Hands out malloc blocks with a hidden header in front and records each user pointer in one
 * shared set. Chaining and freeing look a pointer up in that set before they touch its header, so
 * an unknown pointer is refused without being read. Chained blocks hang in a list on their root,
 * and freeing the root walks that list. One mutex guards the set, the lists and the countdown that
 * makes allocations fail on demand.
 */
#include "platform/mapi/mapi_alloc.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/mapi/mapi_codes.h"
#include "platform/base/win32_base.h"

namespace {

// Every block starts with this header; the caller's memory follows it,
// aligned for any type. A root keeps its chained blocks in a singly linked list.
struct alignas(alignof(std::max_align_t)) BlockHeader {
    // Points straight at the root even when the block was chained to a chained one, so the
    // structure is never deeper than one level.
    BlockHeader* root;  // null for a root block
    BlockHeader* next;  // next chained block of the same root
    ULONG size;
};

struct AllocatorState {
    std::mutex lock;
    std::unordered_set<const void*> live;  // user pointers of live blocks
    // Allocations still allowed before failure; -1 means no limit.
    long failAfter = -1;
};

AllocatorState& State() {
    static AllocatorState* state = new AllocatorState;  // outlives static destructors
    return *state;
}

// One header further on; the header's size is a multiple of its alignment, which keeps the
// caller's memory aligned.
void* UserPointer(BlockHeader* header) {
    return header + 1;
}
BlockHeader* HeaderOf(void* user) {
    return static_cast<BlockHeader*>(user) - 1;
}

// Called with the lock held.
bool AllocationAllowed(AllocatorState& s) {
    if (s.failAfter < 0)
        return true;
    // The count stays at 0, so every later allocation fails too, until it is set again.
    if (s.failAfter == 0)
        return false;
    --s.failAfter;
    return true;
}

BlockHeader* NewBlock(ULONG cbSize) {
    void* raw = std::malloc(sizeof(BlockHeader) + (size_t)cbSize);
    if (!raw)
        return nullptr;
    BlockHeader* header = new (raw) BlockHeader;
    header->root = nullptr;
    header->next = nullptr;
    header->size = cbSize;
    return header;
}

// Lifts the limit only; live blocks and their records stay.
void ResetAllocator() {
    AllocatorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failAfter = -1;
}

// The initializer runs for its side effect, registering the hook at startup.
const bool g_resetRegistered = (platform::RegisterResetHook(ResetAllocator), true);

}  // namespace

SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer) {
    if (!lppBuffer)
        return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = nullptr;
    AllocatorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!AllocationAllowed(s))
        return MAPI_E_NOT_ENOUGH_MEMORY;
    BlockHeader* header = NewBlock(cbSize);
    if (!header)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    try {
        // The insert can run out of memory itself; the block is then freed and the failure
        // reported as a code, not an exception.
        s.live.insert(UserPointer(header));
    } catch (const std::bad_alloc&) {
        std::free(header);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *lppBuffer = UserPointer(header);
    return S_OK;
}

SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer) {
    if (!lppBuffer)
        return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = nullptr;
    AllocatorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    // A bad parent is refused before the countdown is touched, so it uses up no allowed
    // allocation.
    if (!lpObject || !s.live.count(lpObject))
        return MAPI_E_INVALID_PARAMETER;
    if (!AllocationAllowed(s))
        return MAPI_E_NOT_ENOUGH_MEMORY;
    BlockHeader* parent = HeaderOf(lpObject);
    BlockHeader* root = parent->root ? parent->root : parent;
    BlockHeader* header = NewBlock(cbSize);
    if (!header)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    try {
        s.live.insert(UserPointer(header));
    } catch (const std::bad_alloc&) {
        std::free(header);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    header->root = root;
    // New blocks go in right behind the root. With B chained to A and C chained to B, the list
    // reads A, C, B.
    header->next = root->next;
    root->next = header;
    *lppBuffer = UserPointer(header);
    return S_OK;
}

ULONG MAPIFreeBuffer(LPVOID lpBuffer) {
    if (!lpBuffer)
        return 0;
    AllocatorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.live.count(lpBuffer))
        return (ULONG)MAPI_E_INVALID_PARAMETER;
    BlockHeader* header = HeaderOf(lpBuffer);
    if (header->root)
        return 0;
    BlockHeader* block = header;
    while (block) {
        // Read before the block is freed, as the link lies inside it.
        BlockHeader* next = block->next;
        s.live.erase(UserPointer(block));
        block->~BlockHeader();
        std::free(block);
        block = next;
    }
    return 0;
}

namespace platform {
namespace mapi {

// With 2, two calls of either allocation function succeed and the third fails.
void FailAllocationsAfter(long succeeding) {
    AllocatorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.failAfter = succeeding < 0 ? -1 : succeeding;
}

size_t LiveAllocationCount() {
    AllocatorState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.live.size();
}

}  // namespace mapi
}  // namespace platform
