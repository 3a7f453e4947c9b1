#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/Win32.h"
#include "tests/support/CodecOracle.h"

namespace {

const CLSID kStandInClass = {0x1b2c3d4e, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

// A stand-in class that counts how many of its objects are alive.
int g_alive = 0;
class Counted final : public IUnknown {
  public:
    Counted() { ++g_alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  private:
    ~Counted() { --g_alive; }
    ULONG refs_ = 1;
};

HRESULT CreateCounted(REFIID iid, void** object) {
    Counted* c = new Counted();
    HRESULT hr = c->QueryInterface(iid, object);
    c->Release();
    return hr;
}

IMultiLanguage* NewMLang() {
    IMultiLanguage* ml = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage,
                               reinterpret_cast<void**>(&ml)),
              S_OK);
    return ml;
}

TEST(Com, InitialisationIsPerThreadAndCounted) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage, &object),
        CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitialize(reinterpret_cast<void*>(1)), E_INVALIDARG);

    HRESULT other = S_OK;
    std::thread([&] {
        void* o = nullptr;
        other = CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage, &o);
    }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);

    CoUninitialize();
    EXPECT_TRUE(platform::ComInitialized());  // one CoInitialize still stands
    CoUninitialize();
    EXPECT_FALSE(platform::ComInitialized());
    CoUninitialize();  // an extra one does no harm
    EXPECT_EQ(
        CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage, &object),
        CO_E_NOTINITIALIZED);
}

TEST(Com, ClassRegistryAndCreationErrors) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(kStandInClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    platform::RegisterComClass(kStandInClass, CreateCounted);
    ASSERT_EQ(CoCreateInstance(kStandInClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              S_OK);
    EXPECT_EQ(g_alive, 1);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(g_alive, 0);

    const struct {
        LPUNKNOWN outer;
        DWORD context;
        const IID* iid;
        HRESULT expected;
    } cases[] = {
        {nullptr, CLSCTX_LOCAL_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {nullptr, CLSCTX_ALL, &IID_IMultiLanguage, E_NOINTERFACE},
        {reinterpret_cast<LPUNKNOWN>(&g_alive), CLSCTX_ALL, &IID_IUnknown, CLASS_E_NOAGGREGATION},
    };
    for (const auto& c : cases) {
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kStandInClass, c.outer, c.context, *c.iid, &object), c.expected);
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(CoCreateInstance(kStandInClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
              E_POINTER);

    platform::UnregisterComClass(CLSID_CMultiLanguage);
    EXPECT_EQ(
        CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage, &object),
        REGDB_E_CLASSNOTREG);
    platform::ResetForTests();  // back to the built-in classes
    EXPECT_EQ(CoCreateInstance(kStandInClass, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    IMultiLanguage* ml = NewMLang();
    ASSERT_NE(ml, nullptr);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(ml->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(ml->Release(), 0u);
    CoUninitialize();
}

TEST(Com, GuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        GUID g;
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        EXPECT_EQ(g.Data3 >> 12, 4);
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
        seen.insert(std::string(reinterpret_cast<const char*>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(Com, MLangConvertsTheCodePagesItKnows) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IMultiLanguage* ml = NewMLang();
    ASSERT_NE(ml, nullptr);
    const WString text = u"\u65e5\u672c\u8a9e x";
    std::string sjis = qbtest::PythonEncode(qbtest::PackUtf16(text), "cp932");
    ASSERT_NE(sjis, "!");

    // Size first, then the conversion; the system's own switch does not matter.
    platform::SetCodePageKnown(932, false);
    DWORD mode = 0;
    UINT src = static_cast<UINT>(sjis.size());
    UINT dst = 0;
    ASSERT_EQ(ml->ConvertStringToUnicode(&mode, 932, &sjis[0], &src, nullptr, &dst), S_OK);
    EXPECT_EQ(dst, text.size());
    WCHAR wide[16];
    dst = 16;
    ASSERT_EQ(ml->ConvertStringToUnicode(&mode, 932, &sjis[0], &src, wide, &dst), S_OK);
    EXPECT_EQ(WString(wide, dst), text);
    EXPECT_EQ(src, sjis.size());
    dst = 2;
    EXPECT_EQ(ml->ConvertStringToUnicode(&mode, 932, &sjis[0], &src, wide, &dst), E_FAIL);

    char narrow[32];
    src = static_cast<UINT>(text.size());
    dst = sizeof narrow;
    ASSERT_EQ(ml->ConvertStringFromUnicode(&mode, 932, const_cast<WCHAR*>(text.data()), &src,
                                           narrow, &dst),
              S_OK);
    EXPECT_EQ(std::string(narrow, dst), sjis);

    // A code page MLang does not know.
    platform::SetMLangCodePages({1252});
    dst = 16;
    EXPECT_EQ(ml->ConvertStringToUnicode(&mode, 932, &sjis[0], &src, wide, &dst), S_FALSE);
    EXPECT_EQ(ml->ConvertStringToUnicode(&mode, 12345, &sjis[0], &src, wide, &dst), S_FALSE);
    ml->Release();
    CoUninitialize();
}

}  // namespace
