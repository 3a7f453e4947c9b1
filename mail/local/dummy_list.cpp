// The dummy driver's listings: canonical names, the directory walk, the
// contents scan and the subscribed names.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mail/local/dummy_private.h"
#include "mail/env/env.h"
#include "mail/access/mail_stream.h"

namespace fs = std::filesystem;
using dummyfs::Kind;

namespace {

const size_t SCANBLOCK = 8192;

bool pmatch(const char* name, const char* pat) {
    return pmatch_full(name, pat, '\\');
}

// True when the file name names holds contents (ASCII letters compared
// without regard to case). Blocks are read whole and the last bytes of one
// are kept before the next, so a match across two blocks is found and every
// read moves on, however long the text.
bool file_holds(const char* name, const char* contents) {
    char file[MAILTMPLEN];
    unsigned long long size = 0;
    size_t csiz = strlen(contents);
    if (!dummy_file(file, name) || dummyfs::kind(file, &size) != Kind::file || size < csiz)
        return false;
    FILE* f = fopen(dummyfs::host(file).c_str(), "rb");
    if (!f)
        return false;
    std::vector<unsigned char> buf(SCANBLOCK + csiz);
    size_t carry = 0;
    bool found = false;
    size_t n;
    while (!found && (n = fread(buf.data() + carry, 1, SCANBLOCK, f)) > 0) {
        size_t total = carry + n;
        found = mailtk::search(buf.data(), static_cast<long>(total),
                               reinterpret_cast<const unsigned char*>(contents),
                               static_cast<long>(csiz));
        carry = csiz ? (csiz - 1 < total ? csiz - 1 : total) : 0;
        memmove(buf.data(), buf.data() + total - carry, carry);
    }
    fclose(f);
    return found;
}

// Reports one name, or, with contents, only a file that holds them.
void listed(MAILSTREAM* stream, int delimiter, const char* name, long attributes,
            const char* contents) {
    if (contents) {
        if ((attributes & LATT_NOSELECT) || !*contents || !file_holds(name, contents))
            return;
    }
    mm_list(stream, delimiter, name, attributes);
}

// Walks the directory dir (a canonical name ending in "\", or null for the
// home directory) reporting what matches pat.
void list_work(MAILSTREAM* stream, const char* dir, const char* pat, const char* contents,
               long level) {
    char tmp[MAILTMPLEN];
    if (!mailboxdir(tmp, dir, nullptr))
        return;
    std::error_code ec;
    fs::directory_iterator it(dummyfs::host(tmp), ec);
    if (ec)
        return;
    if (!level && dir && pmatch(dir, pat))
        listed(stream, '\\', dir, LATT_NOSELECT, contents);
    size_t dirlen = dir ? strlen(dir) : 0;
    if (dir && (!dirlen || dir[dirlen - 1] != '\\'))
        return;
    long maxlevel = reinterpret_cast<long>(mail_parameters(nullptr, GET_LISTMAXLEVEL, nullptr));
    // Names first, so that the walk does not hold the directory open while
    // it descends.
    std::vector<std::string> names;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    for (const std::string& entry : names) {
        if (entry == "." || entry == ".." || entry.size() > NETMAXMBX)
            continue;
        std::string name = std::string(dir ? dir : "") + entry;
        std::string slashed = name + "\\";
        if (name.size() >= MAILTMPLEN - 1)
            continue;
        if (!(pmatch(name.c_str(), pat) || pmatch(slashed.c_str(), pat) ||
              dmatch(slashed.c_str(), pat, '\\')))
            continue;
        char path[MAILTMPLEN];
        if (!mailboxdir(path, dir, entry.c_str()) || !path[0])
            continue;
        switch (dummyfs::kind(path)) {
            case Kind::directory:
                if (pmatch(name.c_str(), pat))
                    listed(stream, '\\', name.c_str(), LATT_NOSELECT, contents);
                else if (pmatch(slashed.c_str(), pat))
                    listed(stream, '\\', slashed.c_str(), LATT_NOSELECT, contents);
                if (dmatch(slashed.c_str(), pat, '\\') && level < maxlevel)
                    list_work(stream, slashed.c_str(), pat, contents, level + 1);
                break;
            case Kind::file:
                if (pmatch(name.c_str(), pat) && compare_cstring(name.c_str(), "INBOX"))
                    listed(stream, '\\', name.c_str(), LATT_NOINFERIORS, contents);
                break;
            default:
                break;
        }
    }
}

}  // namespace

