// Untagged server data other than message data: SEARCH, SORT, THREAD,
// STATUS, LIST and LSUB, NAMESPACE, ACL, rights and quota, annotation,
// metadata and ID.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/imap/imap_private.h"

namespace {

// Turns the text of untagged replies into structures and hands them to the application through mm_
// functions or callbacks looked up with mail_parameters. The readers share a cursor style: a
// char** moves past what was read, so the next reader starts where the last one stopped, and some
// parsers cut the text with NULs in place. SORT results and namespaces stay on the stream's
// IMAPLOCAL, and a thread tree goes back to the caller. Names and lists built for the other
// callbacks are freed once these return, so receivers must copy what they keep. Filtered SORT and
// THREAD replies read the searched marks, which must be set before.
void skip_blanks(char** s) {
    while (**s == ' ')
        ++*s;
}

// The astrings up to the end of the line as a list appended to *list; false
// when one does not parse (what was read stays in the list for its owner).
bool parse_astring_list(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply, STRINGLIST** list) {
    // Starts from the real tail, so a list that already has entries is extended rather than
    // overwritten.
    STRINGLIST* tail = *list;
    while (tail && tail->next)
        tail = tail->next;
    for (;;) {
        skip_blanks(s);
        // The end of the line is the one successful exit, so an empty rest of the line is valid
        // and adds nothing.
        if (!**s)
            return true;
        unsigned long len = 0;
        char* r = imap_parse_astring(stream, s, reply, &len);
        STRINGLIST* l = r ? mail_newstringlist() : nullptr;
        // One test covers two failures: r is null when the string did not parse, and set when only
        // the node is missing, in which case nothing owns it and it has to be released here.
        if (!l) {
            fs_give(&r);
            return false;
        }
        l->text.data = reinterpret_cast<unsigned char*>(r);
        l->text.size = len;
        if (tail)
            tail->next = l;
        else
            *list = l;
        tail = l;
    }
}

// Tests a prefix only, in either case: "NILS" matches too, so a caller that may meet atoms has to
// look at the fourth character itself. The && chain stops at the first mismatch, which keeps it
// from reading past the end of a short string.
bool at_nil(const char* s) {
    return (s[0] == 'N' || s[0] == 'n') && (s[1] == 'I' || s[1] == 'i') &&
           (s[2] == 'L' || s[2] == 'l');
}

// A byte that may stand in an atom.
bool is_atom_char(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The range test refuses blanks, control characters, DEL and bytes from 0x80 up; strchr
    // refuses the listed specials. "]" and "}" pass.
    return c > ' ' && c < 0x7f && !strchr("\"%()*\\{", c);
}

// A quoted delimiter character (a backslash escapes it) or NIL (0); false
// when it is neither.
bool parse_delimiter(char** s, int* delimiter) {
    // On failure the cursor has moved past the blanks only, so callers can quote the offending
    // text in their warnings.
    skip_blanks(s);
    char* p = *s;
    if (at_nil(p)) {
        *delimiter = 0;
        *s = p + 3;
        return true;
    }
    if (*p != '"')
        return false;
    ++p;
    // For "/" p ends on the slash and the delimiter is 47. For "\\" the first backslash is stepped
    // over and the second is taken, giving 92. The closing quote must follow directly, so a longer
    // string is refused.
    if (*p == '\\')
        ++p;
    if (!*p || p[1] != '"')
        return false;
    *delimiter = static_cast<unsigned char>(*p);
    *s = p + 2;
    return true;
}

// Links a member or a branch list below the last member of a thread: its
// first child, or one more sibling of the children it has.
void attach(THREADNODE* parent, THREADNODE* child) {
    // next leads to the first child and branch to the next sibling. For "(1 2 (3)(4 5))" 1.next is
    // 2, 2.next is 3, 3.branch is 4 and 4.next is 5.
    if (!parent->next) {
        parent->next = child;
        return;
    }
    // The child goes to the end of the sibling chain; setting next again would lose the children
    // already there.
    THREADNODE* t = parent->next;
    while (t->branch)
        t = t->branch;
    t->branch = child;
}

// Threads at this level, "(" ... ")" each, linked as siblings.
THREADNODE* parse_thread(MAILSTREAM* stream, char** txtptr, int depth, bool* stop) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char tmp[MAILTMPLEN];
    THREADNODE* ret = nullptr;   // the first thread of this level
    THREADNODE* last = nullptr;  // the last thread started at this level
    while (!*stop && **txtptr == '(') {
        ++*txtptr;
        THREADNODE* root = nullptr;
        THREADNODE* parent = nullptr;  // the last member of this thread so far
        for (;;) {
            skip_blanks(txtptr);
            // Left unread here and consumed after the loop, once it is known that the thread ended
            // properly.
            if (**txtptr == ')')
                break;
            if (**txtptr == '(') {
                // The depth follows the server's input, so this limit bounds the stack used; tmp
                // alone takes MAILTMPLEN bytes per level.
                if (depth >= IMAPMAXDEPTH) {
                    imap_parse_warn(stream, "Thread nested too deeply");
                    *stop = true;
                    break;
                }
                // One call takes a whole run of adjacent groups: for "(3)(4 5)" it returns 3 with
                // 4 as its branch.
                THREADNODE* branch = parse_thread(stream, txtptr, depth + 1, stop);
                if (!parent) {
                    // branches with no member before them hang below a placeholder
                    root = parent = mail_newthreadnode(nullptr);
                    if (!root) {
                        mail_free_threadnode(&branch);
                        *stop = true;
                        break;
                    }
                }
                if (branch)
                    attach(parent, branch);
                if (*stop)
                    break;
                continue;
            }
            // strtoul moves the cursor, so the start is kept for the warning. The digit test
            // refuses the signs strtoul would accept. Zero, a non-digit and the end of the text
            // all give n == 0, which is also how an unclosed thread gets out of the loop.
            char* before = *txtptr;
            unsigned long n =
                isdigit(static_cast<unsigned char>(**txtptr)) ? strtoul(*txtptr, txtptr, 10) : 0;
            if (!n) {
                snprintf(tmp, sizeof tmp, "Bogus thread member: %.80s", before);
                imap_parse_warn(stream, tmp);
                *stop = true;
                break;
            }
            // The range test comes first, so mail_elt is asked only for numbers within nmsgs. A
            // message filtered out becomes a node with num 0, because without a node the members
            // after it would have nowhere to hang.
            if ((local->flags & IMAPF_FILTERING) &&
                (n > stream->nmsgs || !mail_elt(stream, n)->searched))
                n = 0;  // keeps its place in the thread
            THREADNODE* node = mail_newthreadnode(nullptr);
            if (!node) {
                *stop = true;
                break;
            }
            node->num = n;
            if (parent)
                attach(parent, node);
            else
                root = node;
            // The next member goes below this one: "(3 6 23)" becomes the chain 3, 6, 23 through
            // next.
            parent = node;
        }
        // Runs even when stop is set, so a thread cut short is still linked into the result
        // instead of being lost. An empty "()" has no root and is skipped.
        if (root) {
            if (last)
                last->branch = root;
            else
                ret = root;
            last = root;
        }
        if (*stop)
            break;
        ++*txtptr;  // past ")"
        skip_blanks(txtptr);
    }
    return ret;
}

