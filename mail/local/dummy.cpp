// The dummy driver: local names that are directories, empty files or an
// empty or missing INBOX. It creates, deletes and renames them, opens an empty
// mailbox, notices when one becomes a real mailbox, and hands appends to the
// default local format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "mail/local/dummy_private.h"
#include "mail/env/env.h"
#include "mail/access/mail_stream.h"
#include "platform/Win32.h"

namespace fs = std::filesystem;

namespace dummyfs {

std::string host(const char* path) {
    return platform::HostPath(path);
}

Kind kind(const char* path, unsigned long long* size) {
    std::error_code ec;
    fs::file_status st = fs::status(host(path), ec);
    if (ec || !fs::exists(st))
        return Kind::missing;
    if (fs::is_directory(st))
        return Kind::directory;
    if (!fs::is_regular_file(st))
        return Kind::other;
    if (size) {
        auto n = fs::file_size(host(path), ec);
        *size = ec ? 0 : n;
    }
    return Kind::file;
}

}  // namespace dummyfs

using dummyfs::Kind;

DRIVER dummydriver = {
    "dummy",
    DR_LOCAL | 0x4,  // local, and a driver for mail
    nullptr,         // next in the driver list
    dummy_valid,     dummy_parameters, dummy_scan,    dummy_list,          dummy_lsub,
    dummy_subscribe,
    nullptr,  // unsubscribe: the local list serves it
    dummy_create,    dummy_delete,     dummy_rename,  mail_status_default, dummy_open,
    dummy_close,
    nullptr,  // fast
    nullptr,  // msgflags
    nullptr,  // overview
    nullptr,  // structure
    nullptr,  // header
    nullptr,  // text
    nullptr,  // msgdata
    nullptr,  // uid
    nullptr,  // msgno
    nullptr,  // flag
    nullptr,  // flagmsg
    nullptr,  // search
    nullptr,  // sort
    nullptr,  // thread
    dummy_ping,      dummy_check,      dummy_expunge, dummy_copy,          dummy_append,
    nullptr,  // gc
};

namespace {

MAILSTREAM prototype(DRIVER* driver) {
    MAILSTREAM s;
    memset(static_cast<void*>(&s), 0, sizeof s);
    s.dtb = driver;
    return s;
}

}  // namespace

MAILSTREAM dummyproto = prototype(&dummydriver);

namespace {

bool ends_with_separator(const char* s) {
    size_t n = strlen(s);
    return n && (s[n - 1] == '\\' || s[n - 1] == '/');
}

const char* last_separator(const char* s) {
    const char* b = strrchr(s, '\\');
    const char* f = strrchr(s, '/');
    return (b && (!f || b > f)) ? b : f;
}

bool is_inbox(const char* name) {
    return !_stricmp(name, "INBOX");
}

void log_error(MAILSTREAM* stream, const char* text) {
    mm_log(stream, text, MM_ERROR);
}

// Makes the directory or (exclusively, owner read and write) the empty file
// path names, creating missing directories above it from the top. A path
// ending in a separator is a directory.
bool create_path(MAILSTREAM* stream, const char* path) {
    std::string p = path;
    bool wantdir = ends_with_separator(path);
    if (wantdir)
        p.pop_back();
    char tmp[MAILTMPLEN];
    // Every separator after the first character ends a superior directory.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '\\' && p[i] != '/')
            continue;
        std::string dir = p.substr(0, i);
        if (dir.size() == 2 && dir[1] == ':')
            continue;  // a drive, not a directory
        Kind k = dummyfs::kind(dir.c_str());
        if (k == Kind::directory)
            continue;
        if (mkdir(dummyfs::host(dir.c_str()).c_str(), 0700) && errno != EEXIST) {
            snprintf(tmp, sizeof tmp, "Can't create mailbox node %.80s: %.80s", dir.c_str(),
                     strerror(errno));
            log_error(stream, tmp);
            return false;
        }
    }
    int ok;
    if (wantdir) {
        ok = !mkdir(dummyfs::host(p.c_str()).c_str(), 0700);
    } else {
        int fd = open(dummyfs::host(p.c_str()).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        ok = fd >= 0 && !close(fd);
    }
    if (!ok) {
        snprintf(tmp, sizeof tmp, "Can't create mailbox node %.80s: %.80s", p.c_str(),
                 strerror(errno));
        log_error(stream, tmp);
    }
    return ok;
}

}  // namespace

