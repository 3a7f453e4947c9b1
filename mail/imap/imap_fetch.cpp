// FETCH: the items for envelopes, bodies, dates, sizes and flags; the
// structure of one message with the lookahead of its neighbours; and
// section fetches, with what servers before IMAP4rev1 cannot do refused or
// simulated.
#include <cstdio>
#include <cstring>
#include <string>

#include "mail/imap/imap_driver_private.h"
#include "mail/access/mail_fetch.h"
#include "mail/rfc822/rfc822.h"

namespace {

// The start of the header-line item, by the body extension level seen.
const char* const kHeaderStart[] = {
    "BODY.PEEK[HEADER.FIELDS (Date",
    "BODY.PEEK[HEADER.FIELDS (Newsgroups Content-MD5 Content-Disposition Content-Language "
    "Content-Location",
    "BODY.PEEK[HEADER.FIELDS (Newsgroups Content-MD5 Content-Disposition Content-Language "
    "Content-Location",
    "BODY.PEEK[HEADER.FIELDS (Newsgroups Content-Disposition Content-Language Content-Location",
    "BODY.PEEK[HEADER.FIELDS (Newsgroups Content-Language Content-Location",
};

const unsigned long kSectionLookahead = 20;

// The placeholder of the refusal texts: which level the server has.
const char* level_name(MAILSTREAM* stream) {
    return imap_level_imap4(stream) ? "4" : imap_level_imap2bis(stream) ? "2bis" : "2";
}

// Whether a message is cached as far as a structure fetch needs.
bool cached(MAILSTREAM* stream, unsigned long i, bool body) {
    MESSAGE* msg = &mail_elt(stream, i)->private_.msg;
    return msg->env && (!body || msg->body);
}

// The sequence of a structure fetch: msgno, then messages that lack their
// envelope (or body), from the lookahead set when there is one.
std::string lookahead_sequence(MAILSTREAM* stream, unsigned long msgno, bool body, SEARCHSET* set) {
    std::string seq = std::to_string(msgno);
    unsigned long k = static_cast<unsigned long>(imap_settings.lookahead);
    if (set) {
        for (; k && set && seq.size() < 970; set = set->next) {
            auto bound = [&](unsigned long v) {
                return v == 0xffffffffUL ? stream->nmsgs : (v < stream->nmsgs ? v : stream->nmsgs);
            };
            unsigned long i = bound(set->first);
            unsigned long j = set->last ? bound(set->last) : i;
            if (i > j)
                std::swap(i, j);
            if (!i)
                continue;
            std::string more = imap_ranges(stream, i, k, 970 - seq.size(), [&](unsigned long x) {
                return x <= j && x != msgno && !cached(stream, x, body);
            });
            if (!more.empty())
                seq += "," + more;
        }
    } else if (msgno < stream->nmsgs) {
        std::string more =
            imap_ranges(stream, msgno + 1, k, MAILTMPLEN - 20 - seq.size(),
                        [&](unsigned long x) { return !mail_elt(stream, x)->private_.msg.env; });
        if (!more.empty())
            seq += "," + more;
    }
    return seq;
}

IMAPPARSEDREPLY* send_fetch(MAILSTREAM* stream, const char* cmd, const char* seq,
                            const char* items) {
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(seq)};
    IMAPARG aatt = {IMAPARG_ATOM, const_cast<char*>(items)};
    IMAPARG* args[] = {&aseq, &aatt, nullptr};
    return imap_send(stream, cmd, args);
}

}  // namespace

char* imap_header_item(MAILSTREAM* stream, char* buf) {
    unsigned long level = IMAPLOCALOF(stream)->cap.extlevel;
    if (level > 4)
        level = 4;
    const char* extra = imap_settings.extraheaders;
    snprintf(buf, MAILTMPLEN, "%s%s%s Received)]", kHeaderStart[level], extra && *extra ? " " : "",
             extra && *extra ? extra : "");
    return buf;
}