// The strings of annotation and ID data, in order: quoted strings and
// literals, and with atoms set (annotation and metadata, whose mailboxes and
// entries are astrings) atoms too; NIL, parentheses and blanks take no
// place. Without a reply (a response code) a literal cannot be followed and
// ends the scan.
char* next_string(MAILSTREAM* stream, char** s, IMAPPARSEDREPLY* reply, bool* end, bool atoms) {
    // A pass either returns or moves the cursor by at least one byte, so the scan ends at the
    // terminator at the latest.
    for (;;) {
        char c = **s;
        if (!c || (c == '{' && !reply)) {
            *end = true;
            return nullptr;
        }
        if (c == '"' || c == '{') {
            if (char* str = imap_parse_string(stream, s, reply, nullptr, nullptr, 0))
                return str;
            // unterminated, absurd or cut short: nothing more can be followed
            *end = true;
            return nullptr;
        }
        // NIL counts as nothing only when the word ends there: "NIL)" is skipped, while an atom
        // such as "NILS" goes on to the tests below.
        if (at_nil(*s) && !is_atom_char((*s)[3])) {
            *s += 3;
            continue;
        }
        // A null from here leaves end unset, so callers have to test the returned pointer as well
        // as the flag.
        if (atoms && is_atom_char(c))
            return imap_parse_astring(stream, s, reply, nullptr);
        ++*s;
    }
}

}  // namespace

