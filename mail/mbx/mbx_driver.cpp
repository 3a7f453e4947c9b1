// The MBX driver's entry, its prototype, the validity check and mailbox
// management (create, delete, rename).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "mail/access/mail_stream.h"
#include "mail/env/env.h"
#include "mail/local/dummy.h"
#include "mail/mbx/mbx_private.h"
#include "platform/Win32.h"

// Entries go by position, so each must stay where DRIVER has that operation. The table's address
// also serves as the driver's identity: mbx_valid returns it, and mbx_parameters compares a
// stream's dtb with it before looking at local data.
DRIVER mbxdriver = {
    "mbx",
    DR_LOCAL | 0x4 | DR_CRLF,  // local, a driver for mail, texts in CR LF
    nullptr,                   // next in the driver list
    mbx_valid,
    mbx_parameters,
    mbx_scan,
    mbx_list,
    mbx_lsub,
    nullptr,  // subscribe: the local list serves it
    nullptr,  // unsubscribe
    mbx_create,
    mbx_delete,
    mbx_rename,
    mail_status_default,
    mbx_open,
    mbx_close,
    mbx_flags,  // fast
    mbx_flags,  // msgflags
    nullptr,    // overview
    nullptr,    // structure
    mbx_header,
    mbx_text,
    nullptr,  // msgdata
    nullptr,  // uid
    nullptr,  // msgno
    mbx_flag,
    mbx_flagmsg,
    nullptr,  // search
    nullptr,  // sort
    nullptr,  // thread
    mbx_ping,
    mbx_check,
    mbx_expunge,
    mbx_copy,
    mbx_append,
    nullptr,  // gc
};

namespace {

MAILSTREAM prototype(DRIVER* driver) {
    MAILSTREAM s;
    memset(static_cast<void*>(&s), 0, sizeof s);
    s.dtb = driver;
    return s;
}

void log_error(MAILSTREAM* stream, const char* format, const char* a, const char* b = "",
               const char* c = "") {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, format, a, b, c);
    mm_log(stream, tmp, MM_ERROR);
}

bool is_inbox(const char* name) {
    return name && !_stricmp(name, "INBOX");
}

bool ends_with_separator(const char* s) {
    size_t n = strlen(s);
    return n && (s[n - 1] == '\\' || s[n - 1] == '/');
}

bool hex_digits(const char* s, int n) {
    for (int i = 0; i < n; ++i)
        if (!isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

}  // namespace

MAILSTREAM mbxproto = prototype(&mbxdriver);

std::string mbx_host(const char* path) {
    return platform::HostPath(path);
}

char* mbx_file(char* dst, const char* name) {
    return dummy_file(dst, name);
}

void mbx_make_header(char* hdr, unsigned long validity, unsigned long lastuid,
                     char* const* keywords) {
    // Zeroing fills the space behind the keywords, as the block is written out whole. UID validity
    // 0x5f000000 and last UID 0x2a give "*mbx*" and "5f0000000000002a", each with CR LF: 25 bytes,
    // so the keywords start at offset 25.
    memset(hdr, 0, MBXHDRSIZE);
    int n = snprintf(hdr, MBXHDRSIZE, "*mbx*\r\n%08lx%08lx\r\n", validity, lastuid);
    for (int i = 0; i < NUSERFLAGS; ++i) {
        // An unset slot still gets its empty line, so that the number of lines stays fixed.
        const char* k = (keywords && keywords[i]) ? keywords[i] : "";
        // 30 keywords of at most 64 characters fit in the header.
        n += snprintf(hdr + n, static_cast<size_t>(MBXHDRSIZE - n), "%.64s\r\n", k);
    }
}

// The keywords argument may be null; otherwise it needs NUSERFLAGS slots that are already null,
// since only those with a name are set. The caller frees the copies. The path in file is filled in
// for a missing mailbox too.
MbxCheck mbx_isvalid(char** keywords, const char* name, char* file) {
    if (!name || !*name || *name == '{' || !mbx_file(file, name) || ends_with_separator(file))
        return MbxCheck::badname;
    std::string host = mbx_host(file);
    struct stat sb;
    // Only ENOENT counts as missing, because check_destination answers that with a create or a
    // hint to create. A file that can't be examined for another reason must not lead there.
    if (stat(host.c_str(), &sb))
        return errno == ENOENT ? MbxCheck::missing : MbxCheck::badname;
    if (!S_ISREG(sb.st_mode))
        return MbxCheck::badname;
    int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return MbxCheck::badname;
    char hdr[MBXHDRSIZE + 1];
    MbxCheck ret = MbxCheck::notmbx;
    if (mbx_pread(fd, hdr, MBXHDRSIZE, 0) && !memcmp(hdr, "*mbx*\r\n", 7) &&
        hex_digits(hdr + 7, 16) && hdr[23] == '\r' && hdr[24] == '\n') {
        ret = MbxCheck::valid;
        if (keywords) {
            hdr[MBXHDRSIZE] = '\0';
            char* s = hdr + 25;
            char* t;
            // An empty line ends the list, as t > s then fails: "Work", "Home" and an empty line
            // set slots 0 and 1 and leave the rest alone. An overlong line ends it as well.
            for (int i = 0; i < NUSERFLAGS && (t = strstr(s, "\r\n")) && t > s && t - s <= 65;
                 ++i, s = t + 2) {
                *t = '\0';
                keywords[i] = cpystr(s);
            }
        }
    }
    close(fd);
    // The check must not make new mail look read.
    if (sb.st_atime < sb.st_ctime) {
        // Reading the header may have moved the access time up, so the times taken before the open
        // are put back. The modification time is passed along because utimensat sets both.
        struct timespec times[2] = {sb.st_atim, sb.st_mtim};
        utimensat(AT_FDCWD, host.c_str(), times, 0);
    }
    return ret;
}

DRIVER* mbx_valid(const char* name) {
    char tmp[MAILTMPLEN];
    return mbx_isvalid(nullptr, name, tmp) == MbxCheck::valid ? &mbxdriver : nullptr;
}

void* mbx_parameters(long function, void* value) {
    auto* stream = static_cast<MAILSTREAM*>(value);
    MBXLOCAL* local = (stream && stream->dtb == &mbxdriver) ? mbx_local(stream) : nullptr;
    switch (function) {
        case SET_ONETIMEEXPUNGEATPING:
            // The switch goes on only when expunged mail awaits reclaiming. Falling through
            // returns the resulting state, so the caller learns whether the request took effect.
            if (local && local->expunged)
                local->expok = 1;
            [[fallthrough]];
        case GET_ONETIMEEXPUNGEATPING:
            return (local && local->expok) ? reinterpret_cast<void*>(1) : nullptr;
        default:
            return nullptr;
    }
}

// Listing is the dummy driver's; it answers once, for the prototype's call.
void mbx_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents) {
    if (stream)
        dummy_scan(nullptr, ref, pat, contents);
}

