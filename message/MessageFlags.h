// The flag record a commit takes and the folder's flag readers fill.
#pragma once

#define MSGFLAG_SEEN 0x01u
#define MSGFLAG_DELETED 0x02u
#define MSGFLAG_FLAGGED 0x04u
#define MSGFLAG_ANSWERED 0x08u
#define MSGFLAG_DRAFT 0x10u
#define MSGFLAG_RECENT 0x20u
#define MSGFLAG_FORWARDED 0x40u
#define MSGFLAG_MDNSENT 0x80u

struct MessageFlags {
    unsigned uid;    // filled by the flag readers; a commit never reads it
    unsigned flags;  // MSGFLAG_* bits
};