// Picks out numbers and steps over other characters one at a time. For "2 5 9" in a mailbox of 6
// messages, outside UID and filtering mode, 2 and 5 get their searched mark and 9 is ignored.
// Marks from earlier replies are not cleared here.
void imap_parse_search(MAILSTREAM* stream, char* text) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char* s = text;
    for (;;) {
        skip_blanks(&s);
        if (!*s)
            break;
        if (!isdigit(static_cast<unsigned char>(*s))) {
            ++s;
            continue;
        }
        unsigned long n = strtoul(s, &s, 10);
        if (!n)
            continue;
        // UIDs are not bounded by the message count and do not index the cache, so they go
        // straight to the callback, with no mark set and whatever silent says.
        if (local->flags & IMAPF_UIDSEARCH) {
            mm_searched(stream, n);
        } else if (n <= stream->nmsgs) {
            MESSAGECACHE* elt = mail_elt(stream, n);
            if (!elt)
                continue;
            if ((local->flags & IMAPF_FILTERING) && !elt->sequence)
                continue;  // only the candidates count
            elt->searched = 1;
            // silent holds back the callback only; the mark is set either way, for code that reads
            // searched afterwards.
            if (!stream->silent)
                mm_searched(stream, n);
        }
    }
}

void imap_parse_sort(MAILSTREAM* stream, char* text) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    // The old result and its size go first, so a failed allocation does not leave a size
    // describing a released array.
    fs_give(&local->sortdata);
    local->sortsize = 0;
    // One slot more than there are messages leaves room for the closing zero: with 3 messages, "3
    // 1 2" fills the four slots as 3, 1, 2, 0.
    unsigned long* slots =
        static_cast<unsigned long*>(fs_get((stream->nmsgs + 1) * sizeof(unsigned long)));
    if (!slots)
        return;
    unsigned long count = 0;
    char* s = text;
    // The limit keeps the array from overflowing when the server sends more numbers than there are
    // messages, repeats included.
    while (count < stream->nmsgs) {
        skip_blanks(&s);
        if (!*s)
            break;
        if (!isdigit(static_cast<unsigned char>(*s))) {
            ++s;
            continue;
        }
        unsigned long n = strtoul(s, &s, 10);
        if (!n)
            continue;
        // Left out altogether, unlike in a thread, since a flat list has no members that depend on
        // the place.
        if ((local->flags & IMAPF_FILTERING) &&
            (n > stream->nmsgs || !mail_elt(stream, n)->searched))
            continue;
        slots[count++] = n;
    }
    slots[count] = 0;
    // The stream keeps the array and the callback sees that same memory, so it must not free it,
    // and the pointer lasts no longer than the next SORT reply.
    local->sortdata = slots;
    local->sortsize = count;
    if (sortresults_t sr =
            reinterpret_cast<sortresults_t>(mail_parameters(nullptr, GET_SORTRESULTS, nullptr)))
        (*sr)(stream, slots, count);
}

// Starts at depth 0 with a fresh stop flag. The flag is not passed on: the caller gets whatever
// was linked, owns that tree, and finds the cursor where reading ended.
THREADNODE* imap_parse_thread(MAILSTREAM* stream, char** txtptr) {
    bool stop = false;
    skip_blanks(txtptr);
    return parse_thread(stream, txtptr, 0, &stop);
}