IMAPPARSEDREPLY* imap_fetch(MAILSTREAM* stream, const char* sequence, long flags) {
    bool imap4 = imap_level_imap4(stream);
    const char* cmd = (imap4 && (flags & FT_UID)) ? "UID FETCH" : "FETCH";
    sequence = imap_reform_sequence(stream, sequence, flags & FT_UID);
    std::string items;
    if (imap4) {
        items = "(UID";
        if (flags & FT_NEEDENV) {
            items += " ENVELOPE";
            if (imap_level_imap4rev1(stream) && !(flags & FT_NOHDRS)) {
                char hdr[MAILTMPLEN];
                items += " ";
                items += imap_header_item(stream, hdr);
            }
        }
        if (flags & FT_NEEDBODY)
            items += " BODYSTRUCTURE";
        items += " INTERNALDATE RFC822.SIZE FLAGS)";
    } else if (flags & FT_NEEDENV) {
        items = (flags & FT_NEEDBODY) ? "(RFC822.HEADER BODY INTERNALDATE RFC822.SIZE FLAGS)"
                                      : "(RFC822.HEADER INTERNALDATE RFC822.SIZE FLAGS)";
    } else {
        items = "FAST";
    }
    return send_fetch(stream, cmd, sequence, items.c_str());
}

ENVELOPE* imap_structure(MAILSTREAM* stream, unsigned long msgno, BODY** body, long flags) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    SEARCHSET* set = local->lookahead;  // taken by this fetch
    local->lookahead = nullptr;
    if (flags & FT_UID) {
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (mail_elt(stream, i)->private_.uid == msgno) {
                msgno = i;
                flags &= ~FT_UID;
                break;
            }
    }
    if (flags & FT_UID) {
        mail_free_searchset(&set);
        if (!imap_level_imap4rev1(stream)) {
            if (body)
                *body = nullptr;
            return nullptr;
        }
        // Not in the cache: fetch it by UID and look again.
        std::string seq = std::to_string(msgno);
        IMAPPARSEDREPLY* reply =
            imap_fetch(stream, seq.c_str(),
                       FT_NEEDENV | (body ? FT_NEEDBODY : 0) | (flags & (FT_UID | FT_NOHDRS)));
        if (reply && !imap_OK(stream, reply))
            mm_log(stream, reply->text, MM_ERROR);
        for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
            MESSAGECACHE* elt = mail_elt(stream, i);
            if (elt->private_.uid == msgno) {
                if (body)
                    *body = elt->private_.msg.body;
                return elt->private_.msg.env;
            }
        }
        if (body)
            *body = nullptr;
        return nullptr;
    }
    MESSAGECACHE* elt = mail_elt(stream, msgno);
    if (!elt) {
        mail_free_searchset(&set);
        return nullptr;
    }
    ENVELOPE** env;
    BODY** b;
    std::string seq = std::to_string(msgno);
    if (stream->scache) {
        env = &stream->env;
        b = &stream->body;
        if (msgno != stream->msgno) {
            mail_free_envelope(env);
            mail_free_body(b);
            stream->msgno = msgno;
        }
    } else {
        env = &elt->private_.msg.env;
        b = &elt->private_.msg.body;
        bool incomplete = !*env || ((*env)->flags & ENV_INCOMPLETE);
        if (!(flags & FT_NOLOOKAHEAD) && imap_settings.lookahead &&
            (incomplete || (body && !*b && imap_level_imap2bis(stream))))
            seq = lookahead_sequence(stream, msgno, body != nullptr, set);
    }
    mail_free_searchset(&set);

    if (!stream->lock) {
        std::string items;
        if (!elt->private_.uid && imap_level_imap4(stream))
            items += " UID";
        if (!*env || ((*env)->flags & ENV_INCOMPLETE)) {
            items += " ENVELOPE";
            if (!(flags & FT_NOHDRS) && imap_level_imap4rev1(stream)) {
                char hdr[MAILTMPLEN];
                items += " ";
                items += imap_header_item(stream, hdr);
            }
        }
        bool wantbody = body && !*b && imap_level_imap2bis(stream);
        if (wantbody)
            items += imap_level_imap4(stream) ? " BODYSTRUCTURE" : " BODY";
        if (!elt->day)
            items += " INTERNALDATE";
        if (!elt->rfc822_size)
            items += " RFC822.SIZE";
        if (!items.empty()) {
            items[0] = '(';
            items += " FLAGS)";
            IMAPPARSEDREPLY* reply = send_fetch(stream, "FETCH", seq.c_str(), items.c_str());
            if (reply && !imap_OK(stream, reply)) {
                // An IMAP2bis server that cannot give a body gets ALL, and
                // is then known not to have bodies.
                if (!imap_level_imap4(stream) && imap_level_imap2bis(stream) && wantbody) {
                    reply = send_fetch(stream, "FETCH", seq.c_str(), "ALL");
                    if (reply && imap_OK(stream, reply))
                        local->cap.bits &= ~IMAPCAP_IMAP2BIS;
                    else if (reply)
                        mm_log(stream, reply->text, MM_ERROR);
                } else if (reply) {
                    mm_log(stream, reply->text, MM_ERROR);
                }
            }
        }
        // The fetch may have brought an expunge: look the element up again.
        if (!stream->scache && msgno <= stream->nmsgs) {
            elt = mail_elt(stream, msgno);
            env = &elt->private_.msg.env;
            b = &elt->private_.msg.body;
        } else if (!stream->scache) {
            if (body)
                *body = nullptr;
            return nullptr;
        }
    }
    if (body) {
        if (!*b && !imap_level_imap2bis(stream)) {
            // Below IMAP2bis there is no structure to ask for: a plain text
            // body the size of the message text.
            if ((*b = mail_newbody())) {
                (*b)->subtype = cpystr(rfc822_default_subtype(TYPETEXT));
                if (((*b)->parameter = mail_newbody_parameter())) {
                    (*b)->parameter->attribute = cpystr("CHARSET");
                    (*b)->parameter->value = cpystr("US-ASCII");
                }
                unsigned long len = 0;
                BODY* made = *b;
                char* s = mail_fetch_text(stream, msgno, nullptr, &len, 0);
                made->size.bytes = len;
                for (unsigned long i = 0; s && i < len; ++i)
                    if (s[i] == '\n')
                        ++made->size.lines;
            }
        }
        *body = *b;
    }
    return *env;
}