void mbx_list(MAILSTREAM* stream, const char* ref, const char* pat) {
    if (stream)
        dummy_list(nullptr, ref, pat);
}

void mbx_lsub(MAILSTREAM* stream, const char* ref, const char* pat) {
    if (stream)
        dummy_lsub(nullptr, ref, pat);
}

long mbx_create(MAILSTREAM* stream, const char* mailbox) {
    char file[MAILTMPLEN];
    if (!mailbox || !mbx_file(file, mailbox)) {
        log_error(stream, "Can't create %.80s: invalid name", mailbox ? mailbox : "");
        return 0;
    }
    std::string host = mbx_host(file);
    if (is_inbox(mailbox)) {
        // The dummy driver makes no INBOX: only this format's append does.
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        // O_EXCL makes this fail for an INBOX that already exists, so its contents are not
        // overwritten by a fresh header.
        if (fd < 0) {
            log_error(stream, "Can't create mailbox node %.80s: %.80s", file, strerror(errno));
            return 0;
        }
        close(fd);
    } else if (!dummy_create(stream, mailbox)) {
        return 0;
    }
    if (ends_with_separator(file))
        return 1;  // a directory
    int fd = open(host.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        log_error(stream, "Can't reopen mailbox node %.80s: %s", file, strerror(errno));
        unlink(host.c_str());
        return 0;
    }
    char hdr[MBXHDRSIZE];
    mbx_make_header(hdr, static_cast<unsigned long>(time(nullptr)), 0,
                    stream ? stream->user_flags : nullptr);
    if (safe_write(fd, hdr, MBXHDRSIZE) != MBXHDRSIZE || fsync(fd)) {
        // Saved before close and unlink can change it. The node is removed because mbx_isvalid
        // would not accept a file without a whole header, and the leftover would be in the way of
        // a later create.
        int e = errno;
        close(fd);
        unlink(host.c_str());
        log_error(stream, "Can't initialize mailbox node %.80s: %s", file, strerror(e));
        return 0;
    }
    close(fd);
    return 1;
}

long mbx_delete(MAILSTREAM* stream, const char* mailbox) {
    return mbx_rename(stream, mailbox, nullptr);
}

