/*
 * Runs one mail session over the IMAP toolkit: it stores the account settings, builds the
 * toolkit's mailbox name from them, and opens, checks and closes a single stream. Settings have to
 * be in place before open(), which checks the host, connects, finds the namespace prefixes and
 * only then marks the session connected. LastErrorText is cleared before a connection attempt and
 * read after it, so it carries what was reported in between. Methods that hold m_lock call others
 * that take it again, such as open() calling close(), so the lock must be recursive.
 */
#include "imap/IMAP.h"

#include <cctype>
#include <cstring>

#include "foundation/DebugLog.h"
#include "imap/IMAPCallbacks.h"
#include "imap/IMAPFolder.h"
#include "imap/LockGuard.h"
#include "imap/SearchHit.h"
#include "imap/SessionList.h"
#include "mail/auth/auth.h"
#include "mail/access/mail_stream.h"
#include "mail/imap/imap.h"
#include "mail/imap/imap_driver.h"
#include "mail/local/dummy.h"
#include "mail/net/ssl.h"
#include "message/MIMETypeTable.h"
#include "message/SendQueue.h"

namespace {

// A host name or IPv4 address (letters, digits, '-', '_' and '.'), or an
// IPv6 address in brackets. Anything else could change what the toolkit's
// mailbox name means ("x/novalidate-cert", "x}INBOX").
bool ValidHost(const std::string& host) {
    // The empty test comes first because front() and back() below need at least one character.
    if (host.empty() || host.size() > 255)
        return false;
    if (host.front() == '[') {
        // Four characters is the shortest bracketed form accepted, as in "[::]".
        if (host.size() < 4 || host.back() != ']')
            return false;
        // The bounds skip both brackets: for "[::1]", of size 5, indexes 1 to 3 are checked.
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(host[i]);
            if (!isxdigit(c) && c != ':' && c != '.')
                return false;
        }
        return host.find(':') != std::string::npos;
    }
    if (host.front() == '-' || host.front() == '.')
        return false;
    for (unsigned char c : host)
        if (!isalnum(c) && c != '-' && c != '_' && c != '.')
            return false;
    return true;
}

// The toolkit calls these back; a session brings them into every program
// that links it, whatever order the libraries come in.
__attribute__((used)) void* const kCallbacks[] = {
    reinterpret_cast<void*>(&mm_fatal),     reinterpret_cast<void*>(&mm_dlog),
    reinterpret_cast<void*>(&mm_flags),     reinterpret_cast<void*>(&mm_expunged),
    reinterpret_cast<void*>(&mm_critical),  reinterpret_cast<void*>(&mm_nocritical),
    reinterpret_cast<void*>(&mm_diskerror), reinterpret_cast<void*>(&mm_log)};

}  // namespace

IMAP::IMAP() {
    m_lock = CreateLock();
    m_searchHits = new List();
    // Linking again leaves the lists as the first session left them.
    mail_link(&imapdriver);
    mail_link(&dummydriver);
    auth_link(&auth_md5);
    auth_link(&auth_pla);
    auth_link(&auth_log);
    ssl_onceonlyinit();
    m_currentMailbox.clear();
    resetFolderTree();
    m_mimeTypes = new MIMETypeTable();
    m_sendQueue = new SendQueue();
    // Comes last, so the session enters the list only once its members are built.
    AddSession(this);
}

IMAP::~IMAP() {
    // Locked by hand, because a LockGuard would release the lock at the end of the scope, after
    // DestroyLock() has already run.
    Lock(m_lock);
    deleteFolderTree();
    m_port = 0;
    m_ssl = false;
    close();
    for (char*& prefix : m_namespacePrefix)
        fs_give(&prefix);
    if (m_searchHits) {
        m_searchHits->DeleteAll();
        delete m_searchHits;
        m_searchHits = nullptr;
    }
    delete m_mimeTypes;
    m_mimeTypes = nullptr;
    delete m_sendQueue;
    m_sendQueue = nullptr;
    RemoveSession(this);
    Unlock(m_lock);
    DestroyLock(m_lock);
}

