// The COM object of the MIME converter.
#include <atomic>

#include "platform/mapi/converter/mapi_converter.h"
#include "platform/mapi/mapi_codes.h"

namespace platform {
namespace mapi {

namespace {

// Wraps MessageToMime in a reference-counted COM object, in which only the direction from MAPI to
// MIME does any work. CreateConverterSession makes the object with one reference and hands it out
// through QueryInterface; MAPIToMIMEStm then converts the message into a string in memory and
// copies that to the caller's stream. The setters accept their arguments and drop them, so they do
// not change the output, and the remaining methods answer E_NOTIMPL. The reference count is the
// only state, so no setter has to be called before a conversion.
class ConverterSession final : public IConverterSession {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IConverterSession)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IConverterSession*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE SetAdrBook(LPADRBOOK) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetEncoding(ENCODINGTYPE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PlaceHolder1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MIMEToMAPI(LPSTREAM, LPMESSAGE, LPCSTR, ULONG) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(LPMESSAGE message, LPSTREAM stream,
                                            ULONG flags) override {
        if (!message || !stream)
            return E_INVALIDARG;
        std::string mime;
        // The whole text is built before the first write, so a failed conversion leaves the stream
        // untouched.
        HRESULT hr = MessageToMime(message, flags, mime);
        if (FAILED(hr))
            return hr;
        // Written in pieces: a stream's write takes at most 4 GiB at once.
        size_t done = 0;
        while (done < mime.size()) {
            ULONG chunk = ULONG(std::min<size_t>(mime.size() - done, 1u << 20));
            ULONG written = 0;
            hr = stream->Write(mime.data() + done, chunk, &written);
            if (FAILED(hr))
                return hr;
            if (written != chunk)
                return STG_E_MEDIUMFULL;
            done += chunk;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PlaceHolder2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PlaceHolder3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PlaceHolder4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSaveFormat(MIMESAVETYPE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PlaceHolder5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetCharset(BOOL, HCHARSET, CSETAPPLYTYPE) override { return S_OK; }

  private:
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT CreateConverterSession(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The object starts with a reference of its own. QueryInterface adds the caller's and Release
    // drops the first: the count goes 1, 2, 1 on success, and 1, 0 for an unknown iid, which
    // deletes the object.
    ConverterSession* s = new ConverterSession();
    HRESULT hr = s->QueryInterface(iid, object);
    s->Release();
    return hr;
}

}  // namespace mapi
}  // namespace platform
