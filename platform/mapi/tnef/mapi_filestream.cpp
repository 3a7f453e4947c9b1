/*
 * Puts a COM IStream over a POSIX file descriptor, and reads whole MAPI properties through such a
 * stream interface. OpenStreamOnFile turns the flags into an open or a mkstemp call, then gives
 * the descriptor to a FileStream, which owns it until the last Release. The stream position is the
 * descriptor's own file offset, so Read, Write, Seek and CopyTo all move the same position. System
 * errors become STG_E codes through ErrnoResult. ReadPropertyStream stands apart: it works on
 * whatever stream an object's OpenProperty returns.
 */
#include "platform/mapi/tnef/mapi_filestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/win32_base.h"
#include "platform/mapi/mapi_codes.h"
#include "platform/mapi/mapi_guids.h"
#include "platform/mapi/mapi_iface.h"

namespace {

// Takes the errno value as an argument, so callers must pass it before another call can change it.
// Errors without a closer match, on opening as well as on writing, come out as STG_E_WRITEFAULT.
HRESULT ErrnoResult(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return STG_E_FILENOTFOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return STG_E_ACCESSDENIED;
        case ENOSPC:
        case EDQUOT:
            return STG_E_MEDIUMFULL;
        case EEXIST:
            return STG_E_FILEALREADYEXISTS;
        default:
            return STG_E_WRITEFAULT;
    }
}

// Takes over an open descriptor and starts with one reference, which belongs to whoever created
// it. Nothing is buffered here, so each write reaches the system before Write returns.
class FileStream final : public IStream {
  public:
    FileStream(int fd, std::string path, bool deleteOnRelease)
        : m_fd(fd), m_path(std::move(path)), m_delete(deleteOnRelease) {}
    // An empty m_path means the file was already unlinked at opening, and closing the descriptor
    // frees its space. A path that is still set with m_delete means the early unlink failed, so it
    // is tried again here.
    ~FileStream() {
        close(m_fd);
        if (m_delete && !m_path.empty())
            unlink(m_path.c_str());
    }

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
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
        if (read)
            *read = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        // read may return less than asked for before the end of the file, so the loop goes on
        // until the buffer is full. A count below cb with S_OK therefore means the end was
        // reached.
        while (done < cb) {
            ssize_t n = ::read(m_fd, static_cast<char*>(pv) + done, cb - done);
            if (n < 0) {
                // A signal interrupted the call before it moved any data; trying again loses
                // nothing, as done still holds the earlier progress.
                if (errno == EINTR)
                    continue;
                if (read)
                    *read = done;
                return STG_E_READFAULT;
            }
            if (n == 0)
                break;
            done += ULONG(n);
        }
        if (read)
            *read = done;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* written) override {
        if (written)
            *written = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        ULONG done = 0;
        while (done < cb) {
            ssize_t n = ::write(m_fd, static_cast<const char*>(pv) + done, cb - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The count covers what was written before the failure, and the file position has
                // moved on by that much.
                if (written)
                    *written = done;
                return ErrnoResult(errno);
            }
            done += ULONG(n);
        }
        if (written)
            *written = done;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        // An unknown origin maps to -1 and is refused before lseek is called.
        int whence = origin == STREAM_SEEK_SET   ? SEEK_SET
                     : origin == STREAM_SEEK_CUR ? SEEK_CUR
                     : origin == STREAM_SEEK_END ? SEEK_END
                                                 : -1;
        if (whence < 0)
            return STG_E_INVALIDFUNCTION;
        off_t at = lseek(m_fd, off_t(move.QuadPart), whence);
        // lseek refuses a target before the start of the file and leaves the position as it was. A
        // target past the end is allowed; the file grows only when something is written there.
        if (at < 0)
            return STG_E_INVALIDFUNCTION;
        if (pos)
            pos->QuadPart = ULONGLONG(at);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
        // The stream position does not move, even if the file is cut to end before it. Growing the
        // file adds zero bytes.
        return ftruncate(m_fd, off_t(size.QuadPart)) == 0 ? S_OK : ErrnoResult(errno);
    }
    // Copies from the current position in pieces of at most 64 KB: 100000 bytes go as 65536 and
    // then 34464. Reaching the end of the file early is a success with smaller counts, so a huge
    // cb copies all that remains.
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* readOut,
                                     ULARGE_INTEGER* writtenOut) override {
        if (!to)
            return STG_E_INVALIDPOINTER;
        ULONGLONG left = cb.QuadPart, got = 0, put = 0;
        char buf[65536];
        HRESULT hr = S_OK;
        while (left > 0) {
            ULONG want = ULONG(left < sizeof(buf) ? left : sizeof(buf));
            ULONG n = 0;
            hr = Read(buf, want, &n);
            if (FAILED(hr) || n == 0)
                break;
            got += n;
            ULONG w = 0;
            hr = to->Write(buf, n, &w);
            // Added before the result is checked, so the count includes what the target took
            // before it failed.
            put += w;
            if (FAILED(hr))
                break;
            left -= n;
        }
        if (readOut)
            readOut->QuadPart = got;
        if (writtenOut)
            writtenOut->QuadPart = put;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
        // fsync gives EINVAL for descriptors that cannot be synced, such as pipes; there is
        // nothing to flush there, so it counts as success.
        return fsync(m_fd) == 0 || errno == EINVAL ? S_OK : ErrnoResult(errno);
    }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD flags) override {
        if (!st)
            return STG_E_INVALIDPOINTER;
        // Fields not filled in below stay zero, so pwcsName is null when STATFLAG_NONAME is given.
        memset(st, 0, sizeof(*st));
        struct stat s;
        if (fstat(m_fd, &s) != 0)
            return STG_E_ACCESSDENIED;
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = ULONGLONG(s.st_size);
        st->grfMode = STGM_READWRITE;
        if (!(flags & STATFLAG_NONAME)) {
            // Keeps the part after the last slash: "/tmp/SOFab12cd" gives "SOFab12cd". Without a
            // slash, npos + 1 wraps to 0 and the whole string is taken, which is empty once the
            // file has been unlinked.
            std::string name = m_path.substr(m_path.find_last_of('/') + 1);
            // The name belongs to the caller, who frees it with CoTaskMemFree.
            LPWSTR w = static_cast<LPWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
            if (!w)
                return E_OUTOFMEMORY;
            for (size_t i = 0; i < name.size(); ++i)
                w[i] = WCHAR(static_cast<unsigned char>(name[i]));
            w[name.size()] = 0;
            st->pwcsName = w;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

  private:
    std::atomic<ULONG> m_refs{1};
    int m_fd;
    std::string m_path;
    bool m_delete;
};

std::string TempFolder() {
    const char* t = getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    return t && *t ? t : "/tmp";
}

}  // namespace

