// LOGIN: the user name and the password, each in answer to a prompt.
#include <cstring>

#include "mail/auth/auth.h"
#include "mail/env/env.h"

// Runs a two-prompt login from either end, with the wiping of passwords as the one helper both
// roles share. The client does not look at what the prompts say: it answers by position, name
// first and password second, and takes the absence of a third challenge as completion. The server
// sends the prompts itself and passes both answers to server_login.
AUTHENTICATOR auth_log = {0, "LOGIN", nullptr, auth_login_client, auth_login_server, nullptr};

namespace {

// Writing through volatile keeps the compiler from dropping stores to a buffer that is about to go
// away.
void Wipe(void* p, size_t n) {
    volatile char* v = static_cast<volatile char*>(p);
    while (n--)
        *v++ = '\0';
}

}  // namespace

long auth_login_client(authchallenge_t challenger, authrespond_t responder, const char*, NETMBX* mb,
                       void* stream, unsigned long* trial, char* user) {
    char pwd[MAILTMPLEN];
    unsigned long len;
    void* challenge = challenger(stream, &len);  // the user-name prompt, not examined
    if (challenge) {
        fs_give(&challenge);
        pwd[0] = '\0';
        mm_login(mb, user, pwd, static_cast<long>(*trial));
        if (!pwd[0]) {
            responder(stream, nullptr, 0);
            *trial = 0;
            return 1;
        }
        if (responder(stream, user, strlen(user)) && (challenge = challenger(stream, &len))) {
            fs_give(&challenge);  // the password prompt
            if (responder(stream, pwd, strlen(pwd))) {
                // Null here means the server asks for nothing more and its reply decides; a third
                // challenge is treated as a breakdown.
                if ((challenge = challenger(stream, &len))) {
                    fs_give(&challenge);
                } else {
                    Wipe(pwd, sizeof pwd);
                    ++*trial;
                    return 1;
                }
            }
        }
        Wipe(pwd, sizeof pwd);
    }
    *trial = 65535;
    return 0;
}

char* auth_login_server(authresponse_t responder, int argc, char* argv[]) {
    static char userPrompt[] = "User Name";
    static char passwordPrompt[] = "Password";
    char* ret = nullptr;
    unsigned long len = 0;
    // Each prompt is sent with its terminating NUL.
    char* user = responder(userPrompt, sizeof userPrompt, &len);
    if (user) {
        char* pwd = responder(passwordPrompt, sizeof passwordPrompt, &len);
        if (pwd) {
            // "ann*bob" logs in as user "ann" with authuser "bob"; without a star authuser stays
            // null.
            char* authuser = strchr(user, '*');
            if (authuser)
                *authuser++ = '\0';
            if (server_login(user, pwd, authuser, argc, argv))
                ret = const_cast<char*>(myusername());
            Wipe(pwd, len);
            fs_give(&pwd);
        }
        fs_give(&user);
    }
    return ret;
}