long mbx_rename(MAILSTREAM* stream, const char* old, const char* newname) {
    char file[MAILTMPLEN], newfile[MAILTMPLEN], lock[MAILTMPLEN], tmp[MAILTMPLEN];
    if (!old || !mbx_file(file, old) ||
        (newname &&
         (!mailboxfile(newfile, newname) || !*newfile || ends_with_separator(newfile)))) {
        if (newname)
            log_error(stream, "Can't rename mailbox %.80s to %.80s: invalid name", old ? old : "",
                      newname);
        else
            log_error(stream, "Can't delete mailbox %.80s: invalid name", old ? old : "");
        return 0;
    }
    int fd = open(mbx_host(file).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        log_error(stream, "Can't open mailbox %.80s: %s", old, strerror(errno));
        return 0;
    }
    // Copy and append write under this same lock file, so holding it until the rename or unlink is
    // done keeps their writes out.
    int ld = lockname(lock, file, LOCK_EX);
    if (ld < 0) {
        close(fd);
        mm_log(stream, "Unable to lock rename mailbox", MM_ERROR);
        return 0;
    }
    // A test, not a wait: if another holder's lock conflicts, the call fails at once and the
    // mailbox stays as it is.
    if (mailtk::flock(fd, LOCK_EX | LOCK_NB)) {
        close(fd);
        unlockfd(ld);
        log_error(stream, "Mailbox %.80s is in use by another process", old);
        return 0;
    }
    mailtk::flock(fd, LOCK_UN);
    close(fd);
    long ret = 1;
    if (newname) {
        std::error_code ec;
        std::filesystem::path target(mbx_host(newfile));
        if (target.has_parent_path())
            std::filesystem::create_directories(target.parent_path(), ec);
        // Like Windows, rename never replaces an existing mailbox.
        int e = std::filesystem::exists(target, ec) ? EEXIST : 0;
        if (!e && rename(mbx_host(file).c_str(), target.c_str()))
            e = errno;
        if (e) {
            snprintf(tmp, sizeof tmp, "Can't rename mailbox %.80s to %.80s: %s", old, newname,
                     strerror(e));
            mm_log(stream, tmp, MM_ERROR);
            ret = 0;
        }
    } else if (unlink(mbx_host(file).c_str())) {
        log_error(stream, "Can't delete mailbox %.80s: %s", old, strerror(errno));
        ret = 0;
    }
    unlockfd(ld);
    // An INBOX that was deleted or renamed away is made again, empty and, for want of a stream,
    // without keywords.
    if (ret && is_inbox(old))
        mbx_create(nullptr, "INBOX");
    return ret;
}

// ---------------------------------------------------------------------------
// Small file helpers

long long mbx_mtime(int fd) {
    struct stat sb;
    if (fstat(fd, &sb))
        return 0;
    return static_cast<long long>(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
}

// Moves the access time to back seconds before now and leaves the modification time alone; the
// call itself sets the change time to now. With back = 1 at second 100 that gives 99 against 100,
// so mbx_isvalid's test for new mail holds; with back = 0 the two seconds are equal and it fails.
void mbx_touch(int fd, long back) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= back;
    times[1].tv_sec = 0;
    times[1].tv_nsec = UTIME_OMIT;
    futimens(fd, times);
}

// All or nothing: short reads are joined, and reaching the end of the file first is a failure, so
// a 100-byte file can't pass the 2048-byte header read. errno tells nothing in that case.
bool mbx_pread(int fd, void* buf, size_t size, off_t offset) {
    auto* p = static_cast<char*>(buf);
    while (size) {
        ssize_t n = pread(fd, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Keeps one byte beyond size: a length of 100 serves size 99, while size 100 makes it 101. The
// resize may move the buffer, so pointers into it must be taken again.
bool mbx_grow(char** buf, size_t* len, size_t size) {
    if (*len > size)
        return true;
    size_t n = size + 1;
    if (!fs_resize(buf, n))
        return false;
    *len = n;
    return true;
}

long mbx_flaglock(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    if (!local)
        return 0;
    // Repeated locking succeeds but is not counted: one mbx_flagunlock releases the lock however
    // often it was asked for. A failed lockname leaves ld negative, which still reads as not held.
    if (local->ld >= 0)
        return 1;
    if ((local->ld = lockname(local->lock, stream->mailbox, LOCK_EX)) < 0) {
        mm_log(stream, "Unable to lock flag update", MM_ERROR);
        return 0;
    }
    return 1;
}

void mbx_flagunlock(MAILSTREAM* stream) {
    MBXLOCAL* local = mbx_local(stream);
    if (local && local->ld >= 0) {
        unlockfd(local->ld);
        // Marks the lock as not held; otherwise a second unlock would act on a descriptor number
        // that may by then belong to another file.
        local->ld = -1;
    }
}