void imap_parse_status(MAILSTREAM* stream, char* text, IMAPPARSEDREPLY* reply) {
    char* s = text;
    char* name = imap_parse_astring(stream, &s, reply, nullptr);
    if (!name)
        return;
    MAILSTATUS status;
    memset(&status, 0, sizeof status);
    // The list has to start one blank after the name, and its ")" has to be the last character of
    // the line. That ")" becomes the terminator, so the item loop can run to the end of the
    // string.
    bool ok = *s == ' ' && s[1] == '(';
    if (ok) {
        s += 2;
        char* close = strchr(s, ')');
        if (!close || close[1])
            ok = false;
        else
            *close = '\0';
    }
    while (ok) {
        skip_blanks(&s);
        if (!*s)
            break;
        // The name is cut off with a NUL for compare_cstring, where zero means a match. For
        // "MESSAGES 231 UIDNEXT 44292" two rounds set two flags and two values.
        char* item = s;
        while (*s && *s != ' ')
            ++s;
        if (*s)
            *s++ = '\0';
        skip_blanks(&s);
        // An item without a number spoils the whole reply: nothing is reported, not even the items
        // already read.
        if (!isdigit(static_cast<unsigned char>(*s))) {
            ok = false;
            break;
        }
        // Read before the name is looked at, so the number of an unknown item is consumed too and
        // the next round starts at a name.
        unsigned long n = strtoul(s, &s, 10);
        if (!compare_cstring(item, "MESSAGES")) {
            status.flags |= SA_MESSAGES;
            status.messages = n;
        } else if (!compare_cstring(item, "RECENT")) {
            status.flags |= SA_RECENT;
            status.recent = n;
        } else if (!compare_cstring(item, "UNSEEN")) {
            status.flags |= SA_UNSEEN;
            status.unseen = n;
        } else if (!compare_cstring(item, "UIDNEXT")) {
            status.flags |= SA_UIDNEXT;
            status.uidnext = n;
        } else if (!compare_cstring(item, "UIDVALIDITY")) {
            status.flags |= SA_UIDVALIDITY;
            status.uidvalidity = n;
        }
    }
    if (ok) {
        // The full name: the stream's server part, then the mailbox.
        const char* mbx = stream->mailbox ? stream->mailbox : "";
        const char* brace = strchr(mbx, '}');
        // The +1 takes in the brace. For a stream on "{host}INBOX" and the name "Sent", pre is 6,
        // n is 4, and 11 bytes hold "{host}Sent" with its terminator. Without a brace pre is 0 and
        // the name goes out bare.
        size_t pre = brace ? static_cast<size_t>(brace - mbx + 1) : 0;
        size_t n = strlen(name);
        // A longer name is dropped without a warning.
        if (pre + n < IMAPTMPLEN) {
            char* full = static_cast<char*>(fs_get(pre + n + 1));
            if (full) {
                memcpy(full, mbx, pre);
                memcpy(full + pre, name, n + 1);
                mm_status(stream, full, &status);
                fs_give(&full);
            }
        }
    }
    fs_give(&name);
}

// Reports one mailbox, with the stream's prefix put in front when there is one. If the joined name
// is too long or cannot be allocated, the mailbox is silently left out.
void imap_list_name(MAILSTREAM* stream, bool lsub, int delimiter, const char* name,
                    long attributes) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char* full = nullptr;
    if (local->prefix) {
        size_t p = strlen(local->prefix), n = strlen(name);
        if (p + n >= IMAPTMPLEN)
            return;
        full = static_cast<char*>(fs_get(p + n + 1));
        if (!full)
            return;
        memcpy(full, local->prefix, p);
        memcpy(full + p, name, n + 1);
        name = full;
    }
    if (lsub)
        mm_lsub(stream, delimiter, name, attributes);
    else
        mm_list(stream, delimiter, name, attributes);
    // Frees the joined name only; without a prefix full is still null, and the caller's own name
    // is not touched.
    fs_give(&full);
}

