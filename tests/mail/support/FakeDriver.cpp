/*
 * Provides scripted c-client mail drivers that record the calls made to them and answer from one
 * shared state. A test fills that state through Fake(), lets the mail code run against the
 * drivers, and then reads the log directly or through FakeOps and FakeCount. The three drivers
 * share their operations and differ in name, flags, validity check and open function. ResetFake
 * comes before a test sets up its messages, because it discards the whole state.
 */
#include "tests/mail/support/FakeDriver.h"

#include <cstring>

#include "mail/access/mail_stream.h"
#include "platform/Win32.h"
#include "tests/mail/support/MemoryString.h"

namespace mailtest {

namespace {

FakeState state;

void call(const std::string& op, const std::string& a = "", const std::string& b = "",
          long flags = 0) {
    state.calls.push_back({op, a, b, flags});
}

// Keeps a null argument apart from an empty one in the log, and avoids building a string from a
// null pointer.
std::string text_of(const char* s) {
    return s ? s : "<null>";
}

// Compares four characters without regard to case, so "FAKEbox" is accepted and "fak" is not.
DRIVER* fake_valid(const char* name) {
    return (name && !_strnicmp(name, "fake", 4)) ? FakeLocal() : nullptr;
}

// mail_valid_net compares the service in the name with the driver's name, which is why the network
// fake is called "imap".
DRIVER* net_valid(const char* name) {
    return mail_valid_net(name, FakeNet(), nullptr, nullptr);
}

DRIVER* default_valid(const char*) {
    return nullptr;  // serves only through the default prototype
}

MAILSTREAM protos[3];

// Each driver has its own slot, and dtb is set on every request, so the prototypes need no setting
// up beforehand.
MAILSTREAM* proto_of(DRIVER* d) {
    MAILSTREAM* p = d == FakeLocal() ? &protos[0] : d == FakeNet() ? &protos[1] : &protos[2];
    p->dtb = d;
    return p;
}

MAILSTREAM* fake_open(MAILSTREAM* stream) {
    if (!stream)
        return nullptr;  // replaced below per driver
    // Logged and remembered before the failure check, so refused opens can be seen too.
    call("open", text_of(stream->mailbox),
         std::string(stream->rdonly ? "r" : "") + (stream->silent ? "s" : ""), stream->halfopen);
    state.opened.push_back(stream);
    if (state.open_fails)
        return nullptr;
    // A half-open stream has no mailbox selected, so it gets no messages.
    if (stream->halfopen)
        return stream;
    // Must come before the loop: it sets nmsgs and makes room for the cache elements that mail_elt
    // returns.
    mail_exists(stream, state.messages.size());
    for (unsigned long i = 1; i <= stream->nmsgs; ++i) {
        MESSAGECACHE* elt = mail_elt(stream, i);
        // Message numbers start at 1 and the vector at 0, so message 1 is messages[0].
        const FakeMessage& m = state.messages[i - 1];
        elt->private_.uid = m.uid;
        elt->rfc822_size = m.size;
        elt->seen = m.seen;
        elt->deleted = m.deleted;
        elt->valid = 1;
        if (!m.date.empty())
            mail_parse_date(elt, m.date.c_str());
        // Keeps the highest UID whatever the order: from 0, the UIDs 5, 9, 7 leave 9.
        if (m.uid > stream->uid_last)
            stream->uid_last = m.uid;
    }
    stream->uid_validity = state.uid_validity;
    return stream;
}

// c-client passes a null stream to ask for the driver's prototype. An open function is not told
// which driver it serves, so each driver needs its own.
MAILSTREAM* local_open(MAILSTREAM* stream) {
    return stream ? fake_open(stream) : proto_of(FakeLocal());
}
MAILSTREAM* net_open_op(MAILSTREAM* stream) {
    return stream ? fake_open(stream) : proto_of(FakeNet());
}
MAILSTREAM* default_open(MAILSTREAM* stream) {
    return stream ? fake_open(stream) : proto_of(FakeDefault());
}

void fake_close(MAILSTREAM* stream, long options) {
    call("close", text_of(stream->mailbox), "", options);
    ++state.closes;
}

// The result points into the shared state: the caller must not free it, and it holds only until
// the messages are changed or reset.
char* fake_header(MAILSTREAM*, unsigned long msgno, unsigned long* len, long flags) {
    call("header", std::to_string(msgno), "", flags);
    if (msgno < 1 || msgno > state.messages.size()) {
        *len = 0;
        return nullptr;
    }
    std::string& h = state.messages[msgno - 1].header;
    *len = h.size();
    return &h[0];
}

long fake_text(MAILSTREAM*, unsigned long msgno, STRING* bs, long flags) {
    call("text", std::to_string(msgno), "", flags);
    if (msgno < 1 || msgno > state.messages.size())
        return 0;
    std::string& t = state.messages[msgno - 1].text;
    // A nonzero chunk serves the text in pieces of that size, to exercise readers that must
    // refill. Otherwise the whole text is one buffer, used in place without a copy.
    if (state.chunk)
        MemoryString(bs, t, state.chunk);
    else
        string_init(bs, &mail_string, &t[0], t.size());
    return 1;
}

void fake_flag(MAILSTREAM*, const char* sequence, const char* flag, long flags) {
    call("flag", text_of(sequence), text_of(flag), flags);
}

void fake_msgflags(MAILSTREAM*, const char* sequence, long flags) {
    call("msgflags", text_of(sequence), "", flags);
}

void fake_fast(MAILSTREAM*, const char* sequence, long flags) {
    call("fast", text_of(sequence), "", flags);
}

long fake_ping(MAILSTREAM*) {
    call("ping");
    return state.ping_result;
}

void fake_check(MAILSTREAM*) {
    call("check");
}

long fake_expunge(MAILSTREAM*) {
    call("expunge");
    return 1;
}

long fake_append(MAILSTREAM*, const char* mailbox, append_t af, void* data) {
    call("append", text_of(mailbox));
    char *flags, *date;
    STRING* message;
    // The callback is asked again until it returns zero or hands back a null message. It fills
    // message before the second test reads it.
    while (af(nullptr, data, &flags, &date, &message) && message) {
        FakeAppend a{text_of(mailbox), text_of(flags), text_of(date), ""};
        // string_next moves on by one character, so the remaining size falls to zero and the
        // message is used up before the next is requested.
        while (string_size(message))
            a.message.push_back(string_next(message));
        state.appends.push_back(a);
    }
    // The result is the scripted one, however many messages were taken.
    return state.append_result;
}

long fake_create(MAILSTREAM*, const char* mailbox) {
    call("create", text_of(mailbox));
    return 1;
}

long fake_delete(MAILSTREAM*, const char* mailbox) {
    call("delete", text_of(mailbox));
    return 1;
}

long fake_rename(MAILSTREAM*, const char* old, const char* newname) {
    call("rename", text_of(old), text_of(newname));
    return 1;
}

long fake_subscribe(MAILSTREAM*, const char* mailbox) {
    call("subscribe", text_of(mailbox));
    return 1;
}

void fake_list(MAILSTREAM* stream, const char* ref, const char* pat) {
    call("list", text_of(ref), text_of(pat));
    // Reports one fixed name whatever the pattern, so a listing always has something to deliver.
    mm_list(stream, '/', "listed", 0);
}

void fake_lsub(MAILSTREAM*, const char* ref, const char* pat) {
    call("lsub", text_of(ref), text_of(pat));
}

void fake_scan(MAILSTREAM*, const char* ref, const char* pat, const char* contents) {
    // A log entry has room for two strings, so the last two are joined: "*" and "x" become "*|x".
    call("scan", text_of(ref), text_of(pat) + "|" + text_of(contents));
}

long fake_copy(MAILSTREAM*, const char* sequence, const char* mailbox, long options) {
    call("copy", text_of(sequence), text_of(mailbox), options);
    return 1;
}

void fake_gc(MAILSTREAM*, long gcflags) {
    call("gc", "", "", gcflags);
}

DRIVER make(const char* name, unsigned long flags, DRIVER* (*valid)(const char*),
            MAILSTREAM* (*open)(MAILSTREAM*)) {
    DRIVER d;
    // Entries not assigned below stay null.
    memset(static_cast<void*>(&d), 0, sizeof d);
    d.name = name;
    d.flags = flags;
    d.valid = valid;
    d.scan = fake_scan;
    d.list = fake_list;
    d.lsub = fake_lsub;
    d.subscribe = fake_subscribe;
    d.create = fake_create;
    d.delete_ = fake_delete;
    d.rename = fake_rename;
    d.status = mail_status_default;
    d.open = open;
    d.close = fake_close;
    d.fast = fake_fast;
    d.msgflags = fake_msgflags;
    d.header = fake_header;
    d.text = fake_text;
    d.flag = fake_flag;
    d.ping = fake_ping;
    d.check = fake_check;
    d.expunge = fake_expunge;
    d.copy = fake_copy;
    d.append = fake_append;
    d.gc = fake_gc;
    return d;
}

DRIVER local = make("fake", DR_LOCAL, fake_valid, local_open);
DRIVER net = make("imap", DR_RECYCLE, net_valid, net_open_op);
DRIVER fallback = make("fakembx", DR_LOCAL, default_valid, default_open);

}  // namespace

FakeState& Fake() {
    return state;
}

// The drivers are rebuilt in place: entries that a test replaced come back, and pointers to the
// drivers stay valid.
void ResetFake() {
    state = FakeState();
    local = make("fake", DR_LOCAL, fake_valid, local_open);
    net = make("imap", DR_RECYCLE, net_valid, net_open_op);
    fallback = make("fakembx", DR_LOCAL, default_valid, default_open);
}

std::vector<std::string> FakeOps() {
    std::vector<std::string> ops;
    for (const FakeCall& c : state.calls)
        ops.push_back(c.op);
    return ops;
}

int FakeCount(const std::string& op) {
    int n = 0;
    for (const FakeCall& c : state.calls)
        n += c.op == op;
    return n;
}

DRIVER* FakeLocal() {
    return &local;
}
DRIVER* FakeNet() {
    return &net;
}
DRIVER* FakeDefault() {
    return &fallback;
}

// The default driver is left out, since it is reached through a prototype and not by name.
void LinkFakes() {
    mail_link(FakeLocal());
    mail_link(FakeNet());
}

}  // namespace mailtest

// The environment's default local format (the MBX driver, when it is linked
// into the program) stands here for the fake one; weak, so that the real
// prototype wins wherever it is linked.
namespace {
MAILSTREAM DefaultPrototype() {
    MAILSTREAM s;
    memset(static_cast<void*>(&s), 0, sizeof s);
    // Only the address is stored, so the prototype follows the driver when ResetFake rebuilds it.
    s.dtb = mailtest::FakeDefault();
    return s;
}
}  // namespace
__attribute__((weak)) MAILSTREAM mbxproto = DefaultPrototype();