HRESULT OpenStreamOnFile(LPALLOCATEBUFFER, LPFREEBUFFER, ULONG flags, const char* fileName,
                         const char* prefix, LPSTREAM* stream) {
    if (!stream)
        return MAPI_E_INVALID_PARAMETER;
    *stream = nullptr;
    bool unique = (flags & SOF_UNIQUEFILENAME) != 0;
    bool deleteOnRelease = (flags & STGM_DELETEONRELEASE) != 0;
    // STGM_READ is zero and cannot be tested for, so a file is opened read-only when neither write
    // flag is present. This matters for named files only: mkstemp opens for reading and writing.
    bool writable = (flags & (STGM_WRITE | STGM_READWRITE)) != 0;
    int fd = -1;
    std::string path;
    if (unique) {
        // The name is a folder here; the file in it is made exclusively.
        std::string dir = fileName && *fileName ? platform::HostPath(fileName) : TempFolder();
        std::string pfx = prefix && *prefix ? prefix : "SOF";
        // Separators in the prefix would lead into another folder, so "a/b" becomes "a_b" and the
        // file stays in dir.
        for (char& c : pfx)
            if (c == '/' || c == '\\')
                c = '_';
        path = dir + "/" + pfx + "XXXXXX";
        // mkstemp replaces the six X characters in place, so path then holds the real name of the
        // new file.
        fd = mkstemp(&path[0]);
        if (fd < 0)
            return ErrnoResult(errno);
    } else {
        if (!fileName || !*fileName)
            return MAPI_E_INVALID_PARAMETER;
        path = platform::HostPath(fileName);
        int mode = writable ? O_RDWR : O_RDONLY;
        if (flags & STGM_CREATE)
            mode |= O_CREAT | O_TRUNC;
        // A file created here is open to its owner only, and O_CLOEXEC keeps the descriptor out of
        // programs started later.
        fd = open(path.c_str(), mode | O_CLOEXEC, 0600);
        if (fd < 0)
            return ErrnoResult(errno);
    }
    // Gone at once: nothing is left behind, even by a process that dies.
    if (deleteOnRelease && unlink(path.c_str()) == 0)
        path.clear();
    *stream = new FileStream(fd, path, deleteOnRelease);
    return S_OK;
}

namespace platform {
namespace mapi {

// Collects the stream into out, which is emptied first. If a read fails partway, out keeps what
// came before, so callers must check the result before using it.
HRESULT ReadPropertyStream(IMAPIProp* obj, ULONG tag, std::string& out) {
    out.clear();
    LPUNKNOWN unk = nullptr;
    HRESULT hr = obj->OpenProperty(tag, &IID_IStream, 0, 0, &unk);
    if (FAILED(hr))
        return hr;
    // Guards against an object that reports success without giving a stream.
    if (!unk)
        return E_FAIL;
    IStream* stream = static_cast<IStream*>(unk);
    LARGE_INTEGER zero{};
    // The stream may be handed over at another position; the value is wanted from its first byte.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[65536];
    for (;;) {
        ULONG n = 0;
        hr = stream->Read(buf, sizeof(buf), &n);
        if (FAILED(hr))
            break;
        out.append(buf, n);
        // A short read ends the loop. A value of exactly 65536 bytes takes a second read, which
        // returns 0 and adds nothing.
        if (n < sizeof(buf))
            break;
    }
    // Both ways out of the loop pass here, so the stream's reference is dropped after a failed
    // read too.
    stream->Release();
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace mapi
}  // namespace platform