void imap_parse_list(MAILSTREAM* stream, const char* key, char* text, IMAPPARSEDREPLY* reply) {
    char* s = text;
    // The expected form is (\HasNoChildren) "/" INBOX. The first ")" must be followed by a blank;
    // a line that does not fit is dropped without a warning.
    if (*s != '(')
        return;
    char* close = strchr(s, ')');
    if (!close || close[1] != ' ')
        return;
    *close = '\0';
    long attributes = 0;
    for (char* a = s + 1; *a;) {
        while (*a == ' ')
            ++a;
        char* w = a;
        while (*a && *a != ' ')
            ++a;
        // The word is terminated for the comparisons and the character is then put back; left in
        // place, the NUL would end the outer loop after the first attribute. An unknown attribute
        // sets no bit.
        char save = *a;
        *a = '\0';
        if (!compare_cstring(w, "\\NoInferiors"))
            attributes |= LATT_NOINFERIORS;
        else if (!compare_cstring(w, "\\NoSelect"))
            attributes |= LATT_NOSELECT;
        else if (!compare_cstring(w, "\\Marked"))
            attributes |= LATT_MARKED;
        else if (!compare_cstring(w, "\\Unmarked"))
            attributes |= LATT_UNMARKED;
        else if (!compare_cstring(w, "\\HasChildren"))
            attributes |= LATT_HASCHILDREN;
        else if (!compare_cstring(w, "\\HasNoChildren"))
            attributes |= LATT_HASNOCHILDREN;
        *a = save;
    }
    // Past the ")", now a NUL, and the blank after it.
    s = close + 2;
    int delimiter = 0;
    if (!parse_delimiter(&s, &delimiter)) {
        char tmp[MAILTMPLEN];
        snprintf(tmp, sizeof tmp, "Bogus hierarchy delimiter: %.80s", s);
        imap_parse_warn(stream, tmp);
        return;
    }
    char* name = imap_parse_astring(stream, &s, reply, nullptr);
    if (!name)
        return;
    // The comparison is case-sensitive: only "LSUB" exactly goes to mm_lsub, and any other key is
    // reported through mm_list.
    imap_list_name(stream, !strcmp(key, "LSUB"), delimiter, name, attributes);
    fs_give(&name);
}

