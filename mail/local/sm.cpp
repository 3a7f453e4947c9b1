// The local subscription list: "MAILBOX.LST" in the home directory, one
// mailbox name per line ended by LF, rewritten through "MAILBOX.TMP" beside
// it so that the list on disk is always whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "mail/local/dummy.h"
#include "mail/env/env.h"
#include "platform/Win32.h"

namespace {

char sbname[MAILTMPLEN];  // the line sm_read hands out

std::string list_path() {
    return platform::HostPath(std::string(myhomedir()) + "\\MAILBOX.LST");
}

std::string temp_path() {
    return platform::HostPath(std::string(myhomedir()) + "\\MAILBOX.TMP");
}

bool refuse(const char* text) {
    mm_log(nullptr, text, MM_ERROR);
    return false;
}

// The next line of f, of any length, without its LF (and a CR before it);
// *lf tells whether the LF was there. False at the end.
bool read_line(FILE* f, std::string* line, bool* lf) {
    line->clear();
    *lf = false;
    int c;
    while ((c = getc(f)) != EOF) {
        if (c == '\n') {
            *lf = true;
            break;
        }
        line->push_back(static_cast<char>(c));
    }
    if (c == EOF && line->empty())
        return false;
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return true;
}

const char* canonical(const char* mailbox) {
    return _stricmp(mailbox, "INBOX") ? mailbox : "INBOX";
}

}  // namespace

long sm_subscribe(const char* mailbox) {
    if (!mailbox || !*mailbox || strpbrk(mailbox, "\r\n") || strlen(mailbox) >= MAILTMPLEN)
        return refuse("Can't subscribe to mailbox with such a name");
    mailbox = canonical(mailbox);
    std::string db = list_path();
    bool needlf = false;  // a last line without its line end
    if (FILE* f = fopen(db.c_str(), "rb")) {
        std::string line;
        bool lf;
        while (read_line(f, &line, &lf)) {
            if (line == mailbox) {
                fclose(f);
                char tmp[MAILTMPLEN];
                snprintf(tmp, sizeof tmp, "Already subscribed to mailbox %.80s", mailbox);
                return refuse(tmp);
            }
            needlf = !lf;
        }
        bool bad = ferror(f);
        fclose(f);
        if (bad)
            return refuse("Can't append to subscription database");
    }
    FILE* f = fopen(db.c_str(), "ab");
    if (!f)
        return refuse("Can't append to subscription database");
    long oldsize = (fseek(f, 0, SEEK_END) == 0) ? ftell(f) : -1;
    bool ok = oldsize >= 0 && (!needlf || fputc('\n', f) != EOF) && fputs(mailbox, f) >= 0 &&
              fputc('\n', f) != EOF;
    ok = fflush(f) == 0 && ok;
    if (!ok && oldsize >= 0) {  // no half-written name stays behind
        std::error_code ec;
        std::filesystem::resize_file(db, static_cast<std::uintmax_t>(oldsize), ec);
    }
    if (fclose(f) == EOF)
        ok = false;
    return ok ? 1 : refuse("Can't append to subscription database");
}

long sm_unsubscribe(const char* mailbox) {
    if (!mailbox)
        return refuse("No subscriptions");
    mailbox = canonical(mailbox);
    std::string db = list_path(), tmpname = temp_path();
    FILE* f = fopen(db.c_str(), "rb");
    if (!f)
        return refuse("No subscriptions");
    // A temporary file left by an earlier failure goes first; the new one is
    // created exclusively, never through a link someone left there.
    unlink(tmpname.c_str());
    int fd = open(tmpname.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    FILE* tf = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!tf) {
        if (fd >= 0) {
            close(fd);
            unlink(tmpname.c_str());
        }
        fclose(f);
        return refuse("Can't create subscription temporary file");
    }
    bool found = false, written = true;
    std::string line;
    bool lf;
    while (read_line(f, &line, &lf)) {
        if (line == mailbox)
            found = true;
        else if (fputs(line.c_str(), tf) < 0 || fputc('\n', tf) == EOF)
            written = false;
    }
    bool readok = !ferror(f);
    fclose(f);
    written = fflush(tf) == 0 && fsync(fileno(tf)) == 0 && written;
    if (fclose(tf) == EOF)
        written = false;
    bool ok = false;
    if (!written) {
        refuse("Can't write subscription temporary file");
    } else if (!readok) {
        refuse("Can't update subscription database");
    } else if (!found) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Not subscribed to mailbox %.80s", mailbox);
        refuse(tmp);
    } else if (rename(tmpname.c_str(), db.c_str())) {  // replaces the list in one step
        refuse("Can't update subscription database");
    } else {
        ok = true;
    }
    if (!ok)
        unlink(tmpname.c_str());
    return ok ? 1 : 0;
}

char* sm_read(void** sdb) {
    FILE* f = static_cast<FILE*>(*sdb);
    if (!f) {
        if (!(f = fopen(list_path().c_str(), "rb")))
            return nullptr;
        *sdb = f;
    }
    std::string line;
    bool lf;
    while (read_line(f, &line, &lf)) {
        // An empty line names nothing; an overlong one is no name the toolkit
        // could have written, and is passed over whole.
        if (line.empty() || line.size() >= MAILTMPLEN)
            continue;
        memcpy(sbname, line.c_str(), line.size() + 1);
        return sbname;
    }
    fclose(f);
    *sdb = nullptr;
    return nullptr;
}