// Only stores the values. The server spec is rebuilt in open(), and not when that call finds the
// same mailbox still answering, so a running connection keeps the settings it was opened with.
void IMAP::setAccountSettings(std::string user, std::string password, std::string host,
                              unsigned short port, std::string smtpHost, int smtpPort, bool ssl,
                              bool smtpSsl, bool smtpTls, bool smtpAuthentication,
                              std::string smtpUser, std::string smtpPassword,
                              std::string senderName, std::string senderAddress,
                              bool folderClassInACL, int timeoutSeconds) {
    LockGuard guard(m_lock);
    m_user = std::move(user);
    m_password = std::move(password);
    m_host = std::move(host);
    m_port = port;
    m_smtpHost = std::move(smtpHost);
    m_smtpPort = smtpPort;
    m_ssl = ssl;
    m_smtpSsl = smtpSsl;
    m_smtpTls = smtpTls;
    m_smtpAuthentication = smtpAuthentication;
    m_smtpUser = std::move(smtpUser);
    m_smtpPassword = std::move(smtpPassword);
    m_senderName = std::move(senderName);
    m_senderAddress = std::move(senderAddress);
    m_folderClassInACL = folderClassInACL;
    m_timeout = timeoutSeconds;
}

// "{host:port/imap[/ssl]/user="name"}". Without "/ssl" the toolkit upgrades
// with STARTTLS whenever the server offers it and checks the certificate
// against the configured host, so a password never goes out in the clear to
// a server that could have protected it.
std::string IMAP::buildServerSpec() const {
    // With host "mail.example", port 993, SSL on and the user a"b, the result is
    // {mail.example:993/imap/ssl/user="a\"b"}. The mailbox path is appended after the closing
    // brace by the callers.
    std::string spec = "{" + m_host + ":" + std::to_string(m_port) + "/imap";
    if (m_ssl)
        spec += "/ssl";
    spec += "/user=\"";
    // A quote or backslash in the user name gets a backslash in front, since a bare quote would
    // end the quoted value early and let the rest be read as further switches.
    for (char c : m_user) {
        if (c == '"' || c == '\\')
            spec += '\\';
        spec += c;
    }
    spec += "\"}";
    return spec;
}

