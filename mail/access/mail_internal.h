// Process-wide state of the mail layer shared by its own files only
// (mail_drivers.cpp, mail_parameters.cpp, mail_names.cpp).
#pragma once

#include "mail/access/mail.h"

// Linked drivers and authenticators, in link order; linked once at start-up
// and kept for the life of the process.
extern DRIVER* maildrivers;
extern AUTHENTICATOR* mailauthenticators;

// The registered SSL network driver (SET_SSLDRIVER), or null.
NETDRIVER* mail_ssldriver();
