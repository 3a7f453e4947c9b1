// The registries of mailbox drivers and authenticators.
#include <cstring>

#include "mail/access/mail_internal.h"

DRIVER* maildrivers = nullptr;
AUTHENTICATOR* mailauthenticators = nullptr;

// Appends driver at the end of the driver list. Every session links its
// drivers again: a driver already in the list stays where it is, so relinking
// never cuts the list short or makes it circular.
void mail_link(DRIVER* driver) {
    DRIVER** d = &maildrivers;
    for (; *d; d = &(*d)->next)
        if (*d == driver)
            return;
    driver->next = nullptr;
    *d = driver;
}

// Appends auth at the end of the authenticator list unless its validity check
// refuses it; an authenticator already linked stays where it is.
void auth_link(AUTHENTICATOR* auth) {
    if (auth->valid && !auth->valid())
        return;
    AUTHENTICATOR** a = &mailauthenticators;
    for (; *a; a = &(*a)->next)
        if (*a == auth)
            return;
    auth->next = nullptr;
    *a = auth;
}

// Returns the i-th linked authenticator, counting from 1, or null.
AUTHENTICATOR* mail_lookup_auth(unsigned long i) {
    if (!i)
        return nullptr;
    AUTHENTICATOR* auth = mailauthenticators;
    while (auth && --i)
        auth = auth->next;
    return auth;
}

// Returns the 1-based position of the first authenticator with a client side
// whose flags include every bit of flags and whose name is mechanism (any
// case); 0 when there is none.
unsigned int mail_lookup_auth_name(const char* mechanism, long flags) {
    unsigned int i = 1;
    for (AUTHENTICATOR* auth = mailauthenticators; auth; auth = auth->next, ++i)
        if (auth->client && (auth->flags & flags) == flags && mechanism &&
            !compare_cstring(auth->name, mechanism))
            return i;
    return 0;
}

// Server side: runs the first authenticator with a server side named
// mechanism, when it is secure or plain-text logins are allowed. Returns the
// logged-in user name, or null.
char* mail_auth(const char* mechanism, authresponse_t resp, int argc, char* argv[]) {
    for (AUTHENTICATOR* auth = mailauthenticators; auth; auth = auth->next)
        if (auth->server && mechanism && !compare_cstring(auth->name, mechanism))
            return ((auth->flags & AU_SECURE) ||
                    !mail_parameters(nullptr, GET_DISABLEPLAINTEXT, nullptr))
                       ? auth->server(resp, argc, argv)
                       : nullptr;
    return nullptr;
}