// Returns 0 on success, 4 for an invalid host or a failed connection, 14 when authentication
// failed, and 15 when the server was reached but the mailbox could not be selected. An empty path
// asks for a connection without a mailbox. Each failure leaves the session closed.
int IMAP::open(const std::string& path) {
    LockGuard guard(m_lock);
    // Taken before mail_open() replaces m_stream; it decides about the subscription further down.
    bool hadStream = m_stream != nullptr;
    // The mailbox already selected needs only a ping. If that fails, the code falls through and
    // opens it again.
    if (m_stream && path == m_currentMailbox) {
        if (mail_ping(m_stream))
            return 0;
        m_connected = false;
    }
    // These belong to the earlier selection, so they are dropped before the stream is reused or
    // replaced.
    m_lastEnvelope = nullptr;
    m_lastCacheElement = nullptr;
    m_lastBody = nullptr;
    m_selectedFolder = nullptr;

    // Checked before the host goes into the spec, where characters such as '/' or '}' have a
    // meaning of their own.
    if (!ValidHost(m_host)) {
        std::string text = "Invalid IMAP server host name: \"" + m_host.substr(0, 80) + "\"";
        DebugLog(1, "[%s:%d] IMAP::open: %s\n", "IMAP", __LINE__, text.c_str());
        LastErrorText = text;
        LastErrorCode = 4;
        setLastError(4, text);
        close();
        return 4;
    }
    m_serverSpec = buildServerSpec();
    // Set before the outcome is known. After a failure m_stream is null, so the shortcut at the
    // top does not take this path for an open one.
    m_currentMailbox = path;
    std::string name = m_serverSpec + path;
    LastErrorText.clear();

    // Null means a timeout of zero, which keeps the toolkit from trying rsh or ssh. With the last
    // parameter off, SASL uses the configured host name and not one from a reverse DNS lookup.
    mail_parameters(nullptr, SET_RSHTIMEOUT, nullptr);
    mail_parameters(nullptr, SET_SSHTIMEOUT, nullptr);
    mail_parameters(nullptr, SET_SASLUSESPTRNAME, nullptr);

    long options = 0;
    // A stream that still has its driver data is reused without options. Otherwise an empty path
    // asks for a half-open stream, one that is logged in with no mailbox selected.
    if (!(m_stream && m_stream->local))
        options = path.empty() ? OP_HALFOPEN : 0;

    // Reset for each attempt: a flag left from an earlier one would turn a plain connection
    // failure, code 4, into an authentication failure, code 14.
    m_authenticationFailed = false;
    m_passwordsOffered = 0;
    m_opening = true;
    // Passing the old stream lets the toolkit recycle it, so the old pointer must not be used
    // after this call.
    MAILSTREAM* stream = mail_open(m_stream, name.c_str(), options);
    // A stream that failed was closed by the toolkit; forget it before anything
    // else can look at it.
    m_stream = stream;
    m_opening = false;
    if (!stream)
        m_namespaceData = nullptr;

    // Half open although a mailbox was asked for: the connection stands, but selecting the mailbox
    // failed.
    if (stream && stream->halfopen && !path.empty()) {
        // The text has to be saved before close(), which clears LastErrorText when there is a
        // stream.
        setLastError(15, LastErrorText);
        close();
        return 15;
    }
    if (stream) {
        // Forced, because prefixes kept from before may come from another server or account.
        detectNamespaces(true);
        // Zero leaves the toolkit's own timeouts alone. The seconds travel inside the pointer
        // argument itself, hence the widening to long before the cast.
        if (m_timeout) {
            mail_parameters(stream, SET_READTIMEOUT, reinterpret_cast<void*>(long{m_timeout}));
            mail_parameters(stream, SET_WRITETIMEOUT, reinterpret_cast<void*>(long{m_timeout}));
        }
        mail_parameters(stream, SET_ACL, reinterpret_cast<void*>(&mm_acl));
        mail_parameters(stream, SET_MYRIGHTS, reinterpret_cast<void*>(&mm_myrights));
        // The largest signed 32-bit value, which in effect lifts the limit on how much is fetched
        // ahead.
        mail_parameters(nullptr, SET_LOOKAHEAD, reinterpret_cast<void*>(0x7fffffffL));
        setExtraHeaders();
        m_connected = true;
        // Skipped when a stream existed on entry, so switching mailboxes does not repeat the
        // subscription.
        if (!hadStream)
            subscribe("INBOX");
        return 0;
    }
    int code = m_authenticationFailed ? 14 : 4;
    setLastError(code, LastErrorText);
    close();
    return code;
}

// Does no harm without a stream and returns 0 then too, so failure paths and the destructor can
// call it in any state.
int IMAP::close() {
    LockGuard guard(m_lock);
    m_connected = false;
    if (m_stream) {
        LastErrorText.clear();
        // No expunge: closing must never remove messages the user flagged
        // \Deleted in the selected mailbox.
        mail_close_full(m_stream, 0);
        m_stream = nullptr;
        // Obtained through the stream just closed, so detectNamespaces() must not follow it any
        // more.
        m_namespaceData = nullptr;
    }
    m_lastEnvelope = nullptr;
    m_lastCacheElement = nullptr;
    m_lastBody = nullptr;
    m_selectedFolder = nullptr;
    return 0;
}

void IMAP::setConnected(bool connected) {
    LockGuard guard(m_lock);
    m_connected = connected;
}

