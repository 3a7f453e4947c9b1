// The server's capability list into the stream's IMAPCAP.
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// One table entry; bits may hold several capabilities, because a later protocol level can imply
// earlier ones.
struct CapabilityWord {
    const char* word;
    unsigned long bits;
};

// IMAP4REV1 sets 0x1, 0x2 and 0x8, 0xb in all, but not the IMAP4 bit 0x4; code testing for either
// level must test both bits.
const CapabilityWord kWords[] = {
    {"IMAP2", IMAPCAP_IMAP2},
    {"IMAP2BIS", IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS},
    {"IMAP4", IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS | IMAPCAP_IMAP4},
    {"IMAP4REV1", IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS | IMAPCAP_IMAP4REV1},
    {"ACL", IMAPCAP_ACL},
    {"ANNOTATEMORE", IMAPCAP_ANNOTATEMORE},
    {"METADATA", IMAPCAP_METADATA},
    {"QUOTA", IMAPCAP_QUOTA},
    {"LITERAL+", IMAPCAP_LITERALPLUS},
    {"IDLE", IMAPCAP_IDLE},
    {"MAILBOX-REFERRALS", IMAPCAP_MBXREFERRALS},
    {"LOGIN-REFERRALS", IMAPCAP_LOGINREFERRALS},
    {"NAMESPACE", IMAPCAP_NAMESPACE},
    {"UIDPLUS", IMAPCAP_UIDPLUS},
    {"STARTTLS", IMAPCAP_STARTTLS},
    {"LOGINDISABLED", IMAPCAP_LOGINDISABLED},
    {"ID", IMAPCAP_ID},
    {"CHILDREN", IMAPCAP_CHILDREN},
    {"MULTIAPPEND", IMAPCAP_MULTIAPPEND},
    {"BINARY", IMAPCAP_BINARY},
    {"UNSELECT", IMAPCAP_UNSELECT},
    {"SASL-IR", IMAPCAP_SASLIR},
    {"SCAN", IMAPCAP_SCAN},
};

// The name is copied because the word lies in the caller's text. If memory runs out, the word is
// dropped and the list stays as it was.
void add_threader(IMAPLOCAL* local, const char* name) {
    THREADER* t = static_cast<THREADER*>(fs_get(sizeof(THREADER)));
    if (!t)
        return;
    memset(t, 0, sizeof *t);
    t->name = cpystr(name);
    t->next = local->cap.threader;  // newest first
    local->cap.threader = t;
}

}  // namespace

// Cuts t into words in place and restores each separator, so t must be writable and comes back
// unchanged. Only the IMAP2 and IMAP2BIS bits are cleared first; the other bits, auth and the
// threader list are added to.
void imap_parse_capabilities(MAILSTREAM* stream, char* t) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    local->flags |= IMAPF_GOTCAP;
    local->cap.bits &= ~(IMAPCAP_IMAP2 | IMAPCAP_IMAP2BIS);
    for (char* s = t; *s;) {
        while (*s == ' ')
            ++s;
        if (!*s)
            break;
        char* w = s;
        while (*s && *s != ' ')
            ++s;
        char save = *s;
        *s = '\0';
        bool known = false;
        for (const CapabilityWord& c : kWords)
            if (!compare_cstring(w, c.word)) {
                local->cap.bits |= c.bits;
                known = true;
                break;
            }
        if (!known) {
            // Tested before the split at the equals sign, so that a word such as SORT=DISPLAY
            // counts too.
            if (strlen(w) >= 4 && (w[0] | 0x20) == 's' && (w[1] | 0x20) == 'o' &&
                (w[2] | 0x20) == 'r' && (w[3] | 0x20) == 't') {
                local->cap.bits |= IMAPCAP_SORT;
            } else if (char* eq = strchr(w, '=')) {
                *eq = '\0';
                const char* value = eq + 1;
                if (!compare_cstring(w, "THREAD")) {
                    if (!(local->flags & IMAPF_LOSER))
                        add_threader(local, value);
                } else if (!compare_cstring(w, "AUTH")) {
                    unsigned int i =
                        mail_lookup_auth_name(value, static_cast<long>(local->authflags));
                    // Lookup numbers start at 1 and 0 means not found: number 3 sets bit 2.
                    // Numbers above 8 are not recorded.
                    if (i && i <= 8)
                        local->cap.auth |= 1UL << (i - 1);
                    else if (!compare_cstring(value, "ANONYMOUS"))
                        local->cap.bits |= IMAPCAP_AUTHANON;
                }
                *eq = '=';
            }
        }
        *s = save;
    }
    // LOGIN is never tried where PLAIN is offered.
    unsigned int plain = mail_lookup_auth_name("PLAIN", 0);
    unsigned int login = mail_lookup_auth_name("LOGIN", 0);
    // With PLAIN as number 2 and LOGIN as 3, auth 0x6 becomes 0x2. The range tests also keep a
    // lookup result of 0 out of the shifts.
    if (plain && plain <= 8 && (local->cap.auth & (1UL << (plain - 1))) && login && login <= 8)
        local->cap.auth &= ~(1UL << (login - 1));
}
