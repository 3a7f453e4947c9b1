/*
 * Offers a block of memory as an IStream. CreateMemoryStream copies the caller's bytes into a
 * string, and reading, writing, seeking and copying all work on that string through one shared
 * position. Changes stay in the object until Commit hands the whole content to the callback;
 * releasing the stream without Commit drops them. Only the reference count is atomic, so callers
 * must not use one stream from two threads at once.
 */
#include "platform/mapi/mapi_stream.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_testing.h"

namespace platform {
namespace mapi {

namespace {

class MemoryStream final : public IStream {
  public:
    MemoryStream(std::string data, bool writable,
                 std::function<HRESULT(const std::string&)> onCommit)
        : m_data(std::move(data)), m_writable(writable), m_onCommit(std::move(onCommit)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IStream)
            return E_NOINTERFACE;
        AddRef();
        *object = static_cast<IStream*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object is gone after the delete.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead)
            *pcbRead = 0;
        if (HRESULT hr = InjectedFailure("IStream::Read"))
            return hr;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        // The position may lie past the end, where a plain subtraction would wrap to a huge
        // number. With 10 bytes, position 8 and cb 5, left is 2: two bytes are copied, the
        // position becomes 10 and the result is still S_OK.
        size_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
        size_t n = cb < left ? cb : left;
        if (n)
            memcpy(pv, m_data.data() + m_pos, n);
        m_pos += n;
        if (pcbRead)
            *pcbRead = (ULONG)n;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten)
            *pcbWritten = 0;
        if (HRESULT hr = InjectedFailure("IStream::Write"))
            return hr;
        if (!m_writable)
            return STG_E_ACCESSDENIED;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        // The string grows before anything is copied, so when memory runs out the content and
        // position are unchanged. With 4 bytes and position 6, writing 3 makes the size 9, and
        // resize fills bytes 4 and 5 with zeros.
        try {
            if (m_data.size() < m_pos + cb)
                m_data.resize(m_pos + cb);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        if (cb)
            memcpy(&m_data[m_pos], pv, cb);
        m_pos += cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                   ULARGE_INTEGER* newPos) override {
        if (HRESULT hr = InjectedFailure("IStream::Seek"))
            return hr;
        LONGLONG base = 0;
        switch (origin) {
            case STREAM_SEEK_SET:
                base = 0;
                break;
            case STREAM_SEEK_CUR:
                base = (LONGLONG)m_pos;
                break;
            case STREAM_SEEK_END:
                base = (LONGLONG)m_data.size();
                break;
            default:
                return STG_E_INVALIDFUNCTION;
        }
        // Worked out in signed 64 bits so that a negative move can be recognised: 10 bytes,
        // STREAM_SEEK_END and -3 give 7. A target before the start is refused and the position
        // stays. A target past the end is allowed; reads there return nothing and a write fills
        // the gap.
        LONGLONG to = base + move.QuadPart;
        if (to < 0)
            return STG_E_INVALIDFUNCTION;
        m_pos = (size_t)to;
        if (newPos)
            newPos->QuadPart = (ULONGLONG)to;
        return S_OK;
    }
    // Growing adds zero bytes and shrinking cuts the tail. The position does not move, even when
    // it then lies past the new end.
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        if (!m_writable)
            return STG_E_ACCESSDENIED;
        try {
            m_data.resize((size_t)size.QuadPart);
        } catch (const std::bad_alloc&) {
            return STG_E_MEDIUMFULL;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        if (!to)
            return STG_E_INVALIDPOINTER;
        size_t left = m_pos < m_data.size() ? m_data.size() - m_pos : 0;
        // Compared in 64 bits before narrowing, so a caller may pass the largest possible count to
        // copy everything that is left.
        size_t n = cb.QuadPart < left ? (size_t)cb.QuadPart : left;
        // Starts at zero so that written gets a defined value even when the target fails without
        // setting it.
        ULONG done = 0;
        HRESULT hr = to->Write(m_data.data() + m_pos, (ULONG)n, &done);
        m_pos += n;
        if (read)
            read->QuadPart = n;
        if (written)
            written->QuadPart = done;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        if (HRESULT hr = InjectedFailure("IStream::Commit"))
            return hr;
        // The callback gets the entire content, not just the changes, wherever the position is,
        // and its result becomes the result of Commit. It runs again on each further Commit. A
        // stream that is read-only or has no callback simply succeeds.
        if (m_writable && m_onCommit)
            return m_onCommit(m_data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD flags) override {
        if (HRESULT hr = InjectedFailure("IStream::Stat"))
            return hr;
        if (!st)
            return STG_E_INVALIDPOINTER;
        memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = m_data.size();
        st->grfMode = m_writable ? STGM_READWRITE : STGM_READ;
        // The stream has no name, so an empty string is allocated, which the caller must free with
        // CoTaskMemFree. With STATFLAG_NONAME the pointer stays null from the memset.
        if (!(flags & STATFLAG_NONAME)) {
            st->pwcsName = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(WCHAR)));
            if (!st->pwcsName)
                return STG_E_INSUFFICIENTMEMORY;
            st->pwcsName[0] = 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (!out)
            return STG_E_INVALIDPOINTER;
        *out = nullptr;
        // The clone has its own copy of the bytes, is read-only and has no callback. It starts at
        // the same position, but later writes to the original do not appear in it.
        MemoryStream* copy = new (std::nothrow) MemoryStream(m_data, false, nullptr);
        if (!copy)
            return E_OUTOFMEMORY;
        copy->m_pos = m_pos;
        *out = copy;
        return S_OK;
    }

  private:
    // Private, so the object can be neither placed on the stack nor deleted from outside; Release
    // is the way to end it.
    ~MemoryStream() = default;
    std::atomic<ULONG> m_refs{1};
    std::string m_data;
    size_t m_pos = 0;
    bool m_writable;
    std::function<HRESULT(const std::string&)> m_onCommit;
};

}  // namespace

HRESULT CreateMemoryStream(const void* data, size_t size, bool writable,
                           std::function<HRESULT(const std::string&)> onCommit, IStream** stream) {
    if (!stream)
        return E_INVALIDARG;
    *stream = nullptr;
    try {
        // Null data gives an empty stream whatever size says. Otherwise exactly size bytes are
        // copied, embedded zeros included.
        std::string copy(static_cast<const char*>(data ? data : ""), data ? size : 0);
        *stream = new MemoryStream(std::move(copy), writable, std::move(onCommit));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace mapi
}  // namespace platform