// Reports the recorded flag, 0 for connected and 5 for not, without asking the server; ping() does
// ask.
int IMAP::checkConnected() {
    LockGuard guard(m_lock);
    return m_connected ? 0 : 5;
}

int IMAP::ping() {
    LockGuard guard(m_lock);
    if (!m_connected)
        return 5;
    // Cleared so that a code found after the ping comes from this ping.
    LastErrorCode = 0;
    LastErrorText.clear();
    if (mail_ping(m_stream))
        return 0;
    // Never a stale 0 for a failed ping (a BYE sets no session code).
    if (LastErrorCode)
        return LastErrorCode;
    // The session's own code is the next choice, and 5 stands in when that is 0 as well, so a
    // failed ping cannot return 0.
    return m_errorCode ? m_errorCode : 5;
}

std::string IMAP::getUser() {
    LockGuard guard(m_lock);
    return m_user;
}

std::string IMAP::getHost() {
    LockGuard guard(m_lock);
    return m_host;
}

// The SMTP getters choose between two complete sets. While the separate settings are enabled,
// their value is returned even when it is empty; there is no falling back field by field.
std::string IMAP::getSmtpHost() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.host : m_smtpHost;
}

std::string IMAP::getSmtpUser() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.user : m_smtpUser;
}

std::string IMAP::getSmtpPassword() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.password : m_smtpPassword;
}

int IMAP::getSmtpPort() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.port : m_smtpPort;
}

int IMAP::getSmtpRetryCount() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.retryCount : m_smtpRetryCount;
}

bool IMAP::getSmtpSsl() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.ssl : m_smtpSsl;
}

bool IMAP::getSmtpTls() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.tls : m_smtpTls;
}

bool IMAP::getSmtpAuthentication() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.authentication : m_smtpAuthentication;
}

std::string IMAP::getOrganization() {
    return m_smtpSettings.enabled ? m_smtpSettings.organization : m_organization;
}

// Changes only the account's value, which stays hidden while separate SMTP settings are enabled.
void IMAP::setOrganization(const std::string& organization) {
    LockGuard guard(m_lock);
    m_organization = organization;
}

std::string IMAP::getDefaultSenderName() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.senderName : m_senderName;
}

std::string IMAP::getDefaultSenderAddress() {
    LockGuard guard(m_lock);
    return m_smtpSettings.enabled ? m_smtpSettings.senderAddress : m_senderAddress;
}

// Replaces the whole separate set and switches it on. The account's own SMTP values are untouched
// and count again after disableSMTPSettings().
void IMAP::setSMTPSettings(std::string host, int port, bool ssl, bool tls, bool authentication,
                           std::string user, std::string password, std::string senderName,
                           std::string senderAddress, std::string organization, int retryCount) {
    LockGuard guard(m_lock);
    m_smtpSettings.host = std::move(host);
    m_smtpSettings.port = port;
    m_smtpSettings.ssl = ssl;
    m_smtpSettings.tls = tls;
    m_smtpSettings.authentication = authentication;
    m_smtpSettings.user = std::move(user);
    m_smtpSettings.password = std::move(password);
    m_smtpSettings.senderName = std::move(senderName);
    m_smtpSettings.senderAddress = std::move(senderAddress);
    m_smtpSettings.organization = std::move(organization);
    m_smtpSettings.retryCount = retryCount;
    m_smtpSettings.enabled = true;
}

void IMAP::disableSMTPSettings() {
    LockGuard guard(m_lock);
    m_smtpSettings.enabled = false;
}

void IMAP::setCredentials(std::string user, std::string password, bool alsoForSmtp) {
    LockGuard guard(m_lock);
    // Copied here and not moved, because both strings may still be handed on to
    // setSmtpCredentials().
    m_user = user;
    m_password = password;
    if (alsoForSmtp)
        setSmtpCredentials(std::move(user), std::move(password));
}

