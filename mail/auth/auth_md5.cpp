// CRAM-MD5 (RFC 2195) in both roles, the secrets file behind its server
// role, and the APOP check that shares it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "mail/auth/auth.h"
#include "mail/env/env.h"
#include "mail/auth/md5.h"
#include "mail/net/tcp.h"
#include "platform/Win32.h"

// Proves knowledge of a shared secret by a keyed digest over a one-time challenge, so the secret
// itself is not sent. The client digests the server's challenge with the password from mm_login.
// Both server-side checks fetch the secret through auth_md5_pwd, recompute the digest, compare,
// and then leave the login to authserver_login. They also share one process-wide count of failures
// and the same delay after a refusal. Buffers that held secrets are wiped before they are freed.
AUTHENTICATOR auth_md5 = {AU_SECURE,       "CRAM-MD5",      auth_md5_valid,
                          auth_md5_client, auth_md5_server, nullptr};

namespace {

// Failed checks the server side still allows, for the whole process.
long md5try = 3;
unsigned int failureDelay = 3;

void Wipe(void* p, size_t n) {
    volatile char* v = static_cast<volatile char*>(p);
    while (n--)
        *v++ = '\0';
}

// Stops at the first NUL, so it suits plain strings; a buffer that has been cut up with NULs needs
// Wipe with its full size.
void WipeText(char* s) {
    if (s)
        Wipe(s, strlen(s));
}

void FailureSleep() {
    std::this_thread::sleep_for(std::chrono::seconds(failureDelay));
}

// "\cram-md5.pwd" on the current drive, which here is the system drive.
std::string SecretsFile() {
    const char* drive = getenv("SystemDrive");
    return std::string(drive && *drive ? drive : "C:") + "\\cram-md5.pwd";
}

// The whole file in a new NUL-terminated buffer; null when it cannot be read.
char* ReadWhole(const std::string& path, size_t* size) {
    FILE* f = platform::CrtFopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    size_t used = 0, room = 4096;
    char* buf = static_cast<char*>(fs_get(room));
    while (buf) {
        // One byte stays reserved for the final NUL. A read that leaves room to spare means end of
        // file or an error; a full one means there may be more. A file of exactly 4095 bytes fills
        // the first buffer, so it grows to 8192 and the next read returns 0.
        size_t n = fread(buf + used, 1, room - used - 1, f);
        used += n;
        if (used + 1 < room) {
            if (ferror(f)) {
                Wipe(buf, used);
                fs_give(&buf);
            }
            break;
        }
        // Growing by hand instead of reallocating lets the old block be wiped before it is
        // released. If the allocation fails, buf becomes null and ends the loop.
        char* grown = static_cast<char*>(fs_get(room * 2));
        if (grown)
            memcpy(grown, buf, used);
        Wipe(buf, used);
        fs_give(&buf);
        buf = grown;
        room *= 2;
    }
    fclose(f);
    if (buf) {
        buf[used] = '\0';
        *size = used;
    }
    return buf;
}

}  // namespace

long auth_md5_valid() {
    // Clears the pointer in the shared record, so the server role stays off even if the file
    // appears later.
    if (GetFileAttributesA(SecretsFile().c_str()) == INVALID_FILE_ATTRIBUTES)
        auth_md5.server = nullptr;
    return 1;
}

char* auth_md5_pwd(const char* user) {
    size_t size = 0;
    char* buf = user ? ReadWhole(SecretsFile(), &size) : nullptr;
    if (!buf)
        return nullptr;
    // A user name with capitals also matches a line in lower case.
    char* lower = nullptr;
    for (const char* p = user; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') {
            lower = lcase(cpystr(user));
            break;
        }
    char *exact = nullptr, *folded = nullptr;
    for (char* line = buf; line < buf + size && !exact;) {
        char* end = line + strcspn(line, "\r\n");
        // Must be noted before the terminator is overwritten, since afterwards every line ends in
        // NUL. With CRLF the scan resumes at the "\n" and sees an empty line, which is skipped.
        bool last = *end == '\0';
        *end = '\0';
        char* tab = strchr(line, '\t');
        if (*line && *line != '#' && tab && tab[1]) {
            *tab = '\0';
            // An exact match ends the search, while a lower-case one is kept in case an exact line
            // follows. For "Bob", the lines "bob" and then "Bob" give the secret of the second.
            if (!strcmp(line, user))
                exact = cpystr(tab + 1);
            else if (lower && !folded && !strcmp(line, lower))
                folded = cpystr(tab + 1);
        }
        if (last)
            break;
        line = end + 1;
    }
    if (exact && folded) {
        WipeText(folded);
        fs_give(&folded);
    }
    if (lower)
        fs_give(&lower);
    // The loop has put NULs into the buffer, so the wipe goes by size and not by string length.
    Wipe(buf, size);
    fs_give(&buf);
    return exact ? exact : folded;
}