long imap_msgdata(MAILSTREAM* stream, unsigned long msgno, const char* section, unsigned long first,
                  unsigned long last, STRINGLIST* lines, long flags) {
    bool imap4 = imap_level_imap4(stream);
    const char* cmd = (imap4 && (flags & FT_UID)) ? "UID FETCH" : "FETCH";
    bool peek = (flags & FT_PEEK) != 0;
    std::string seq = std::to_string(msgno);
    if ((flags & FT_SEARCHLOOKAHEAD) && msgno < stream->nmsgs && !stream->scache) {
        unsigned long end = msgno + kSectionLookahead;
        seq += ":" + std::to_string(end < stream->nmsgs ? end : stream->nmsgs);
    }
    char partial[64] = "";
    if (first || last)
        snprintf(partial, sizeof partial, "<%lu.%lu>", first, last ? last : 0xffffffffUL);
    IMAPARG aseq = {IMAPARG_SEQUENCE, const_cast<char*>(seq.c_str())};
    IMAPARG aatt = {IMAPARG_ATOM, nullptr};
    IMAPARG alns = {IMAPARG_LIST, lines};
    IMAPARG acls = {IMAPARG_BODYCLOSE, partial};
    IMAPARG* args[] = {&aseq, &aatt, nullptr, nullptr, nullptr};
    auto section_item = [&](const char* text) {
        aatt.type = peek ? IMAPARG_BODYPEEK : IMAPARG_BODYTEXT;
        aatt.text = const_cast<char*>(text);
        args[2] = &acls;
    };
    std::string part;  // a rewritten section
    const char* noextend = nullptr;
    bool nopartial = false, nolines = false;
    bool simulate_peek = false, simulate_seen = false;
    if (imap_level_imap4rev1(stream)) {
        if (!strcmp(section, "HEADER") && (lines || (flags & FT_PREFETCHTEXT))) {
            if (lines) {
                aatt.type = peek ? IMAPARG_BODYPEEK : IMAPARG_BODYTEXT;
                aatt.text =
                    const_cast<char*>((flags & FT_NOT) ? "HEADER.FIELDS.NOT" : "HEADER.FIELDS");
                args[2] = &alns;
                args[3] = &acls;
            } else {
                aatt.text = const_cast<char*>(peek ? "(BODY.PEEK[HEADER] BODY.PEEK[TEXT])"
                                                   : "(BODY[HEADER] BODY[TEXT])");
            }
        } else {
            section_item(section);
        }
    } else {
        nopartial = first || last;
        nolines = lines != nullptr;
        const char* header = strstr(section, ".HEADER");
        if (!strcmp(section, "HEADER")) {
            if (imap4) {
                if (flags & FT_PREFETCHTEXT)
                    aatt.text = const_cast<char*>(peek ? "(BODY.PEEK[0] RFC822.TEXT.PEEK)"
                                                       : "(BODY[0] RFC822.TEXT)");
                else
                    section_item("0");
            } else {
                aatt.text = const_cast<char*>(
                    (flags & FT_PREFETCHTEXT) ? "(RFC822.HEADER RFC822.TEXT)" : "RFC822.HEADER");
                // RFC822.HEADER never sets \Seen; RFC822.TEXT always does.
                simulate_seen = !peek;
                simulate_peek = peek && (flags & FT_PREFETCHTEXT);
            }
        } else if (!strcmp(section, "TEXT")) {
            aatt.text = const_cast<char*>(imap4 && peek ? "RFC822.TEXT.PEEK" : "RFC822.TEXT");
            simulate_peek = !imap4 && peek;
        } else if (!*section) {
            aatt.text = const_cast<char*>(imap4 && peek ? "RFC822.PEEK" : "RFC822");
            simulate_peek = !imap4 && peek;
        } else if (header && !header[7]) {
            // A nested message's header is its part ".0" there.
            part.assign(section, static_cast<size_t>(header - section));
            part += ".0";
            section_item(part.c_str());
            simulate_peek = !imap4 && peek;
            if (!imap4)
                aatt.type = IMAPARG_BODYTEXT;
        } else {
            if (strstr(section, ".MIME") || strstr(section, ".TEXT"))
                noextend = level_name(stream);
            section_item(section);
            simulate_peek = !imap4 && peek;
            if (!imap4)
                aatt.type = IMAPARG_BODYTEXT;
        }
    }
    char tmp[MAILTMPLEN];
    if (noextend) {
        snprintf(tmp, sizeof tmp, "[NOTIMAP4REV1] IMAP%s server can't do extended body fetch",
                 noextend);
        mm_log(stream, tmp, MM_ERROR);
        return 0;
    }
    if (nopartial) {
        snprintf(tmp, sizeof tmp, "[NOTIMAP4REV1] IMAP%s server can't do partial fetch",
                 level_name(stream));
        mm_notify(stream, tmp, MM_WARN);
        partial[0] = '\0';
    }
    if (nolines) {
        snprintf(tmp, sizeof tmp, "[NOTIMAP4REV1] IMAP%s server can't do selective header fetch",
                 level_name(stream));
        mm_notify(stream, tmp, MM_WARN);
    }
    // Peeking that an old server cannot do: the \Seen flag is put back after.
    bool unseen = false;
    if (simulate_peek || simulate_seen) {
        MESSAGECACHE* elt = mail_elt(stream, msgno);
        unseen = elt && !elt->seen;
        if (simulate_peek && unseen) {
            snprintf(tmp, sizeof tmp, "[NOTIMAP4] Simulating peeking fetch in IMAP%s",
                     level_name(stream));
            mm_notify(stream, tmp, MM_INFO);
        }
        if (simulate_seen && unseen) {
            snprintf(tmp, sizeof tmp, "[NOTIMAP4] Simulating non-peeking header fetch in IMAP%s",
                     level_name(stream));
            mm_notify(stream, tmp, MM_INFO);
        }
    }
    IMAPPARSEDREPLY* reply = imap_send(stream, cmd, args);
    if (!reply || !imap_OK(stream, reply)) {
        if (reply)
            mm_log(stream, reply->text, MM_ERROR);
        return 0;
    }
    if (unseen && (simulate_peek || simulate_seen)) {
        IMAPARG aflg = {IMAPARG_ATOM,
                        const_cast<char*>(simulate_peek ? "-FLAGS \\Seen" : "+FLAGS \\Seen")};
        std::string one = std::to_string(msgno);
        IMAPARG anum = {IMAPARG_SEQUENCE, const_cast<char*>(one.c_str())};
        IMAPARG* sargs[] = {&anum, &aflg, nullptr};
        reply = imap_send(stream, "STORE", sargs);
        if (reply && !imap_OK(stream, reply))
            mm_log(stream, reply->text, MM_ERROR);
    }
    return 1;
}
