// PLAIN (RFC 4616): the password in one response, so fit only for a
// connection under TLS.
#include <cstring>
#include <string>

#include "mail/auth/auth.h"
#include "mail/env/env.h"

// Logs a user in with one message that carries both identities and the password. The client half
// waits for the server's challenge, gets the password through mm_login, sends the joined message
// through the responder and reads once more to learn whether the exchange has ended. The server
// half splits such a message at its NULs and passes the parts to server_login. Both halves wipe
// the joined message before freeing it.
AUTHENTICATOR auth_pla = {AU_AUTHUSER,       "PLAIN", auth_plain_valid,
                          auth_plain_client, nullptr, nullptr};

namespace {

void Wipe(void* p, size_t n) {
    // Writes through a volatile pointer must be carried out, so the compiler cannot drop them as
    // stores to memory that is about to die.
    volatile char* v = static_cast<volatile char*>(p);
    while (n--)
        *v++ = '\0';
}

}  // namespace

long auth_plain_valid() {
    return 1;
}

long auth_plain_client(authchallenge_t challenger, authrespond_t responder, const char*, NETMBX* mb,
                       void* stream, unsigned long* trial, char* user) {
    char pwd[MAILTMPLEN];
    unsigned long clen;
    long ret = 0;
    if (!mb->sslflag && !mb->tlsflag)
        mm_log(nullptr, "SECURITY PROBLEM: insecure server advertised AUTH=PLAIN", MM_WARN);
    void* challenge = challenger(stream, &clen);
    if (challenge) {
        fs_give(&challenge);
        if (clen) {
            mm_log(nullptr, "Server bug: non-empty initial PLAIN challenge", MM_WARN);
            ret = 1;  // the server's reply decides whatever happens now
        }
        pwd[0] = '\0';
        mm_login(mb, user, pwd, static_cast<long>(*trial));
        // An empty password means the login was given up: a null response is sent, and the zero
        // trial count with a return of 1 sets this apart from a failed exchange.
        if (!pwd[0]) {
            responder(stream, nullptr, 0);
            *trial = 0;
            return 1;
        }
        // authorization identity NUL authentication identity NUL password
        const char* authz = *mb->authuser ? user : "";
        const char* authc = *mb->authuser ? mb->authuser : user;
        size_t lz = strlen(authz), lc = strlen(authc), lp = strlen(pwd);
        // The 2 counts the separating NULs. User "bob" with authuser "admin" and password "pw"
        // gives 3 + 5 + 2 + 2 = 12 bytes; without authuser the first part is empty and the length
        // is 0 + 3 + 2 + 2 = 7.
        unsigned long rlen = static_cast<unsigned long>(lz + lc + lp + 2);
        char* response = static_cast<char*>(fs_get(rlen));
        if (response) {
            memcpy(response, authz, lz);
            response[lz] = '\0';
            memcpy(response + lz + 1, authc, lc);
            response[lz + 1 + lc] = '\0';
            memcpy(response + lz + lc + 2, pwd, lp);
            if (responder(stream, response, rlen)) {
                // PLAIN has nothing more to ask, so a further challenge is not the expected end;
                // only its absence counts the trial and sets success.
                if ((challenge = challenger(stream, &clen))) {
                    fs_give(&challenge);
                } else {
                    ++*trial;
                    ret = 1;
                }
            }
            Wipe(response, rlen);
            fs_give(&response);
        }
        Wipe(pwd, sizeof pwd);
    }
    if (!ret)
        *trial = 65535;
    return ret;
}

char* auth_plain_server(authresponse_t responder, int argc, char* argv[]) {
    char* ret = nullptr;
    unsigned long len = 0;
    char* answer = responder(const_cast<char*>(""), 0, &len);
    if (!answer)
        return nullptr;
    // Exactly three parts separated by NUL filling the answer.
    const char* end = answer + len;
    const char* first = answer;
    const char* z1 = static_cast<const char*>(memchr(first, '\0', len));
    const char* second = z1 ? z1 + 1 : nullptr;
    const char* z2 =
        second ? static_cast<const char*>(memchr(second, '\0', static_cast<size_t>(end - second)))
               : nullptr;
    const char* third = z2 ? z2 + 1 : nullptr;
    if (third && !memchr(third, '\0', static_cast<size_t>(end - third))) {
        std::string pwd(third, static_cast<size_t>(end - third));
        // A non-empty first part is the identity to log in as, and the second is then the one
        // whose password was sent. With an empty first part the second serves as the user and
        // authuser stays null.
        const char* user = *first ? first : second;
        const char* authuser = *first ? second : nullptr;
        if (server_login(user, pwd.c_str(), authuser, argc, argv))
            ret = const_cast<char*>(myusername());
        Wipe(&pwd[0], pwd.size());
    }
    Wipe(answer, len);
    fs_give(&answer);
    return ret;
}