long auth_md5_client(authchallenge_t challenger, authrespond_t responder, const char*, NETMBX* mb,
                     void* stream, unsigned long* trial, char* user) {
    char pwd[MAILTMPLEN];
    unsigned long cl;
    void* challenge = challenger(stream, &cl);
    if (challenge) {
        pwd[0] = '\0';
        mm_login(mb, user, pwd, static_cast<long>(*trial));
        if (!pwd[0]) {
            fs_give(&challenge);
            responder(stream, nullptr, 0);
            *trial = 0;
            return 1;
        }
        char resp[MAILTMPLEN];
        // The digest covers the challenge's cl bytes, so this has to come before the challenge is
        // freed. The name is cut to 65 characters.
        snprintf(resp, sizeof resp, "%.65s %.33s", user,
                 hmac_md5(static_cast<char*>(challenge), cl, pwd, strlen(pwd)));
        Wipe(pwd, sizeof pwd);
        fs_give(&challenge);
        if (responder(stream, resp, strlen(resp))) {
            if ((challenge = challenger(stream, &cl))) {
                fs_give(&challenge);
            } else {
                ++*trial;
                return 1;
            }
        }
    }
    *trial = 65535;
    return 0;
}

char* auth_md5_server(authresponse_t responder, int argc, char* argv[]) {
    char chal[MAILTMPLEN];
    snprintf(chal, sizeof chal, "<%lu.%lu@%s>", static_cast<unsigned long>(getpid()),
             static_cast<unsigned long>(time(nullptr)), mylocalhost());
    unsigned long cl = strlen(chal), rl = 0;
    char* ret = nullptr;
    char* user = responder(chal, cl, &rl);
    if (user) {
        // The last space is the separator, so a user name may itself contain spaces.
        char* digest = strrchr(user, ' ');
        if (digest) {
            *digest++ = '\0';
            char* authuser = strchr(user, '*');
            if (authuser)
                *authuser++ = '\0';
            // For "ann*bob" the secret looked up is bob's, while the login is for ann.
            char* secret = auth_md5_pwd(authuser && *authuser ? authuser : user);
            if (secret) {
                // Once md5try reaches 0 even a right digest is refused. A refused login after a
                // matching digest costs a try as well, and success does not restore any.
                bool match =
                    md5try > 0 && !strcmp(digest, hmac_md5(chal, cl, secret, strlen(secret)));
                WipeText(secret);
                fs_give(&secret);
                if (match && authserver_login(user, authuser, argc, argv))
                    ret = const_cast<char*>(myusername());
                else
                    --md5try;
            }
        }
        fs_give(&user);
    }
    if (!ret)
        FailureSleep();
    return ret;
}

char* apop_login(const char* chal, const char* user, const char* md5, int argc, char* argv[]) {
    char* ret = nullptr;
    char* secret = auth_md5_pwd(user);
    if (secret) {
        char tmp[MAILTMPLEN], hex[2 * MD5DIGLEN + 1];
        // APOP hashes the challenge directly followed by the secret, with each cut to 128
        // characters here.
        snprintf(tmp, sizeof tmp, "%.128s%.128s", chal, secret);
        WipeText(secret);
        fs_give(&secret);
        md5_hex(reinterpret_cast<unsigned char*>(tmp), strlen(tmp), hex);
        Wipe(tmp, sizeof tmp);
        // A null md5 counts as a mismatch and uses up a try from the count shared with CRAM-MD5.
        bool match = md5try > 0 && md5 && !strcmp(md5, hex);
        Wipe(hex, sizeof hex);
        if (match && authserver_login(user, nullptr, argc, argv))
            ret = const_cast<char*>(myusername());
        else
            --md5try;
    }
    if (!ret)
        FailureSleep();
    return ret;
}

void auth_set_failure_delay(unsigned int seconds) {
    failureDelay = seconds;
}
