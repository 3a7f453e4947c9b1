// Driver and authenticator records for the toolkit's tests, built with only
// the operations a test needs.
#pragma once

#include <cstring>

#include "mail/access/mail.h"

namespace mailtest {

inline DRIVER MakeDriver(const char* name, unsigned long flags,
                         DRIVER* (*valid)(const char*) = nullptr,
                         void* (*parameters)(long, void*) = nullptr) {
    DRIVER d;
    memset(static_cast<void*>(&d), 0, sizeof d);
    d.name = name;
    d.flags = flags;
    d.valid = valid;
    d.parameters = parameters;
    return d;
}

inline AUTHENTICATOR MakeAuthenticator(const char* name, long flags, authcheck_t valid,
                                       authclient_t client, authserver_t server) {
    AUTHENTICATOR a;
    memset(static_cast<void*>(&a), 0, sizeof a);
    a.name = name;
    a.flags = flags;
    a.valid = valid;
    a.client = client;
    a.server = server;
    return a;
}

}  // namespace mailtest
