// The ACL and MYRIGHTS handlers that every successful IMAP::open registers
// with the toolkit (the fixed-name mm_ callbacks are declared by the toolkit).
#pragma once

#include "mail/access/mail.h"

void mm_acl(MAILSTREAM* stream, char* mailbox, ACLLIST* acl);
void mm_myrights(MAILSTREAM* stream, char* mailbox, char* rights);