char* dummy_file(char* dst, const char* name) {
    char* s = mailboxfile(dst, name);
    if (s && !*s) {  // INBOX
        const char* inbox = sysinbox();
        if (strlen(inbox) >= MAILTMPLEN)
            return nullptr;
        strcpy(dst, inbox);
    }
    return s;
}

DRIVER* dummy_valid(const char* name) {
    char tmp[MAILTMPLEN];
    if (!name || !*name || *name == '{')
        return nullptr;
    char* s = mailboxfile(tmp, name);
    if (!s || ends_with_separator(s))
        return nullptr;
    if (!*s)
        return &dummydriver;  // INBOX, there or not
    Kind k = dummyfs::kind(s);
    return (k == Kind::file || k == Kind::directory) ? &dummydriver : nullptr;
}

void* dummy_parameters(long, void*) {
    return nullptr;
}

long dummy_subscribe(MAILSTREAM* stream, const char* mailbox) {
    char tmp[MAILTMPLEN];
    if (mailbox && dummy_file(tmp, mailbox) && dummyfs::kind(tmp) == Kind::file)
        return sm_subscribe(mailbox);
    snprintf(tmp, sizeof tmp, "Can't subscribe %.80s: not a mailbox", mailbox ? mailbox : "");
    log_error(stream, tmp);
    return 0;
}

long dummy_create(MAILSTREAM* stream, const char* mailbox) {
    char tmp[MAILTMPLEN];
    if (!mailbox || is_inbox(mailbox) || !dummy_file(tmp, mailbox)) {
        char err[MAILTMPLEN];
        snprintf(err, sizeof err, "Can't create %.80s: invalid name", mailbox ? mailbox : "");
        log_error(stream, err);
        return 0;
    }
    return create_path(stream, tmp) ? 1 : 0;
}

long dummy_delete(MAILSTREAM* stream, const char* mailbox) {
    char tmp[MAILTMPLEN];
    if (!mailbox || !dummy_file(tmp, mailbox)) {
        snprintf(tmp, sizeof tmp, "Can't delete - invalid name: %.80s", mailbox ? mailbox : "");
        log_error(stream, tmp);
        return 0;
    }
    if (ends_with_separator(tmp))
        tmp[strlen(tmp) - 1] = '\0';
    std::string path = dummyfs::host(tmp);
    Kind k = dummyfs::kind(tmp);
    if ((k == Kind::missing || k == Kind::directory) ? rmdir(path.c_str()) : unlink(path.c_str())) {
        char err[MAILTMPLEN];
        snprintf(err, sizeof err, "Can't delete mailbox %.80s: %.80s", mailbox, strerror(errno));
        log_error(stream, err);
        return 0;
    }
    return 1;
}

long dummy_rename(MAILSTREAM* stream, const char* old, const char* newname) {
    char oldfile[MAILTMPLEN], newfile[MAILTMPLEN], err[MAILTMPLEN];
    if (!old || !newname || !dummy_file(oldfile, old) || !dummy_file(newfile, newname) ||
        ends_with_separator(newfile)) {
        snprintf(err, sizeof err, "Can't rename %.80s to %.80s: invalid name", old ? old : "",
                 newname ? newname : "");
        log_error(stream, err);
        return 0;
    }
    // The new name's directory is made when missing.
    if (const char* s = last_separator(newfile)) {
        std::string dir(newfile, static_cast<size_t>(s - newfile) + 1);
        if (dummyfs::kind(dir.c_str()) == Kind::missing && !create_path(stream, dir.c_str()))
            return 0;
    }
    if (is_inbox(old) && dummyfs::kind(oldfile) == Kind::missing)
        return dummy_create(stream, newname);
    // Windows' rename refuses to replace an existing file; so does this one.
    int e = 0;
    if (dummyfs::kind(newfile) != Kind::missing)
        e = EEXIST;
    else if (rename(dummyfs::host(oldfile).c_str(), dummyfs::host(newfile).c_str()))
        e = errno;
    if (e) {
        snprintf(err, sizeof err, "Can't rename mailbox %.80s to %.80s: %.80s", old, newname,
                 strerror(e));
        log_error(stream, err);
        return 0;
    }
    return 1;
}

