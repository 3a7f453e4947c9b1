/*
 * Checks the MAPI allocator: blocks from MAPIAllocateMore hang on a root from MAPIAllocateBuffer
 * and are released with it. The live block count and the injected failures are state shared by all
 * calls, so tests compare with a starting count and switch failures off again. A last test pins
 * the values of tags, error codes and GUIDs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/Mapi.h"

namespace {

using platform::mapi::FailAllocationsAfter;
using platform::mapi::LiveAllocationCount;

TEST(MapiAlloc, FreeingTheRootFreesEveryChainedBlock) {
    // The count covers the whole process, so the checks are made relative to this start.
    size_t before = LiveAllocationCount();
    void* root = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(sizeof(SPropValue), &root), S_OK);
    void* more = nullptr;
    ASSERT_EQ(MAPIAllocateMore(100, root, &more), S_OK);
    // A block chained to a chained block belongs to the same root.
    void* grandchild = nullptr;
    // A size of zero still gives a real block, which counts as the third one below.
    ASSERT_EQ(MAPIAllocateMore(0, more, &grandchild), S_OK);
    ASSERT_NE(grandchild, nullptr);
    // Writing all 100 bytes must not disturb the links that the root needs to free its chain.
    memset(more, 0xAB, 100);
    EXPECT_EQ(LiveAllocationCount(), before + 3);

    // A chained block goes with its root, not on its own.
    EXPECT_EQ(MAPIFreeBuffer(more), 0u);
    EXPECT_EQ(LiveAllocationCount(), before + 3);
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
    EXPECT_EQ(LiveAllocationCount(), before);
}

TEST(MapiAlloc, BlocksAreAlignedForAnyValue) {
    void* root = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(3, &root), S_OK);
    // Sizes 1 to 4 after a root of 3 bytes would soon show a block placed directly behind the
    // previous one.
    for (int i = 0; i < 4; ++i) {
        void* more = nullptr;
        ASSERT_EQ(MAPIAllocateMore(1 + i, root, &more), S_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(more) % alignof(std::max_align_t), 0u);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(root) % alignof(std::max_align_t), 0u);
    MAPIFreeBuffer(root);
}

TEST(MapiAlloc, BadPointersAreRefusedNotFollowed) {
    EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
    EXPECT_EQ(MAPIAllocateBuffer(8, nullptr), MAPI_E_INVALID_PARAMETER);

    int notABlock = 0;
    // Starts as a non-null value, so finding null afterwards proves that the failed call cleared
    // it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(MAPIAllocateMore(8, &notABlock, &out), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(MAPIAllocateMore(8, nullptr, &out), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(MAPIFreeBuffer(&notABlock), (ULONG)MAPI_E_INVALID_PARAMETER);

    void* root = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(8, &root), S_OK);
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
    // A second free is reported instead of corrupting the heap.
    EXPECT_EQ(MAPIFreeBuffer(root), (ULONG)MAPI_E_INVALID_PARAMETER);
}

TEST(MapiAlloc, InjectedFailureReportsOutOfMemory) {
    void* root = nullptr;
    // One allocation succeeds, then both kinds fail until -1 turns this off. The root made before
    // the failures stays usable, as the last MAPIAllocateMore shows.
    FailAllocationsAfter(1);
    ASSERT_EQ(MAPIAllocateBuffer(8, &root), S_OK);
    void* more = reinterpret_cast<void*>(1);
    EXPECT_EQ(MAPIAllocateMore(8, root, &more), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(more, nullptr);
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(MAPIAllocateBuffer(8, &other), MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(other, nullptr);
    FailAllocationsAfter(-1);
    EXPECT_EQ(MAPIAllocateMore(8, root, &more), S_OK);
    MAPIFreeBuffer(root);
}

TEST(MapiTypes, TagMacrosSplitAndJoin) {
    // A tag holds the id in its upper 16 bits and the type in the lower 16: id 0x3001 with
    // PT_UNICODE, 0x001F, gives 0x3001001F.
    EXPECT_EQ(PROP_TAG(PT_UNICODE, 0x3001), 0x3001001Fu);
    EXPECT_EQ(PR_DISPLAY_NAME_A, 0x3001001Eu);
    EXPECT_EQ(PROP_ID(0x8005001Fu), 0x8005u);
    EXPECT_EQ(PROP_TYPE(0x8005001Fu), PT_UNICODE);
    EXPECT_EQ(CHANGE_PROP_TYPE(PR_BODY_A, PT_UNICODE), PR_BODY_W);
    // The multi-value flag 0x1000 is joined with the narrow string type 0x001E, so TSTRING means
    // narrow text here.
    EXPECT_EQ(PT_MV_TSTRING, 0x101Eu);
    EXPECT_EQ((ULONG)MAPI_E_NOT_FOUND, 0x8004010Fu);
    EXPECT_EQ((ULONG)MAPI_W_ERRORS_RETURNED, 0x00040380u);
    EXPECT_EQ(PSETID_Appointment.Data1, 0x00062002u);
    EXPECT_EQ(IID_IMAPITable.Data4[0], 0xC0);
    EXPECT_EQ(IID_IMAPITable.Data4[7], 0x46);
}

}  // namespace