// Writes to whichever set the getters read at the moment, so the new values show at once and the
// other set keeps its old ones.
void IMAP::setSmtpCredentials(std::string user, std::string password) {
    LockGuard guard(m_lock);
    if (m_smtpSettings.enabled) {
        m_smtpSettings.user = std::move(user);
        m_smtpSettings.password = std::move(password);
    } else {
        m_smtpUser = std::move(user);
        m_smtpPassword = std::move(password);
    }
}

void IMAP::setIdentity(std::string name, std::string vendor, std::string version,
                       std::string language) {
    LockGuard guard(m_lock);
    m_identityName = std::move(name);
    m_identityVendor = std::move(vendor);
    m_identityVersion = std::move(version);
    m_identityLanguage = std::move(language);
}

// Sends nothing when all four identity values are empty. If at least one is set, all four pairs go
// out, the unset ones as empty strings.
int IMAP::sendIdentity(MAILSTREAM* stream) {
    LockGuard guard(m_lock);
    if (m_identityName.empty() && m_identityVendor.empty() && m_identityVersion.empty() &&
        m_identityLanguage.empty())
        return 0;
    // Names and values alternate, and the list built below keeps this order, so each name must
    // stay directly before its value.
    const char* texts[] = {
        "name",    m_identityName.c_str(),    "vendor", m_identityVendor.c_str(),
        "version", m_identityVersion.c_str(), "lang",   m_identityLanguage.c_str()};
    STRINGLIST* head = nullptr;
    // Points at the link to fill next: first head, then the next field of the newest element, so
    // appending needs no special case for an empty list.
    STRINGLIST** tail = &head;
    for (const char* t : texts) {
        STRINGLIST* s = mail_newstringlist();
        if (!s)
            break;
        // The list gets its own copies, so freeing it afterwards leaves the identity members
        // intact.
        s->text.data = reinterpret_cast<unsigned char*>(cpystr(t));
        s->text.size = strlen(t);
        *tail = s;
        tail = &s->next;
    }
    // During mail_open() m_stream does not yet hold the new stream, so a caller at that stage has
    // to pass it.
    imap_id(stream ? stream : m_stream, head);
    mail_free_stringlist(&head);
    return 0;
}

void IMAP::setLastError(int code, const std::string& text) {
    LockGuard guard(m_lock);
    m_errorCode = code;
    m_errorText = text;
}

int IMAP::getErrorCode() {
    LockGuard guard(m_lock);
    return m_errorCode;
}

std::string IMAP::getErrorText() {
    LockGuard guard(m_lock);
    return m_errorText;
}

std::string IMAP::getServerSpec() {
    LockGuard guard(m_lock);
    return m_serverSpec;
}

// The path last given to open() with a valid host, even if that attempt failed.
std::string IMAP::getCurrentMailbox() {
    LockGuard guard(m_lock);
    return m_currentMailbox;
}

void IMAP::setOpening(bool opening) {
    LockGuard guard(m_lock);
    m_opening = opening;
}

void IMAP::setAuthenticationFailed(bool failed) {
    LockGuard guard(m_lock);
    m_authenticationFailed = failed;
}

