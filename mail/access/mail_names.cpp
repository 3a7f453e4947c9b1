// Mailbox names: which driver serves a name, and the parser of network names
// {host:port/switch/switch=value...}mailbox.
#include <cstring>

#include "mail/access/mail_internal.h"

namespace {

const size_t MAXSWITCHTEXT = 2048;  // host end to "}" must be shorter than this

bool parse_net_name(const char* name, NETMBX* mb, const char* service);

bool is_dummy(const DRIVER* d) {
    return d && d->name && !strcmp(d->name, "dummy");
}

// Reads a switch value at *p: a quoted text in which a backslash takes the
// next character literally, or a run up to the next "/", ":" or "}". Copies at
// most limit characters into out (limit + 1 bytes). False for an unterminated
// quote, an empty run or a value over the limit.
bool read_value(const char** p, const char* end, char* out, size_t limit) {
    const char* s = *p;
    size_t n = 0;
    if (s < end && *s == '"') {
        for (++s;; ++s) {
            if (s >= end)
                return false;
            if (*s == '"')
                break;
            if (*s == '\\' && ++s >= end)
                return false;
            if (n >= limit)
                return false;
            out[n++] = *s;
        }
        ++s;
    } else {
        for (; s < end && *s != '/' && *s != ':' && *s != '}'; ++s) {
            if (n >= limit)
                return false;
            out[n++] = *s;
        }
        if (!n)
            return false;
    }
    out[n] = '\0';
    *p = s;
    return true;
}

// The switch words, found by length first and then compared without regard
// to case: a name is parsed on every append, so the words are not tried one
// after another. Words are lower case.
enum SwitchKind : unsigned char {
    SW_ANONYMOUS,
    SW_DEBUG,
    SW_READONLY,
    SW_SECURE,
    SW_NORSH,
    SW_LOSER,
    SW_TLS,
    SW_NOTLS,
    SW_TRYSSL,
    SW_SSL,  // these three only with an SSL driver
    SW_NOVALIDATE,
    SW_VALIDATE,
    SW_SERVICE,     // a service word; `stored` is its canonical name
    SW_SERVICE_IS,  // service=, user= and authuser= take a value
    SW_USER_IS,
    SW_AUTHUSER_IS,
};

struct SwitchWord {
    const char* word;
    unsigned char length;
    SwitchKind kind;
    const char* stored;
};

const SwitchWord kPlainSwitches[] = {
    {"anonymous", 9, SW_ANONYMOUS, nullptr},
    {"debug", 5, SW_DEBUG, nullptr},
    {"readonly", 8, SW_READONLY, nullptr},
    {"secure", 6, SW_SECURE, nullptr},
    {"norsh", 5, SW_NORSH, nullptr},
    {"loser", 5, SW_LOSER, nullptr},
    {"tls", 3, SW_TLS, nullptr},
    {"notls", 5, SW_NOTLS, nullptr},
    {"tryssl", 6, SW_TRYSSL, nullptr},
    {"ssl", 3, SW_SSL, nullptr},
    {"novalidate-cert", 15, SW_NOVALIDATE, nullptr},
    {"validate-cert", 13, SW_VALIDATE, nullptr},
    {"imap", 4, SW_SERVICE, "imap"},
    {"nntp", 4, SW_SERVICE, "nntp"},
    {"pop3", 4, SW_SERVICE, "pop3"},
    {"smtp", 4, SW_SERVICE, "smtp"},
    {"imap2", 5, SW_SERVICE, "imap"},
    {"imap2bis", 8, SW_SERVICE, "imap"},
    {"imap4", 5, SW_SERVICE, "imap"},
    {"imap4rev1", 9, SW_SERVICE, "imap"},
    {"pop", 3, SW_SERVICE, "pop3"},
};

const SwitchWord kValueSwitches[] = {
    {"service", 7, SW_SERVICE_IS, nullptr},
    {"user", 4, SW_USER_IS, nullptr},
    {"authuser", 8, SW_AUTHUSER_IS, nullptr},
};

template <size_t N>
const SwitchWord* find_switch(const SwitchWord (&words)[N], const char* s, size_t length) {
    for (const SwitchWord& w : words) {
        if (w.length != length)
            continue;
        size_t i = 0;
        for (; i < length; ++i) {
            char c = s[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
            if (c != w.word[i])
                break;
        }
        if (i == length)
            return &w;
    }
    return nullptr;
}

// Finds the "}" that ends the switches, stepping over quoted values so that a
// quoted user may hold any character. Only a quote that begins a value (right
// after "=") opens one: elsewhere it is a character of a run like any other.
const char* switches_end(const char* s) {
    bool quoted = false;
    char prev = '\0';
    for (; *s; prev = *s++) {
        if (quoted) {
            if (*s == '\\' && s[1])
                ++s;
            else if (*s == '"')
                quoted = false;
        } else if (*s == '"' && prev == '=') {
            quoted = true;
        } else if (*s == '}') {
            return s;
        }
    }
    return nullptr;
}

}  // namespace

// Returns the driver that serves mailbox: the first linked driver that is
// enabled, is not a local one for a network name, and accepts the name. With
// a stream of another driver the stream's driver wins over the dummy driver,
// and any other driver is refused. Refusals are logged at MM_ERROR when a
// purpose is given.
DRIVER* mail_valid(MAILSTREAM* stream, const char* mailbox, const char* purpose) {
    char tmp[MAILTMPLEN];
    DRIVER* factory = nullptr;
    if (!mailbox)
        return nullptr;
    if (strpbrk(mailbox, "\r\n")) {
        if (purpose) {
            snprintf(tmp, sizeof tmp, "Can't %s with such a name", purpose);
            mm_log(stream, tmp, MM_ERROR);
        }
        return nullptr;
    }
    if (strlen(mailbox) < MAXMAILNAME) {
        for (factory = maildrivers; factory; factory = factory->next)
            if (!(factory->flags & DR_DISABLE) &&
                !((factory->flags & DR_LOCAL) && *mailbox == '{') && factory->valid &&
                factory->valid(mailbox))
                break;
    }
    if (factory && stream && stream->dtb && stream->dtb != factory) {
        if (!is_dummy(stream->dtb))
            factory = is_dummy(factory) ? stream->dtb : nullptr;
    }
    if (!factory && purpose) {
        snprintf(tmp, sizeof tmp, "Can't %s %.80s: %s", purpose, mailbox,
                 *mailbox == '{' ? "invalid remote specification" : "no such mailbox");
        mm_log(stream, tmp, MM_ERROR);
    }
    return factory;
}

// Returns drv when name is a network name whose service is drv's name (host
// and mailbox, when given, receive the parsed parts); else null.
DRIVER* mail_valid_net(const char* name, DRIVER* drv, char* host, char* mailbox) {
    NETMBX mb;
    if (!drv || !mail_valid_net_parse(name, &mb) || strcmp(mb.service, drv->name))
        return nullptr;
    if (host)
        strcpy(host, mb.host);
    if (mailbox)
        strcpy(mailbox, mb.mailbox);
    return drv;
}

// Parses a network name with the default service "imap"; 1, or 0 for any
// invalid name. *mb is cleared first.
long mail_valid_net_parse(const char* name, NETMBX* mb) {
    return mail_valid_net_parse_work(name, mb, "imap");
}

// Parses name into *mb, service being the default service. 1, or 0 for an
// invalid name, which leaves *mb cleared.
long mail_valid_net_parse_work(const char* name, NETMBX* mb, const char* service) {
    // An append asks for the same name twice in a row (mail_valid picks the
    // driver, then the driver wants the mailbox part): the last name parsed
    // well is kept with what it gave, for this thread, under the settings
    // that decide a parse.
    struct LastName {
        char name[MAILTMPLEN];
        char service[NETMAXSRV];
        const NETDRIVER* ssl;
        NETMBX mb;
    };
    thread_local LastName last = {};
    const NETDRIVER* ssl = mail_ssldriver();
    if (name && service && *last.name && last.ssl == ssl && !strcmp(last.name, name) &&
        !strcmp(last.service, service)) {
        *mb = last.mb;
        return 1;
    }
    memset(static_cast<void*>(mb), 0, sizeof(NETMBX));
    if (parse_net_name(name, mb, service)) {
        size_t n = strlen(name), m = strlen(service);
        if (n < sizeof last.name && m < sizeof last.service) {
            memcpy(last.name, name, n + 1);
            memcpy(last.service, service, m + 1);
            last.ssl = ssl;
            last.mb = *mb;
        }
        return 1;
    }
    memset(static_cast<void*>(mb), 0, sizeof(NETMBX));
    return 0;
}

namespace {

bool parse_net_name(const char* name, NETMBX* mb, const char* service) {
    if (!name || *name != '{')
        return 0;
    const char* host = name + 1;
    const char* p;
    if (*host == '[') {  // domain literal, brackets kept
        const char* close = strchr(host, ']');
        if (!close)
            return 0;
        p = close + 1;
    } else {
        p = strpbrk(host, "/:}");
        if (!p)
            return 0;
    }
    size_t hostlen = static_cast<size_t>(p - host);
    if (!hostlen || hostlen >= NETMAXHOST || memchr(host, '}', hostlen))
        return 0;
    memcpy(mb->host, host, hostlen);
    memcpy(mb->orighost, host, hostlen);

    const char* end = switches_end(p);
    if (!end || static_cast<size_t>(end - p) >= MAXSWITCHTEXT)
        return 0;
    if (strlen(end + 1) >= NETMAXMBX)
        return 0;
    bool haveuser = false, haveauthuser = false, haveservice = false;

    while (p < end) {
        if (*p == ':') {  // port
            if (mb->port)
                return 0;
            unsigned long port = 0;
            const char* digits = ++p;
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                port = port * 10 + static_cast<unsigned long>(*p - '0');
                if (port > 65535)
                    return 0;  // no such TCP port
            }
            if (p == digits || !port)
                return 0;
            if (p < end && *p != '/' && *p != ':')
                return 0;
            mb->port = port;
        } else if (*p == '/') {  // switch
            const char* sw = ++p;
            while (p < end && *p != '/' && *p != ':' && *p != '=')
                ++p;
            size_t swlen = static_cast<size_t>(p - sw);
            if (!swlen)
                return 0;
            if (p < end && *p == '=') {
                const SwitchWord* w = find_switch(kValueSwitches, sw, swlen);
                if (!w)
                    return 0;
                ++p;
                if (w->kind == SW_SERVICE_IS) {
                    char value[NETMAXSRV];
                    if (haveservice || !read_value(&p, end, value, NETMAXSRV - 1))
                        return 0;
                    strcpy(mb->service, lcase(value));
                    haveservice = true;
                } else if (w->kind == SW_USER_IS) {
                    if (haveuser || !read_value(&p, end, mb->user, NETMAXUSER - 1))
                        return 0;
                    haveuser = true;
                } else {
                    if (haveauthuser || !read_value(&p, end, mb->authuser, NETMAXUSER - 1))
                        return 0;
                    haveauthuser = true;
                }
                if (p < end && *p != '/' && *p != ':')
                    return 0;
                continue;
            }
            const SwitchWord* w = find_switch(kPlainSwitches, sw, swlen);
            if (!w)
                return 0;
            switch (w->kind) {
                case SW_ANONYMOUS:
                    mb->anonymous = 1;
                    break;
                case SW_DEBUG:
                    mb->dbg = 1;
                    break;
                case SW_READONLY:
                    mb->readonlyflag = 1;
                    break;
                case SW_SECURE:
                    mb->secure = 1;
                    break;
                case SW_NORSH:
                    mb->norsh = 1;
                    break;
                case SW_LOSER:
                    mb->loser = 1;
                    break;
                case SW_TLS:
                    if (!mb->notlsflag)
                        mb->tlsflag = 1;
                    break;
                case SW_NOTLS:
                    if (!mb->tlsflag)
                        mb->notlsflag = 1;
                    break;
                case SW_TRYSSL:
                    mb->trysslflag = mail_ssldriver() ? 1 : 0;
                    break;
                case SW_SSL:
                case SW_NOVALIDATE:
                case SW_VALIDATE:
                    if (!mail_ssldriver())
                        return 0;  // not a switch without SSL, and no service either
                    if (w->kind == SW_SSL)
                        mb->sslflag = 1;
                    else if (w->kind == SW_NOVALIDATE)
                        mb->novalidate = 1;
                    break;  // validation is the default
                default:    // a service word
                    if (haveservice)
                        return 0;
                    strcpy(mb->service, w->stored);
                    haveservice = true;
                    break;
            }
        } else {
            return 0;
        }
    }

    strcpy(mb->mailbox, end[1] ? end + 1 : "INBOX");
    if (!*mb->service) {
        if (!service || strlen(service) >= NETMAXSRV)
            return 0;
        strcpy(mb->service, service);
    }
    if (mb->norsh && strcmp(mb->service, "imap"))
        return 0;
    return 1;
}

}  // namespace
