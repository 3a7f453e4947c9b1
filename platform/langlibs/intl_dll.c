/* intl.dll: the gettext entry points under GNU libintl's exported names, over
 * the C library's gettext. Directories arrive in Windows form. */
#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

/* '\' becomes '/', and a drive "X:" the folder "drives/x" of the state folder
 * ($QUICKBIND_HOME, else ~/.quickbind), as the platform's file functions take
 * it. The result is from malloc; null when memory runs out. */
static char* HostDirectory(const char* dir) {
    const char* home = "";
    const char* below = "";
    char drive[16] = "";
    char letter = dir[0];
    if (((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && dir[1] == ':') {
        home = getenv("QUICKBIND_HOME");
        if (!home || !*home) {
            home = getenv("HOME");
            if (!home || !*home)
                home = "/tmp";
            below = "/.quickbind";
        }
        dir += 2;
        snprintf(drive, sizeof drive, "/drives/%c%s", (char)(letter | 0x20),
                 (*dir == '\\' || *dir == '/') ? "" : "/");
    }
    size_t prefix = strlen(home) + strlen(below) + strlen(drive);
    size_t size = prefix + strlen(dir) + 1;
    char* out = malloc(size);
    if (!out)
        return NULL;
    snprintf(out, size, "%s%s%s%s", home, below, drive, dir);
    for (char* p = out + prefix; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return out;
}

EXPORT char* libintl_gettext(const char* msgid) {
    return gettext(msgid);
}

EXPORT char* libintl_textdomain(const char* domain) {
    return textdomain(domain);
}

EXPORT char* libintl_bindtextdomain(const char* domain, const char* dir) {
    if (!dir)
        return bindtextdomain(domain, NULL);
    char* host = HostDirectory(dir);
    if (!host)
        return NULL;
    /* The C library keeps its own copy. */
    char* result = bindtextdomain(domain, host);
    free(host);
    return result;
}

EXPORT char* libintl_bind_textdomain_codeset(const char* domain, const char* codeset) {
    return bind_textdomain_codeset(domain, codeset);
}