// Returns the session's own array of three prefixes: personal, other users' and shared, with null
// for a kind that has none. A forced call may free and replace the strings, so callers should not
// keep them across one.
char* const* IMAP::detectNamespaces(bool force) {
    if (!m_stream)
        return m_namespacePrefix;
    if (!force && (m_namespacePrefix[0] || m_namespacePrefix[1] || m_namespacePrefix[2]))
        return m_namespacePrefix;
    auto* slot = static_cast<NAMESPACE***>(mail_parameters(m_stream, GET_NAMESPACE, nullptr));
    // The driver answers only on the call that asked the server; a NAMESPACE
    // answered NO leaves the slot empty, which counts as no answer.
    if (slot && *slot)
        m_namespaceData = slot;
    // Without an answer, prefixes found earlier are kept, and probing starts only when there are
    // none at all.
    if (!m_namespaceData || !*m_namespaceData) {
        m_namespaceData = nullptr;
        if (!m_namespacePrefix[0] && !m_namespacePrefix[1] && !m_namespacePrefix[2])
            probePersonalNamespace();
        return m_namespacePrefix;
    }
    // All three are released before refilling, so a kind missing from the new answer ends up null
    // and not with its old prefix.
    for (char*& prefix : m_namespacePrefix)
        fs_give(&prefix);
    NAMESPACE** kinds = *m_namespaceData;
    // Only the first namespace of each kind is used.
    for (int kind = 0; kind < 3; ++kind) {
        NAMESPACE* ns = kinds[kind];
        if (!ns || !ns->name)
            continue;
        m_namespacePrefix[kind] = cpystr(ns->name);
        // Cuts at the first delimiter, not just a trailing one: with '.', "INBOX." becomes
        // "INBOX", and with '/', "Shared/Team/" becomes "Shared".
        if (ns->delimiter)
            if (char* cut = strchr(m_namespacePrefix[kind], ns->delimiter))
                *cut = '\0';
    }
    return m_namespacePrefix;
}

// Finds out by trial where the server lets the user create mailboxes: at the top level, below
// "INBOX." or below "INBOX/". The first success sets the personal prefix. If all three fail, it
// stays as it was.
void IMAP::probePersonalNamespace() {
    if (!m_stream)
        return;
    struct Probe {
        const char* mailbox;
        const char* prefix;
    } probes[] = {{"DetectPersonalNameSpace", ""},
                  {"INBOX.DetectPersonalNameSpace", "INBOX"},
                  {"INBOX/DetectPersonalNameSpace", "INBOX"}};
    for (const Probe& p : probes) {
        std::string name = m_serverSpec + p.mailbox;
        if (mail_create(m_stream, name.c_str())) {
            fs_give(&m_namespacePrefix[0]);
            // An empty prefix is still a non-null string, so a top-level result counts as detected
            // and is not probed again.
            m_namespacePrefix[0] = cpystr(p.prefix);
            // The mailbox was created only as a test and is removed at once.
            mail_delete(m_stream, name.c_str());
            return;
        }
    }
}

void IMAP::setExtraHeaders() {
    // Held in a member, so the pointer handed to the toolkit outlives this call; the names are
    // separated by spaces.
    m_extraHeaders = "X-Priority X-Telvane-Folder-Class X-PR-CONTAINER-CLASS X-Message-Flag";
    mail_parameters(m_stream, SET_IMAPEXTRAHEADERS, const_cast<char*>(m_extraHeaders.c_str()));
}

// True when at least one of the given bits is set, not necessarily all of them.
bool IMAP::hasCapability(unsigned long bits) {
    if (!m_stream || !m_stream->local)
        return false;
    IMAPCAP* cap = imap_cap(m_stream);
    return cap && (cap->bits & bits);
}