// Reads one namespace class: NIL or a list such as (("" "/")("#news." ".")). Null comes back for
// NIL, for an empty list and after an error, so the result alone does not tell these apart. On an
// error the entries read so far are freed.
NAMESPACE* imap_parse_namespace(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    skip_blanks(txtptr);
    if (at_nil(*txtptr)) {
        *txtptr += 3;
        return nullptr;
    }
    if (**txtptr != '(') {
        snprintf(tmp, sizeof tmp, "Not a namespace: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
        return nullptr;
    }
    ++*txtptr;
    NAMESPACE* head = nullptr;
    NAMESPACE* tail = nullptr;
    while (**txtptr == '(') {
        ++*txtptr;
        NAMESPACE* ns = static_cast<NAMESPACE*>(fs_get(sizeof(NAMESPACE)));
        if (!ns)
            break;
        // Zeroed and linked before anything is read into it, so freeing from head at a later exit
        // also covers a half-filled entry.
        memset(ns, 0, sizeof *ns);
        if (tail)
            tail->next = ns;
        else
            head = ns;
        tail = ns;
        ns->name = imap_parse_string(stream, txtptr, reply, nullptr, nullptr, 0);
        if (!parse_delimiter(txtptr, &ns->delimiter)) {
            snprintf(tmp, sizeof tmp, "Missing delimiter in namespace: %.80s", *txtptr);
            imap_parse_warn(stream, tmp);
            mail_free_namespace(&head);
            return nullptr;
        }
        PARAMETER* plast = nullptr;
        for (;;) {
            skip_blanks(txtptr);
            if (**txtptr == ')' || !**txtptr)
                break;
            // Remembered so that a round which reads nothing can step over one character at its
            // end; otherwise unreadable input would keep the loop going forever.
            char* before = *txtptr;
            PARAMETER* par = mail_newbody_parameter();
            if (!par)
                break;
            if (plast)
                plast->next = par;
            else
                ns->param = par;
            plast = par;
            par->attribute = imap_parse_string(stream, txtptr, reply, nullptr, nullptr, 0);
            // The placeholder gives the warnings below a name to print and keeps the pair in the
            // list.
            if (!par->attribute) {
                imap_parse_warn(stream, "Missing namespace extension attribute");
                par->attribute = cpystr("UNKNOWN");
            }
            skip_blanks(txtptr);
            if (**txtptr == '(') {
                ++*txtptr;
                // values: the first is kept, the others are read and dropped
                bool first = true;
                for (;;) {
                    skip_blanks(txtptr);
                    if (**txtptr == ')') {
                        ++*txtptr;
                        break;
                    }
                    char* vb = *txtptr;
                    char* v = **txtptr
                                  ? imap_parse_string(stream, txtptr, reply, nullptr, nullptr, 0)
                                  : nullptr;
                    if (!v) {
                        if (first) {
                            snprintf(tmp, sizeof tmp, "Missing value for namespace attribute %.80s",
                                     par->attribute);
                            imap_parse_warn(stream, tmp);
                        }
                        // No value and no movement means unreadable text or the end of the line,
                        // so the loop stops. If the cursor did move, something was consumed and
                        // the next value gets its turn.
                        if (*txtptr == vb)
                            break;
                        continue;
                    }
                    // For "X" ("a" "b") the parameter X keeps a, and b is freed.
                    if (first)
                        par->value = v;
                    else
                        fs_give(&v);
                    first = false;
                }
                if (!par->value)
                    par->value = cpystr("UNKNOWN");
            } else {
                snprintf(tmp, sizeof tmp, "Missing values for namespace attribute %.80s",
                         par->attribute);
                imap_parse_warn(stream, tmp);
                par->value = cpystr("UNKNOWN");
            }
            if (*txtptr == before)
                ++*txtptr;
        }
        // Reached without ")" at the end of the text or when a parameter could not be allocated.
        // The whole class is given up then, not just this entry.
        if (**txtptr != ')') {
            snprintf(tmp, sizeof tmp, "Junk at end of namespace: %.80s", *txtptr);
            imap_parse_warn(stream, tmp);
            mail_free_namespace(&head);
            return nullptr;
        }
        ++*txtptr;
        skip_blanks(txtptr);
    }
    if (**txtptr == ')') {
        ++*txtptr;
    } else {
        snprintf(tmp, sizeof tmp, "Junk at end of namespace: %.80s", *txtptr);
        imap_parse_warn(stream, tmp);
        mail_free_namespace(&head);
        return nullptr;
    }
    return head;
}

void imap_parse_namespace_data(MAILSTREAM* stream, char* text, IMAPPARSEDREPLY* reply) {
    IMAPLOCAL* local = IMAPLOCALOF(stream);
    char tmp[MAILTMPLEN];
    char* s = text;
    skip_blanks(&s);
    if (!*s) {
        imap_parse_warn(stream, "Missing namespace list");
        return;
    }
    // Allocated once per stream and reused by later replies; the zero fill gives the first round
    // of frees null pointers to work on.
    if (!local->namespaces) {
        local->namespaces = static_cast<NAMESPACE**>(fs_get(3 * sizeof(NAMESPACE*)));
        if (!local->namespaces)
            return;
        memset(local->namespaces, 0, 3 * sizeof(NAMESPACE*));
    }
    // One cursor runs through the three classes, which the protocol sends in the order personal,
    // other users, shared. An old list is freed just before its replacement is read, so a class
    // that fails to parse ends up null, not stale.
    for (int i = 0; i < 3; ++i) {
        mail_free_namespace(&local->namespaces[i]);
        local->namespaces[i] = imap_parse_namespace(stream, &s, reply);
    }
    skip_blanks(&s);
    if (*s) {
        snprintf(tmp, sizeof tmp, "Junk after namespace list: %.80s", s);
        imap_parse_warn(stream, tmp);
    }
}

void imap_parse_rights(MAILSTREAM* stream, const char* key, char* text, IMAPPARSEDREPLY* reply) {
    char tmp[MAILTMPLEN];
    char* s = text;
    // The name that opens the reply is read once for all branches; for QUOTA it is the quota root,
    // not a mailbox. Where no callback is registered, the data is still parsed, then thrown away.
    char* mbx = imap_parse_astring(stream, &s, reply, nullptr);
    if (!mbx)
        return;
    if (!strcmp(key, "ACL")) {
        ACLLIST* head = nullptr;
        ACLLIST* tail = nullptr;
        bool bad = false;
        for (;;) {
            skip_blanks(&s);
            if (!*s)
                break;
            char* id = imap_parse_astring(stream, &s, reply, nullptr);
            skip_blanks(&s);
            // Rights are read only when there was an identifier and text is left. "fred lrs anne"
            // therefore fails at anne, and the callback is not called although fred's pair was
            // good.
            char* rights = id && *s ? imap_parse_astring(stream, &s, reply, nullptr) : nullptr;
            if (!id || !rights) {
                fs_give(&id);
                fs_give(&rights);
                bad = true;
                break;
            }
            ACLLIST* a = mail_newacllist();
            if (!a) {
                fs_give(&id);
                fs_give(&rights);
                bad = true;
                break;
            }
            // Both strings now belong to the node and go with the list, so the error paths above
            // must not be reached with them afterwards.
            a->identifier = id;
            a->rights = rights;
            if (tail)
                tail->next = a;
            else
                head = a;
            tail = a;
        }
        if (bad) {
            snprintf(tmp, sizeof tmp, "Invalid ACL identifer/rights for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else if (getacl_t ga =
                       reinterpret_cast<getacl_t>(mail_parameters(nullptr, GET_ACL, nullptr))) {
            (*ga)(stream, mbx, head);
        }
        mail_free_acllist(&head);
    } else if (!strcmp(key, "LISTRIGHTS")) {
        char* id = imap_parse_astring(stream, &s, reply, nullptr);
        char* req = nullptr;
        STRINGLIST* opt = nullptr;
        if (!id) {
            snprintf(tmp, sizeof tmp, "Missing LISTRIGHTS identifer for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else if (skip_blanks(&s),
                   !(req = *s ? imap_parse_astring(stream, &s, reply, nullptr) : nullptr)) {
            snprintf(tmp, sizeof tmp, "Missing LISTRIGHTS rights for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else {
            // Having no optional rights is valid: opt stays null and the callback still runs.
            // After a failure opt may hold the strings read so far, which are released below.
            if (!parse_astring_list(stream, &s, reply, &opt)) {
                snprintf(tmp, sizeof tmp, "Invalid optional LISTRIGHTS for %.80s", mbx);
                imap_parse_warn(stream, tmp);
            } else if (listrights_t lr = reinterpret_cast<listrights_t>(
                           mail_parameters(nullptr, GET_LISTRIGHTS, nullptr))) {
                (*lr)(stream, mbx, id, req, opt);
            }
        }
        fs_give(&id);
        fs_give(&req);
        mail_free_stringlist(&opt);
    } else if (!strcmp(key, "MYRIGHTS")) {
        skip_blanks(&s);
        char* rights = *s ? imap_parse_astring(stream, &s, reply, nullptr) : nullptr;
        skip_blanks(&s);
        // Exactly one string is accepted; text left after it makes the reply invalid.
        if (!rights) {
            snprintf(tmp, sizeof tmp, "Missing MYRIGHTS for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else if (*s) {
            snprintf(tmp, sizeof tmp, "Junk after MYRIGHTS for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else if (myrights_t mr = reinterpret_cast<myrights_t>(
                       mail_parameters(nullptr, GET_MYRIGHTS, nullptr))) {
            (*mr)(stream, mbx, rights);
        }
        fs_give(&rights);
    } else if (!strcmp(key, "QUOTA")) {
        QUOTALIST* head = nullptr;
        QUOTALIST* tail = nullptr;
        // The "(" must follow the name after a single blank. "()" is a valid empty list and
        // reaches the callback with a null head.
        bool bad = !(*s == ' ' && s[1] == '(');
        if (!bad)
            s += 2;
        while (!bad) {
            skip_blanks(&s);
            if (*s == ')') {
                ++s;
                break;
            }
            char* res = *s ? imap_parse_astring(stream, &s, reply, nullptr) : nullptr;
            skip_blanks(&s);
            // The steps hang on one another: no name makes num1 false, then num2 false, then q
            // null. One test thus catches a missing name or number, the end of the line and a
            // failed allocation. "STORAGE 10 512" gives usage 10 and limit 512.
            bool num1 = res && isdigit(static_cast<unsigned char>(*s));
            unsigned long usage = num1 ? strtoul(s, &s, 10) : 0;
            skip_blanks(&s);
            bool num2 = num1 && isdigit(static_cast<unsigned char>(*s));
            unsigned long limit = num2 ? strtoul(s, &s, 10) : 0;
            QUOTALIST* q = num2 ? mail_newquotalist() : nullptr;
            if (!q) {
                fs_give(&res);
                bad = true;
                break;
            }
            q->name = res;
            q->usage = usage;
            q->limit = limit;
            if (tail)
                tail->next = q;
            else
                head = q;
            tail = q;
        }
        if (bad) {
            snprintf(tmp, sizeof tmp, "Bad quota resource list for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else if (quota_t qt =
                       reinterpret_cast<quota_t>(mail_parameters(nullptr, GET_QUOTA, nullptr))) {
            (*qt)(stream, mbx, head);
        }
        mail_free_quotalist(&head);
    } else {  // QUOTAROOT
        // A key that matched none of the tests above lands here too. A mailbox without roots is
        // valid and gives a null list.
        STRINGLIST* roots = nullptr;
        if (!parse_astring_list(stream, &s, reply, &roots)) {
            snprintf(tmp, sizeof tmp, "Bad quota root list for %.80s", mbx);
            imap_parse_warn(stream, tmp);
        } else if (quotaroot_t qr = reinterpret_cast<quotaroot_t>(
                       mail_parameters(nullptr, GET_QUOTAROOT, nullptr))) {
            (*qr)(stream, mbx, roots);
        }
        mail_free_stringlist(&roots);
    }
    fs_give(&mbx);
}

void imap_parse_annotation(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    char* mailbox = nullptr;
    ANNOTATION* node = nullptr;
    bool end = false;
    // The position of a string decides its role: in INBOX "/comment" ("value.priv" "x") they
    // become mailbox, entry, value1 and value2.
    for (int i = 0; !end; ++i) {
        char* str = next_string(stream, txtptr, reply, &end, true);
        if (!str)
            break;
        if (i == 0) {
            mailbox = str;
        } else if (i == 1) {
            // Made with the second string, and the loop ends if that fails, so the later branches
            // can use node without a test.
            node = static_cast<ANNOTATION*>(fs_get(sizeof(ANNOTATION)));
            if (!node) {
                fs_give(&str);
                break;
            }
            memset(node, 0, sizeof *node);
            node->entry = str;
        } else if (i == 2) {
            node->value1 = str;
        } else {
            fs_give(&node->value2);  // the last one wins
            node->value2 = str;
        }
    }
    // Called even when nothing could be read: mailbox, node and the value fields may be null.
    mm_annotation(stream, mailbox, node);
    if (node) {
        fs_give(&node->entry);
        fs_give(&node->value1);
        fs_give(&node->value2);
        fs_give(&node);
    }
    fs_give(&mailbox);
}

void imap_parse_id(MAILSTREAM* stream, char** txtptr, IMAPPARSEDREPLY* reply) {
    PARAMETER* head = nullptr;
    PARAMETER* tail = nullptr;
    bool end = false;
    while (!end) {
        char* attribute = next_string(stream, txtptr, reply, &end, false);
        if (!attribute)
            break;
        // Strings are taken in twos: ("name" "x" "version" "2") gives name with x and version with
        // 2.
        char* value = end ? nullptr : next_string(stream, txtptr, reply, &end, false);
        if (!value) {
            fs_give(&attribute);  // a last unpaired string is dropped
            break;
        }
        PARAMETER* p = mail_newbody_parameter();
        if (!p) {
            fs_give(&attribute);
            fs_give(&value);
            break;
        }
        p->attribute = attribute;
        p->value = value;
        if (tail)
            tail->next = p;
        else
            head = p;
        tail = p;
    }
    // With no pair read head is null, and the callback still runs.
    mm_id(stream, head);
    mail_free_body_parameter(&head);
}
