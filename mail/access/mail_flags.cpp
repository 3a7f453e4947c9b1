// Flag texts, setting and clearing flags, and the implicit \Seen of a fetch.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/access/mail_layer_private.h"

namespace {

// Characters a keyword may not hold (besides controls, DEL and 8-bit bytes).
bool bad_keyword_char(unsigned char c) {
    // A NUL is caught by the first test; strchr alone would match it against the string's own
    // terminator.
    return c <= ' ' || c >= 0x7f || strchr("\"%()*\\{", c);
}

// format must hold a single string conversion; the callers' %.80s keeps a long item from crowding
// out the message.
void log_flag(MAILSTREAM* stream, const char* format, const std::string& item) {
    char tmp[MAILTMPLEN];
    snprintf(tmp, sizeof tmp, format, item.c_str());
    mm_log(stream, tmp, MM_WARN);
}

long system_flag(const std::string& item) {
    static const struct {
        const char* name;
        long bit;
    } flags[] = {{"\\SEEN", fSEEN},
                 {"\\DELETED", fDELETED},
                 {"\\FLAGGED", fFLAGGED},
                 {"\\ANSWERED", fANSWERED},
                 {"\\DRAFT", fDRAFT}};
    for (const auto& f : flags)
        if (!compare_cstring(item.c_str(), f.name))
            return f.bit;
    return 0;
}

// Applies one keyword to the mask, creating it when the stream allows.
void keyword(MAILSTREAM* stream, const std::string& item, unsigned long* uf) {
    // Known keywords are matched before the character check, so a name the stream already has is
    // accepted as it is. Bit i of the mask stands for slot i: slot 3 adds 8.
    for (int i = 0; i < NUSERFLAGS; ++i)
        if (stream->user_flags[i] && !compare_cstring(stream->user_flags[i], item.c_str())) {
            *uf |= 1UL << i;
            return;
        }
    for (unsigned char c : item)
        if (bad_keyword_char(c)) {
            log_flag(stream, "Invalid flag: %.80s", item);
            return;
        }
    int slot = -1;
    for (int i = 0; i < NUSERFLAGS && slot < 0; ++i)
        if (!stream->user_flags[i])
            slot = i;
    if (stream->kwd_create && slot >= 0 && item.size() <= MAXUSERFLAG) {
        if (!(stream->user_flags[slot] = cpystr(item.c_str())))
            return;
        *uf |= 1UL << slot;
        // The lowest free slot is always taken, so reaching the last one means that all the others
        // are in use.
        if (slot == NUSERFLAGS - 1)
            stream->kwd_create = 0;  // no room for another
        return;
    }
    log_flag(stream, "Unknown flag: %.80s", item);
}

}  // namespace

long mail_parse_flags(MAILSTREAM* stream, const char* flag, unsigned long* uf) {
    *uf = 0;
    size_t n = flag ? strlen(flag) : 0;
    bool open = n && flag[0] == '(';
    bool close = n && flag[n - 1] == ')';
    // A null or empty flag is an empty list, and so is "()"; a parenthesis on one side only is an
    // error. With both present n is at least 2, so n - 2 below cannot wrap.
    if (n >= MAILTMPLEN || open != close || (open && n < 2)) {
        mm_log(stream, "Bad flag list", MM_ERROR);
        return 0;
    }
    std::string text = open ? std::string(flag + 1, n - 2) : std::string(flag ? flag : "");
    long f = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string::npos)
            end = text.size();
        std::string item = text.substr(i, end - i);
        i = end;
        // An item that is not recognised is only warned about; the rest of the list still applies.
        // "(\Seen work)" returns fSEEN and leaves the bit of work in *uf.
        if (item[0] == '\\') {
            if (long bit = system_flag(item))
                f |= bit;
            else
                log_flag(stream, "Unsupported system flag: %.80s", item);
        } else {
            keyword(stream, item, uf);
        }
    }
    return f;
}

void mail_flag(MAILSTREAM* stream, const char* sequence, const char* flag, long flags) {
    DRIVER* d = stream->dtb;
    if (!d)
        return;
    unsigned long uf;
    long f;
    // The local elements are left alone for a driver that has a flag operation but no flagmsg
    // hook. The order matters: the sequence bits must be set before the walk, and f and uf are
    // read only after parsing has set them.
    if ((d->flagmsg || !d->flag) &&
        ((flags & ST_UID) ? mail_uid_sequence(stream, sequence)
                          : mail_sequence(stream, sequence)) &&
        ((f = mail_parse_flags(stream, flag, &uf)) || uf)) {
        bool set = flags & ST_SET;
        for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
            MESSAGECACHE* elt = mail_elt(stream, i);
            if (!elt || !elt->sequence)
                continue;
            // The copy decides whether mm_flags is told: only a real change counts, except that an
            // element not valid before is always reported.
            MESSAGECACHE old = *elt;
            // valid tells the flagmsg hook which of its two calls this is: 0 before the change, 1
            // after it.
            elt->valid = 0;
            if (d->flagmsg)
                d->flagmsg(stream, elt);
            if (f & fSEEN)
                elt->seen = set;
            if (f & fDELETED)
                elt->deleted = set;
            if (f & fFLAGGED)
                elt->flagged = set;
            if (f & fANSWERED)
                elt->answered = set;
            if (f & fDRAFT)
                elt->draft = set;
            if (set)
                elt->user_flags |= uf;
            else
                elt->user_flags &= ~uf;
            elt->valid = 1;
            if (!old.valid || old.seen != elt->seen || old.deleted != elt->deleted ||
                old.flagged != elt->flagged || old.answered != elt->answered ||
                old.draft != elt->draft || old.user_flags != elt->user_flags)
                mm_flags(stream, elt->msgno);
            if (d->flagmsg)
                d->flagmsg(stream, elt);
        }
    }
    // Called once for the whole request, with the sequence and flag text as the caller gave them,
    // so ST_UID must still be in flags.
    if (d->flag)
        d->flag(stream, sequence, flag, flags);
}

void mail_markseen(MAILSTREAM* stream, MESSAGECACHE* elt, long flags) {
    if ((flags & FT_PEEK) || elt->seen || !stream->dtb)
        return;
    DRIVER* d = stream->dtb;
    if (d->flagmsg) {
        // The same pair of hook calls as in mail_flag, valid 0 before the change and 1 after.
        elt->valid = 0;
        d->flagmsg(stream, elt);
        elt->seen = elt->valid = 1;
        d->flagmsg(stream, elt);
    }
    // Without a flagmsg hook, seen is not set here; updating the element is left to this
    // operation. The ghost bits carry the saved selection across the call, so the driver must not
    // change them meanwhile.
    if (d->flag) {
        // The flag operation selects through the sequence bits; the caller's
        // selection survives it.
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (MESSAGECACHE* e = mail_elt(stream, i))
                e->private_.ghost = e->sequence;
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "%lu", elt->msgno);
        // The sequence is a single message number, never a UID, hence ST_SET without ST_UID.
        d->flag(stream, tmp, "\\Seen", ST_SET);
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (MESSAGECACHE* e = mail_elt(stream, i))
                e->sequence = e->private_.ghost;
    }
    mm_flags(stream, elt->msgno);
}
