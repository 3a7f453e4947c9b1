/*
 * Exercises AccountHelper's COM behaviour against a session on the stack whose counter shows the
 * references the helper takes and gives back. Helpers are made with new and end with their last
 * Release, so the tests balance references by hand.
 */
#include "setup/AccountHelper.h"

#include <gtest/gtest.h>

namespace {

// A session that answers IUnknown and IMAPISession and counts its references.
struct FakeSession : IUnknown {
    // Starts at 1 for the test's own reference. Release never deletes, so the count can still be
    // read once the helper is gone.
    ULONG refs = 1;
    HRESULT sessionResult = S_OK;
    STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
        *object = nullptr;
        // sessionResult affects IMAPISession alone, so a session can refuse that interface after a
        // helper has already taken it.
        if (iid == IID_IUnknown || (iid == IID_IMAPISession && sessionResult == S_OK)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        return iid == IID_IMAPISession ? sessionResult : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
};

TEST(AccountHelperTest, CountsReferencesAndHoldsTheSession) {
    FakeSession session;
    AccountHelper* helper = new AccountHelper(u"Work", &session);
    EXPECT_EQ(session.refs, 2u);
    EXPECT_EQ(helper->AddRef(), 2u);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(helper->QueryInterface(IID_IOlkAccountHelper, &object), S_OK);
    EXPECT_EQ(object, static_cast<IOlkAccountHelper*>(helper));
    EXPECT_EQ(helper->QueryInterface(IID_IUnknown, &object), S_OK);
    // A non-null start value proves that the failed query clears the pointer.
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(helper->QueryInterface(IID_IMAPISession, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(helper->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // The helper stands at 4: one from construction, one from AddRef and one from each of the two
    // successful queries.
    EXPECT_EQ(helper->Release(), 3u);
    EXPECT_EQ(helper->Release(), 2u);
    EXPECT_EQ(helper->Release(), 1u);
    EXPECT_EQ(session.refs, 2u);
    EXPECT_EQ(helper->Release(), 0u);
    EXPECT_EQ(session.refs, 1u);
}

TEST(AccountHelperTest, Identity) {
    AccountHelper* helper = new AccountHelper(u"Work", nullptr);
    DWORD size = 2;
    WCHAR buffer[16] = {u'x'};
    EXPECT_EQ(helper->GetIdentity(buffer, &size), E_OUTOFMEMORY);
    // "Work" needs 4 characters and a terminator, so a size of 2 fails, reports 5 and leaves the
    // buffer untouched.
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(buffer[0], u'x');
    size = 5;
    EXPECT_EQ(helper->GetIdentity(buffer, &size), S_OK);
    EXPECT_EQ(WString(buffer), u"Work");
    EXPECT_EQ(size, 5u);
    size = 16;
    EXPECT_EQ(helper->GetIdentity(buffer, &size), S_OK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(helper->GetIdentity(buffer, nullptr), E_INVALIDARG);
    EXPECT_EQ(helper->GetIdentity(nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(helper->PlaceHolder1(nullptr), E_NOTIMPL);
    EXPECT_EQ(helper->HandsOffSession(), E_NOTIMPL);
    helper->Release();

    AccountHelper* unnamed = new AccountHelper(nullptr, nullptr);
    size = 16;
    EXPECT_EQ(unnamed->GetIdentity(buffer, &size), E_INVALIDARG);
    unnamed->Release();
}

TEST(AccountHelperTest, MapiSession) {
    FakeSession session;
    AccountHelper* helper = new AccountHelper(u"Work", &session);
    LPUNKNOWN out = nullptr;
    EXPECT_EQ(helper->GetMapiSession(nullptr), E_INVALIDARG);
    EXPECT_EQ(helper->GetMapiSession(&out), S_OK);
    EXPECT_EQ(out, &session);
    // Returns the reference GetMapiSession handed out; without this the final count would be 2.
    out->Release();
    session.sessionResult = E_NOINTERFACE;
    EXPECT_EQ(helper->GetMapiSession(&out), E_NOINTERFACE);
    helper->Release();
    EXPECT_EQ(session.refs, 1u);

    AccountHelper* sessionless = new AccountHelper(u"Work", nullptr);
    EXPECT_EQ(sessionless->GetMapiSession(&out), E_NOTIMPL);
    sessionless->Release();
}

}  // namespace
