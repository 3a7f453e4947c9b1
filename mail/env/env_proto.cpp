// The default local mailbox format, kept apart so that only its users link the
// local mailbox driver.
#include "mail/env/env.h"
#include "mail/mbx/mbx.h"

MAILSTREAM* default_proto() {
    return &mbxproto;
}