long dummy_canonicalize(char* tmp, const char* ref, const char* pat) {
    char dev[4] = {0, 0, 0, 0};
    *tmp = '\0';
    if (!pat)
        return 0;
    if (ref) {
        if (*ref == '{')
            return 0;
        if (ref[0] && ref[1] == ':') {
            dev[0] = ref[0];
            dev[1] = ref[1];
            ref += 2;
        }
    }
    if (pat[0] && pat[1] == ':') {  // a device in the pattern ignores the reference
        dev[0] = pat[0];
        dev[1] = pat[1];
        pat += 2;
        ref = nullptr;
    }
    switch (*pat) {
        case '#': {  // a namespace name stands alone
            char file[MAILTMPLEN];
            if (!mailboxfile(file, pat))
                return 0;
            ref = nullptr;
            break;
        }
        case '{':
            return 0;
        case '\\':
            ref = nullptr;
            break;
        default:
            break;
    }
    if (dev[0] && *(ref ? ref : pat) != '\\')
        dev[2] = '\\';
    size_t n = strlen(dev) + (ref ? strlen(ref) : 0) + strlen(pat);
    if (n >= MAILTMPLEN)
        return 0;
    // The name keeps its case: the files below may tell case apart, and
    // patterns match without regard to it anyway.
    snprintf(tmp, MAILTMPLEN, "%s%s%s", dev, ref ? ref : "", pat);
    return 1;
}

void dummy_scan(MAILSTREAM* stream, const char* ref, const char* pat, const char* contents) {
    char test[MAILTMPLEN];
    if (!pat || !*pat) {  // the root of the reference's hierarchy
        if (dummy_canonicalize(test, ref, "*")) {
            char* s = strchr(test, '\\');
            if (s)
                s[1] = '\0';
            else
                test[0] = '\0';
            listed(stream, '\\', test, LATT_NOSELECT, nullptr);
        }
        return;
    }
    if (!dummy_canonicalize(test, ref, pat))
        return;
    // The directory to walk: the name up to its first wildcard, cut after its
    // last "\".
    std::string file(test, strcspn(test, "%*"));
    size_t cut = file.rfind('\\');
    const char* dir = nullptr;
    if (cut != std::string::npos) {
        file.erase(cut + 1);
        dir = file.c_str();
    } else if (file[0] == '#') {
        dir = file.c_str();
    }
    list_work(stream, dir, test, contents, 0);
    if (pmatch("INBOX", test))
        listed(stream, 0, "INBOX", LATT_NOINFERIORS, contents);
}

void dummy_list(MAILSTREAM* stream, const char* ref, const char* pat) {
    dummy_scan(stream, ref, pat, nullptr);
}

void dummy_lsub(MAILSTREAM* stream, const char* ref, const char* pat) {
    char test[MAILTMPLEN];
    if (!pat || !*pat || !dummy_canonicalize(test, ref, pat))
        return;
    bool showuppers = pat[strlen(pat) - 1] == '%';
    void* sdb = nullptr;
    while (char* s = sm_read(&sdb)) {
        if (*s == '{')  // the network driver reports its own
            continue;
        std::string name = s;
        if (!compare_cstring(name.c_str(), "INBOX")) {
            if (pmatch("INBOX", test))
                mm_lsub(stream, 0, name.c_str(), LATT_NOINFERIORS);
        } else if (pmatch(name.c_str(), test)) {
            mm_lsub(stream, '\\', name.c_str(), 0);
        } else if (showuppers) {
            size_t cut;
            while ((cut = name.rfind('\\')) != std::string::npos) {
                name.erase(cut);
                if (pmatch(name.c_str(), test))
                    mm_lsub(stream, '\\', name.c_str(), LATT_NOSELECT);
            }
        }
    }
}