MAILSTREAM* dummy_open(MAILSTREAM* stream) {
    if (!stream)
        return &dummyproto;
    char tmp[MAILTMPLEN], err[MAILTMPLEN];
    err[0] = '\0';
    if (!dummy_file(tmp, stream->mailbox)) {
        snprintf(err, sizeof err, "Can't open this name: %.80s", stream->mailbox);
    } else {
        // A directory holds no messages (and would open here as a file).
        int fd = dummyfs::kind(tmp) == Kind::directory
                     ? (errno = EISDIR, -1)
                     : open(dummyfs::host(tmp).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (!is_inbox(stream->mailbox))
                snprintf(err, sizeof err, "%.80s: %.80s", strerror(errno), stream->mailbox);
        } else {
            off_t size = lseek(fd, 0, SEEK_END);
            close(fd);
            if (size != 0)
                snprintf(err, sizeof err, "%.80s (file %.80s) is not in valid mailbox format",
                         stream->mailbox, tmp);
        }
    }
    if (err[0]) {
        mm_log(stream, err, stream->silent ? MM_WARN : MM_ERROR);
        return nullptr;
    }
    if (!stream->silent) {
        mail_exists(stream, 0);
        mail_recent(stream, 0);
        stream->uid_validity = static_cast<unsigned long>(time(nullptr));
    }
    stream->inbox = 1;
    return stream;
}

void dummy_close(MAILSTREAM*, long) {}

// At most every 30 seconds: when another driver would now open the name (new
// mail made it a real mailbox), the stream carries on with that driver.
long dummy_ping(MAILSTREAM* stream) {
    // The dummy driver generates no names: gensym holds the time of the test.
    time_t now = time(nullptr);
    if (now < static_cast<time_t>(stream->gensym) + 30)
        return 1;
    MAILSTREAM* test = mail_open(nullptr, stream->mailbox, OP_PROTOTYPE);
    if (!test || test->dtb == stream->dtb || !(test = mail_open(nullptr, stream->mailbox, 0))) {
        stream->gensym = static_cast<unsigned long>(now);
        return 1;
    }
    fs_give(&test->original_mailbox);
    test->original_mailbox = stream->original_mailbox;
    stream->original_mailbox = nullptr;
    test->sparep = stream->sparep;
    stream->sparep = nullptr;
    test->sequence = stream->sequence;
    test->use = stream->use;
    // The old state goes through a copy, so the caller's stream stays put.
    auto* old = static_cast<MAILSTREAM*>(fs_get(sizeof(MAILSTREAM)));
    if (old) {
        memcpy(static_cast<void*>(old), stream, sizeof(MAILSTREAM));
        old->use = 0;
        mail_close(old);
    }
    memcpy(static_cast<void*>(stream), test, sizeof(MAILSTREAM));
    fs_give(&test);
    for (unsigned long i = 1; i <= stream->nmsgs; ++i)
        if (MESSAGECACHE* elt = mail_elt(stream, i))
            elt->recent = 1;
    mail_exists(stream, stream->nmsgs);
    mail_recent(stream, stream->nmsgs);
    return 1;
}

void dummy_check(MAILSTREAM* stream) {
    dummy_ping(stream);
}

long dummy_expunge(MAILSTREAM*) {
    return 1;
}

long dummy_copy(MAILSTREAM* stream, const char* sequence, const char* mailbox, long options) {
    (void)mailbox;
    if ((options & CP_UID) ? mail_uid_sequence(stream, sequence) : mail_sequence(stream, sequence))
        fatal("Impossible dummy_copy");
    return 0;
}

long dummy_append(MAILSTREAM* stream, const char* mailbox, append_t af, void* data) {
    char tmp[MAILTMPLEN], err[MAILTMPLEN];
    MAILSTREAM* ts = default_proto();
    if (!is_inbox(mailbox) && dummy_file(tmp, mailbox)) {
        int fd = open(dummyfs::host(tmp).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (e == ENOENT)
                mm_notify(stream, "[TRYCREATE] Must create mailbox before append", MM_INFO);
            snprintf(err, sizeof err, "%.80s: %.80s", strerror(e), mailbox);
            log_error(stream, err);
            return 0;
        }
        off_t size = lseek(fd, 0, SEEK_END);
        close(fd);
        if (size != 0)
            ts = nullptr;  // some other format's file
    }
    if (ts && ts->dtb && ts->dtb->append)
        return ts->dtb->append(stream, mailbox, af, data);
    snprintf(err, sizeof err, "Indeterminate mailbox format: %.80s", mailbox);
    log_error(stream, err);
    return 0;
}