void IMAP::logCapabilities() {
    LockGuard guard(m_lock);
    // Asks for any capability at all. Passing this test also means that imap_cap() gave a non-null
    // result.
    if (!hasCapability(~0UL))
        return;
    IMAPCAP* cap = imap_cap(m_stream);
    unsigned long b = cap->bits;
    // Tested from the newest level down, since a server may announce several and the first match
    // is the one logged.
    const char* level = (b & IMAPCAP_IMAP4REV1)  ? "IMAP4rev1 (RFC 3501)"
                        : (b & IMAPCAP_IMAP4)    ? "IMAP4 (RFC 1730)"
                        : (b & IMAPCAP_IMAP2BIS) ? "IMAP2bis"
                        : (b & IMAPCAP_IMAP2)    ? "IMAP2 (RFC 1176)"
                                                 : "IMAP2 (RFC 1064)";
    DebugLog(500, "%s server %s\n", level, imap_host(m_stream));
    if (!(b & (IMAPCAP_IMAP4 | IMAPCAP_IMAP4REV1))) {
        DebugLog(500, "    This %s server does not support any level!!\n", level);
        return;
    }
    std::string mechs = "Mutually-supported SASL mechanisms:";
    bool plain = false;
    for (unsigned long i = 0; i < 32; ++i) {
        if (!(cap->auth & (1UL << i)))
            continue;
        // Authenticators are numbered from 1 and the bits from 0, so bit 0 belongs to number 1.
        AUTHENTICATOR* at = mail_lookup_auth(i + 1);
        if (!at)
            continue;
        mechs += " ";
        mechs += at->name;
        // Remembered for the note below, which explains why LOGIN is missing from the list.
        plain = plain || !strcmp(at->name, "PLAIN");
    }
    if (plain)
        mechs += "\n    [LOGIN will not be listed here if PLAIN is supported]";
    DebugLog(500, "%s\n", mechs.c_str());
    struct Line {
        const char* text;
        unsigned long bit;
    } standard[] = {{"Access Control lists (RFC 2086)", IMAPCAP_ACL},
                    {"Quotas (RFC 2087)", IMAPCAP_QUOTA},
                    {"Non-synchronizing literals (RFC 2088)", IMAPCAP_LITERALPLUS},
                    {"IDLE unsolicited update (RFC 2177)", IMAPCAP_IDLE},
                    {"Mailbox referrals (RFC 2193)", IMAPCAP_MBXREFERRALS},
                    {"Login referrals (RFC 2221)", IMAPCAP_LOGINREFERRALS},
                    {"Anonymous access (RFC 2245)", IMAPCAP_AUTHANON},
                    {"Multiple namespaces (RFC 2342)", IMAPCAP_NAMESPACE},
                    {"Extended UID behavior (RFC 2359)", IMAPCAP_UIDPLUS},
                    {"Transport Layer Security (RFC 2595)", IMAPCAP_STARTTLS},
                    {"LOGIN command disabled (RFC 2595)", IMAPCAP_LOGINDISABLED},
                    {"Implementation identity negotiation (RFC 2971)", IMAPCAP_ID},
                    {"LIST children announcement (RFC 3348)", IMAPCAP_CHILDREN},
                    {"Multiple appending (RFC 3502)", IMAPCAP_MULTIAPPEND},
                    {"Binary body content (RFC 3516)", IMAPCAP_BINARY}};
    DebugLog(500, "Supported standard extensions:\n");
    for (const Line& l : standard)
        DebugLog(500, "    %s: %s\n", l.text, (b & l.bit) ? "YES" : "NO");
    DebugLog(500, "Supported draft extensions:\n");
    DebugLog(500, "    Unselect: %s\n", (b & IMAPCAP_UNSELECT) ? "YES" : "NO");
    DebugLog(500, "    SASL initial client response: %s\n", (b & IMAPCAP_SASLIR) ? "YES" : "NO");
    DebugLog(500, "    Sorting: %s\n", (b & IMAPCAP_SORT) ? "YES" : "NO");
    std::string threads = "    Thread:";
    for (THREADER* t = cap->threader; t; t = t->next) {
        threads += " ";
        threads += t->name ? t->name : "";
    }
    DebugLog(500, "%s\n", threads.c_str());
    DebugLog(500, "    Scan: %s\n", (b & IMAPCAP_SCAN) ? "YES" : "NO");
    // Indexed by the extension level, so level 2 logs " disposition". Each text brings its own
    // line end because the format has none; level 0 and levels above 4 log nothing.
    static const char* const ext[] = {"", " MD5\n", " disposition\n", " language\n", " location\n"};
    if (cap->extlevel >= 1 && cap->extlevel <= 4)
        DebugLog(500, "Supported BODYSTRUCTURE extensions:%s", ext[cap->extlevel]);
}
