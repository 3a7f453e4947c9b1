// The default local mailbox format, kept apart so that only its users link the
// local mailbox driver.
#include "mail/env/env.h"

// The MBX driver's prototype stream.
extern MAILSTREAM mbxproto;

MAILSTREAM* default_proto() {
    return &mbxproto;
}
