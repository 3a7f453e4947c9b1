// The toolkit's default local-mailbox prototype, for as long as the MBX
// driver is not linked: a weak stand-in, so the real one wins once it is.
// The IMAP client's tests never open a local mailbox.
#include "mail/access/mail.h"

__attribute__((weak)) MAILSTREAM mbxproto = {};
