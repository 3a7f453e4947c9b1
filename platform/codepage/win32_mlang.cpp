/*
 * Implements the MLang conversion object and the list of code pages it recognises. Each conversion
 * checks the page against that list, converts the whole input leniently into a temporary string,
 * and then reports the size or copies the result out. The list is shared by all objects under a
 * mutex and is separate from the one the Win32 conversion calls use. Objects are reference counted
 * and delete themselves on the last Release.
 */
#include "platform/codepage/win32_mlang.h"

#include <atomic>
#include <memory>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/codepage/codepage_impl.h"

namespace {
std::mutex& PagesMutex() {
    static std::mutex m;
    return m;
}
// Null: MLang knows every code page that has a table.
std::unique_ptr<std::set<UINT>>& Pages() {
    static std::unique_ptr<std::set<UINT>> pages;
    return pages;
}

struct RegisterReset {
    RegisterReset() {
        platform::RegisterResetHook([] { platform::ResetMLangCodePages(); });
    }
} g_registerReset;

bool MLangKnows(UINT codePage) {
    if (platform::codepage::CharsetOf(codePage).empty())
        return false;
    std::lock_guard<std::mutex> g(PagesMutex());
    // A page needs both a table and a place in the list. An empty list differs from a null one: it
    // makes every page unknown.
    return !Pages() || Pages()->count(codePage) != 0;
}

class MultiLanguage final : public IMultiLanguage {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMultiLanguage) {
            *object = static_cast<IMultiLanguage*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied because refs_ no longer exists after the delete. The atomic
        // decrement lets only one thread see zero.
        ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE ConvertStringToUnicode(DWORD* mode, DWORD encoding, CHAR* src,
                                                     UINT* srcSize, WCHAR* dst,
                                                     UINT* dstSize) override {
        if (!src || !dstSize)
            return E_FAIL;
        // An unknown page is reported as S_FALSE, which SUCCEEDED accepts, and leaves the sizes
        // and buffer untouched. Callers have to compare with S_OK.
        if (!MLangKnows(encoding))
            return S_FALSE;
        // Here -1 or a null srcSize leaves the terminator out, unlike -1 in MultiByteToWideChar,
        // so the output has none either.
        size_t length =
            (!srcSize || *srcSize == static_cast<UINT>(-1)) ? std::strlen(src) : *srcSize;
        WString out;
        if (!platform::codepage::Decode(encoding, src, length, false, out))
            return E_FAIL;
        // A null dst asks for the size. If the buffer is too small, *dstSize is not updated, so
        // the needed size has to come from such a query.
        if (dst) {
            if (out.size() > *dstSize)
                return E_FAIL;
            std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
        }
        // No state is carried between calls, so a character split over two calls is not joined.
        if (mode)
            *mode = 0;
        if (srcSize)
            *srcSize = static_cast<UINT>(length);
        *dstSize = static_cast<UINT>(out.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ConvertStringFromUnicode(DWORD* mode, DWORD encoding, WCHAR* src,
                                                       UINT* srcSize, CHAR* dst,
                                                       UINT* dstSize) override {
        if (!src || !dstSize)
            return E_FAIL;
        if (!MLangKnows(encoding))
            return S_FALSE;
        size_t length = 0;
        if (!srcSize || *srcSize == static_cast<UINT>(-1)) {
            while (src[length])
                ++length;
        } else {
            length = *srcSize;
        }
        std::string out;
        // Characters the page lacks become '?', and the caller is not told, since no usedDefault
        // pointer is passed.
        if (!platform::codepage::Encode(encoding, src, length, "", false, out, nullptr))
            return E_FAIL;
        if (dst) {
            if (out.size() > *dstSize)
                return E_FAIL;
            std::memcpy(dst, out.data(), out.size());
        }
        if (mode)
            *mode = 0;
        if (srcSize)
            *srcSize = static_cast<UINT>(length);
        *dstSize = static_cast<UINT>(out.size());
        return S_OK;
    }

  private:
    // Private, so code outside the class cannot delete an object or put one on the stack.
    ~MultiLanguage() = default;
    std::atomic<ULONG> refs_{1};
};
}  // namespace

namespace platform {

void SetMLangCodePages(const std::vector<UINT>& codePages) {
    std::lock_guard<std::mutex> g(PagesMutex());
    Pages().reset(new std::set<UINT>(codePages.begin(), codePages.end()));
}

void ResetMLangCodePages() {
    std::lock_guard<std::mutex> g(PagesMutex());
    Pages().reset();
}

HRESULT CreateMultiLanguage(REFIID iid, void** object) {
    MultiLanguage* ml = new MultiLanguage();
    // The new object starts with one reference. If QueryInterface succeeds there are two, and the
    // Release leaves the caller's one; if it fails, the Release destroys the object.
    HRESULT hr = ml->QueryInterface(iid, object);
    ml->Release();
    return hr;
}

}  // namespace platform
