// Network mailbox names and the choice of the driver that serves a name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mail/access/mail.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/TestDrivers.h"

namespace {

// Only the address of this empty driver matters. Registering it makes the parser behave as if TLS
// were available, and nothing in these tests opens a stream through it.
NETDRIVER fakessl = {};

// Spells the switches in the fixed order of the calls below, not in the order the name gave them.
// A name with /readonly/secure therefore reads back as "secure readonly", and the flags column of
// the table must follow this order.
std::string Flags(const NETMBX& mb) {
    std::string f;
    auto add = [&](bool on, const char* name) {
        if (!on)
            return;
        if (!f.empty())
            f += ' ';
        f += name;
    };
    add(mb.anonymous, "anonymous");
    add(mb.dbg, "debug");
    add(mb.secure, "secure");
    add(mb.sslflag, "ssl");
    add(mb.trysslflag, "tryssl");
    add(mb.novalidate, "novalidate");
    add(mb.tlsflag, "tls");
    add(mb.notlsflag, "notls");
    add(mb.readonlyflag, "readonly");
    add(mb.norsh, "norsh");
    add(mb.loser, "loser");
    return f;
}

// One name and what parsing it must give. The fields after valid are compared only when valid is
// true.
struct NameCase {
    const char* name;
    bool ssl;  // an SSL driver is registered
    bool valid;
    const char* host;
    // 0 when the name gives no port. It cannot be confused with a port that was given, because
    // {srv:0} is refused.
    unsigned long port;
    // In lower case whatever the name used, so /service=Other gives "other". It is "imap" when the
    // name has no service.
    const char* service;
    const char* user;
    const char* authuser;
    // INBOX when nothing follows the closing brace.
    const char* mailbox;
    // Must match the output of Flags exactly, including the order and the single spaces.
    const char* flags;
};

// A refused name. The empty strings and the zero port only fill the struct, since the test checks
// the whole NETMBX for zero bytes instead.
#define BAD(name, ssl) \
    { name, ssl, false, "", 0, "", "", "", "", "" }

// Some rows differ only in the SSL driver. Without one, /ssl, /novalidate-cert and /validate-cert
// refuse the name, while /tryssl is accepted and its flag stays off. Of /tls and /notls the first
// one given wins and the second is ignored without an error. A service or a user may be given once
// only, even if the second value is the same. Brackets stay part of the host.
const NameCase kNames[] = {
    // The system's own forms.
    {"{mail.example.com:993/imap/ssl/user=\"jo@example.com\"}", true, true, "mail.example.com", 993,
     "imap", "jo@example.com", "", "INBOX", "ssl"},
    {"{mail.example.com:143/imap/notls/user=\"jo\"}INBOX", false, true, "mail.example.com", 143,
     "imap", "jo", "", "INBOX", "notls"},
    {"{srv:143/imap/ssl/novalidate-cert/user=\"u\"}INBOX", true, true, "srv", 143, "imap", "u", "",
     "INBOX", "ssl novalidate"},
    BAD("{srv:143/imap/ssl/novalidate-cert/user=\"u\"}INBOX", false),
    BAD("{srv:993/imap/ssl}", false),
    BAD("{srv/validate-cert}x", false),
    {"{srv/validate-cert}x", true, true, "srv", 0, "imap", "", "", "x", ""},
    {"{srv/tryssl}x", true, true, "srv", 0, "imap", "", "", "x", "tryssl"},
    {"{srv/tryssl}x", false, true, "srv", 0, "imap", "", "", "x", ""},
    // Defaults, ports and hosts.
    {"{srv}", false, true, "srv", 0, "imap", "", "", "INBOX", ""},
    BAD("{srv:0}", false),
    BAD("{srv:143:143}", false),
    BAD("{srv:}x", false),
    BAD("{srv:14a}x", false),
    {"{srv:65535}x", false, true, "srv", 65535, "imap", "", "", "x", ""},
    BAD("{srv:65536}x", false),
    BAD("{srv:99999999999999999999}x", false),
    {"{[10.0.0.1]}INBOX", false, true, "[10.0.0.1]", 0, "imap", "", "", "INBOX", ""},
    {"{[10.0.0.1]:143/notls}a/b", false, true, "[10.0.0.1]", 143, "imap", "", "", "a/b", "notls"},
    BAD("{[10.0.0.1}INBOX", false),
    BAD("{[10.0.0.1]x}INBOX", false),
    BAD("{}INBOX", false),
    BAD("{:143}INBOX", false),
    BAD("srv}INBOX", false),
    BAD("{srv", false),
    BAD("{srv/imap", false),
    // User and authuser values: quotes, backslashes, runs, limits.
    {"{h/user=\"a\\\"b\"}x", false, true, "h", 0, "imap", "a\"b", "", "x", ""},
    {"{h/user=\"a\\\\b\"}x", false, true, "h", 0, "imap", "a\\b", "", "x", ""},
    {"{h/user=\"a/b:c}d\"}x", false, true, "h", 0, "imap", "a/b:c}d", "", "x", ""},
    {"{h/user=\"\"}x", false, true, "h", 0, "imap", "", "", "x", ""},
    {"{h/user=bob:143}x", false, true, "h", 143, "imap", "bob", "", "x", ""},
    // A quote inside a run is a character of it; only one after "=" opens a value.
    {"{h/user=a\"b}x", false, true, "h", 0, "imap", "a\"b", "", "x", ""},
    {"{h/user=a\"b/authuser=\"c}\"}x", false, true, "h", 0, "imap", "a\"b", "c}", "x", ""},
    {"{h/User=bob/AUTHUSER=alice}x", false, true, "h", 0, "imap", "bob", "alice", "x", ""},
    BAD("{h/user=\"abc}x", false),
    BAD("{h/user=\"abc\\", false),
    BAD("{h/user=}x", false),
    BAD("{h/user=a/user=b}x", false),
    BAD("{h/user=\"\"/user=b}x", false),
    BAD("{h/authuser=a/authuser=a}x", false),
    BAD("{h/user}x", false),
    BAD("{h/ssl=yes}x", true),
    // Services.
    {"{h/service=IMAP}x", false, true, "h", 0, "imap", "", "", "x", ""},
    {"{h/service=Other}x", false, true, "h", 0, "other", "", "", "x", ""},
    BAD("{h/service=imap/pop3}x", false),
    {"{h/imap4rev1}x", false, true, "h", 0, "imap", "", "", "x", ""},
    {"{h/IMAP2bis}x", false, true, "h", 0, "imap", "", "", "x", ""},
    {"{h/imap2}x", false, true, "h", 0, "imap", "", "", "x", ""},
    {"{h/imap4}x", false, true, "h", 0, "imap", "", "", "x", ""},
    {"{h/POP}x", false, true, "h", 0, "pop3", "", "", "x", ""},
    {"{h/pop3}x", false, true, "h", 0, "pop3", "", "", "x", ""},
    {"{h/nntp}x", false, true, "h", 0, "nntp", "", "", "x", ""},
    {"{h/Smtp}x", false, true, "h", 0, "smtp", "", "", "x", ""},
    BAD("{h/imap/pop3}x", false),
    BAD("{h/imap/imap}x", false),
    BAD("{h/bogus}x", false),
    BAD("{h//imap}x", false),
    // Switches without a value.
    {"{h/anonymous/debug/readonly/secure/loser}x", false, true, "h", 0, "imap", "", "", "x",
     "anonymous debug secure readonly loser"},
    {"{h/norsh}x", false, true, "h", 0, "imap", "", "", "x", "norsh"},
    BAD("{h/pop3/norsh}x", false),
    {"{h/tls/notls}x", false, true, "h", 0, "imap", "", "", "x", "tls"},
    {"{h/notls/tls}x", false, true, "h", 0, "imap", "", "", "x", "notls"},
    {"{h/TLS}x", false, true, "h", 0, "imap", "", "", "x", "tls"},
};

TEST(NetNameTest, ParsesNamesAsTheTableSays) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.name);
        // The driver setting is global and outlasts a parse, so each row sets it, with null taking
        // it away. Otherwise a row would depend on the one before it.
        mail_parameters(nullptr, SET_SSLDRIVER, c.ssl ? &fakessl : nullptr);
        NETMBX mb;
        // Starts from a nonzero pattern, so a field the parser forgets to set or clear shows up as
        // a wrong value instead of passing as zero.
        memset(&mb, 0x55, sizeof mb);
        long ok = mail_valid_net_parse(c.name, &mb);
        // A fatal check, because the field comparisons below mean nothing if the name was judged
        // the wrong way. It ends the test at the first such row.
        ASSERT_EQ(ok != 0, c.valid);
        if (!c.valid) {
            NETMBX zero;
            // Cleared with memset so that padding bytes are zero too, as memcmp compares the whole
            // struct and not just its fields.
            memset(&zero, 0, sizeof zero);
            EXPECT_EQ(0, memcmp(&mb, &zero, sizeof mb)) << "an invalid name leaves mb cleared";
            continue;
        }
        EXPECT_STREQ(c.host, mb.host);
        EXPECT_STREQ(c.host, mb.orighost);
        EXPECT_EQ(c.port, mb.port);
        EXPECT_STREQ(c.service, mb.service);
        EXPECT_STREQ(c.user, mb.user);
        EXPECT_STREQ(c.authuser, mb.authuser);
        EXPECT_STREQ(c.mailbox, mb.mailbox);
        EXPECT_EQ(c.flags, Flags(mb));
    }
}

// Pairs a part at its longest accepted length with the same part one character longer: 255 for the
// host, 64 for a user, 20 for a service and 511 for the mailbox. Quotes around a user do not count
// towards its length, yet they do not lift the limit either.
TEST(NetNameTest, LimitsOfEachPart) {
    struct Limit {
        std::string name;
        bool valid;
    };
    std::string h255(255, 'h'), u64(64, 'u'), s20(20, 's'), m511(511, 'm');
    const Limit limits[] = {
        {"{" + h255 + "}x", true},
        {"{" + h255 + "h}x", false},
        {"{h/user=" + u64 + "}x", true},
        {"{h/user=" + u64 + "u}x", false},
        {"{h/user=\"" + u64 + "u\"}x", false},
        {"{h/authuser=" + u64 + "u}x", false},
        {"{h/service=" + s20 + "}x", true},
        {"{h/service=" + s20 + "s}x", false},
        {"{h}" + m511, true},
        {"{h}" + m511 + "m", false},
    };
    for (const Limit& l : limits) {
        // Forty characters are enough to show which part is under test without printing a name of
        // several hundred.
        SCOPED_TRACE(l.name.substr(0, 40));
        NETMBX mb;
        EXPECT_EQ(l.valid, mail_valid_net_parse(l.name.c_str(), &mb) != 0);
    }
    // Port and switches together must stay below 2048 characters.
    std::string tls;
    // 511 times the four characters of "/tls" is 2044. The port text ":12" adds three and makes
    // 2047, the longest accepted, and ":123" makes 2048. The host before the colon is not counted.
    // Repeating /tls is no error, so only the length can decide.
    for (int i = 0; i < 511; ++i)
        tls += "/tls";
    NETMBX mb;
    EXPECT_TRUE(mail_valid_net_parse(("{h:12" + tls + "}x").c_str(), &mb));    // 2047
    EXPECT_FALSE(mail_valid_net_parse(("{h:123" + tls + "}x").c_str(), &mb));  // 2048
}

TEST(NetNameTest, DefaultServiceOfTheCaller) {
    NETMBX mb;
    // The third argument serves only as the default: it fills in a service the name leaves out,
    // and a service in the name overrides it.
    ASSERT_TRUE(mail_valid_net_parse_work("{h}x", &mb, "smtp"));
    EXPECT_STREQ("smtp", mb.service);
    ASSERT_TRUE(mail_valid_net_parse_work("{h/imap}x", &mb, "smtp"));
    EXPECT_STREQ("imap", mb.service);
    // /norsh is judged against the service in effect, defaults included. The same text is accepted
    // when the default is imap.
    EXPECT_FALSE(mail_valid_net_parse_work("{h/norsh}x", &mb, "smtp"));
}

// Every spelling near each switch word: the word in three letter cases, cut
// by one letter, longer by one, with a letter changed, with and without a
// value, with and without an SSL driver. A switch is taken exactly when it
// equals a known word without regard to case, so a quicker lookup of the
// words cannot accept or refuse a name the comparison one by one did not.
TEST(NetNameTest, SwitchWordsAreMatchedWholeAndWithoutRegardToCase) {
    // Taken without a value whether or not there is an SSL driver. tryssl belongs here because a
    // missing driver only drops its flag.
    const std::vector<std::string> plain = {
        "anonymous", "debug", "readonly", "secure", "norsh",     "loser", "tls",  "notls", "tryssl",
        "imap",      "imap2", "imap2bis", "imap4",  "imap4rev1", "pop",   "pop3", "nntp",  "smtp"};
    // Refused without an SSL driver, and refused with a value in either case.
    const std::vector<std::string> sslOnly = {"ssl", "novalidate-cert", "validate-cert"};
    // Refused unless a value follows.
    const std::vector<std::string> valued = {"service", "user", "authuser"};
    // Folds the ASCII letters only and ignores the locale, so a byte such as 0x80 is left as it
    // is.
    auto lower = [](std::string w) {
        for (char& c : w)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return w;
    };
    // Works out the expected answer from the lists alone. A changed spelling can itself be a known
    // word: "pop3" cut by one letter is "pop", and "imap2" cut is "imap". That is why no spelling
    // is simply assumed to be wrong.
    auto in = [&](const std::vector<std::string>& list, const std::string& w) {
        return std::find(list.begin(), list.end(), lower(w)) != list.end();
    };
    std::vector<std::string> words = plain;
    words.insert(words.end(), sslOnly.begin(), sslOnly.end());
    words.insert(words.end(), valued.begin(), valued.end());
    for (const std::string& w : words) {
        std::string upper = w, mixed = w, changed = w;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 32);
        mixed[0] = upper[0];
        // Replaces the middle letter, and picks 'r' if it is already 'q', so the result differs
        // from the word in every case. For "tls" it gives "tqs".
        changed[changed.size() / 2] = changed[changed.size() / 2] == 'q' ? 'r' : 'q';
        const std::string spellings[] = {w,
                                         upper,
                                         mixed,
                                         w.substr(0, w.size() - 1),
                                         w.substr(1),
                                         w + "x",
                                         w + "1",
                                         changed,
                                         w + std::string(1, '\x01'),
                                         w + std::string(1, '\x80'),
                                         std::string(1, '\x12') + w.substr(1)};
        for (bool ssl : {false, true}) {
            mail_parameters(nullptr, SET_SSLDRIVER, ssl ? &fakessl : nullptr);
            for (const std::string& sp : spellings) {
                // The SSL driver matters only for a switch without a value. The check with "=v"
                // further down expects the same answer under both settings.
                bool bare = in(plain, sp) || (ssl && in(sslOnly, sp));
                NETMBX mb;
                std::string name = "{h/" + sp + "}x";
                EXPECT_EQ(bare, mail_valid_net_parse(name.c_str(), &mb) != 0) << name << " " << ssl;
                name = "{h/" + sp + "=v}x";
                EXPECT_EQ(in(valued, sp), mail_valid_net_parse(name.c_str(), &mb) != 0)
                    << name << " " << ssl;
            }
        }
    }
}

// A name parsed again with another SSL driver or default service gives what
// that setting says, not what the earlier parse of the same text gave.
TEST(NetNameTest, AParseAgainFollowsTheSettingsOfThisCall) {
    NETMBX mb;
    mail_parameters(nullptr, SET_SSLDRIVER, &fakessl);
    ASSERT_TRUE(mail_valid_net_parse("{h/ssl}x", &mb));
    EXPECT_TRUE(mb.sslflag);
    // Nothing but the driver changes between the two parses of "{h/ssl}x", so an answer kept from
    // the first would wrongly accept the second.
    mail_parameters(nullptr, SET_SSLDRIVER, nullptr);
    EXPECT_FALSE(mail_valid_net_parse("{h/ssl}x", &mb));
    // The same idea for the default service: smtp is asked for first, then the plain call must
    // come back to imap for the same text.
    ASSERT_TRUE(mail_valid_net_parse_work("{h}x", &mb, "smtp"));
    EXPECT_STREQ("smtp", mb.service);
    ASSERT_TRUE(mail_valid_net_parse("{h}x", &mb));
    EXPECT_STREQ("imap", mb.service);
    mail_parameters(nullptr, SET_SSLDRIVER, &fakessl);
    ASSERT_TRUE(mail_valid_net_parse("{h/tryssl}x", &mb));
    EXPECT_TRUE(mb.trysslflag);
    mail_parameters(nullptr, SET_SSLDRIVER, nullptr);
    // The name stays valid without a driver, so here the flag has to be checked and not just the
    // result.
    ASSERT_TRUE(mail_valid_net_parse("{h/tryssl}x", &mb));
    EXPECT_FALSE(mb.trysslflag);
}

// A network driver and a local one, as the application links them.
DRIVER* ImapValid(const char* name);
DRIVER* NntpValid(const char* name);

// Each driver needs the address of its function and each function the address of its driver, hence
// the declarations ahead of these definitions.
DRIVER imapdriver = mailtest::MakeDriver("imap", 0, ImapValid);
DRIVER nntpdriver = mailtest::MakeDriver("nntp", 0, NntpValid);
DRIVER dummydriver = mailtest::MakeDriver("dummy", DR_LOCAL);

// Gives back imapdriver only if the name parses and asks for the imap service. The null arguments
// say that host and mailbox are not wanted.
DRIVER* ImapValid(const char* name) {
    return mail_valid_net(name, &imapdriver, nullptr, nullptr);
}
DRIVER* NntpValid(const char* name) {
    return mail_valid_net(name, &nntpdriver, nullptr, nullptr);
}
// Takes any name that is not empty and does not start with a brace, so it never competes with the
// two network drivers.
DRIVER* DummyValid(const char* name) {
    return (*name && *name != '{') ? &dummydriver : nullptr;
}

class MailValidTest : public testing::Test {
  protected:
    void SetUp() override {
        mailtest::Reset();
        // One test below replaces this function, and the driver outlives the test, so it is put
        // back before each one.
        dummydriver.valid = DummyValid;
        mail_link(&imapdriver);
        mail_link(&nntpdriver);
        mail_link(&dummydriver);
    }
};

TEST_F(MailValidTest, PicksTheFirstDriverThatAcceptsTheName) {
    EXPECT_EQ(&imapdriver, mail_valid(nullptr, "{h/user=\"u\"}INBOX", nullptr));
    EXPECT_EQ(&nntpdriver, mail_valid(nullptr, "{h/nntp}comp.lang", nullptr));
    EXPECT_EQ(&dummydriver, mail_valid(nullptr, "INBOX", nullptr));
    // The name itself is well formed, but neither network driver serves pop3.
    EXPECT_EQ(nullptr, mail_valid(nullptr, "{h/pop3}INBOX", nullptr));
    EXPECT_TRUE(mailtest::Record().logs.empty()) << "no purpose, no report";

    // Drivers are switched off and on by name. It is enabled again below, which also shows that
    // the change can be undone.
    mail_parameters(nullptr, DISABLE_DRIVER, const_cast<char*>("imap"));
    EXPECT_EQ(nullptr, mail_valid(nullptr, "{h}INBOX", nullptr));
    mail_parameters(nullptr, ENABLE_DRIVER, const_cast<char*>("imap"));
    EXPECT_EQ(&imapdriver, mail_valid(nullptr, "{h}INBOX", nullptr));
}

TEST_F(MailValidTest, LocalDriversNeverServeNetworkNames) {
    // With a driver that accepts everything, the null result below must come from mail_valid
    // passing over DR_LOCAL drivers for names in braces.
    dummydriver.valid = [](const char*) -> DRIVER* { return &dummydriver; };
    EXPECT_EQ(nullptr, mail_valid(nullptr, "{h/pop3}INBOX", nullptr));
    EXPECT_EQ(&dummydriver, mail_valid(nullptr, "local", nullptr));
}

TEST_F(MailValidTest, RefusalsAreLoggedWithThePurpose) {
    MAILSTREAM stream = {};
    // A line feed or carriage return gets a message that leaves the name out, so a log entry
    // cannot be split over two lines.
    EXPECT_EQ(nullptr, mail_valid(&stream, "IN\nBOX", "open mailbox"));
    EXPECT_EQ(nullptr, mail_valid(nullptr, "a\rb", "open mailbox"));
    EXPECT_EQ(nullptr, mail_valid(nullptr, "{h/pop3}INBOX", "open mailbox"));
    EXPECT_EQ(nullptr, mail_valid(nullptr, "", "open mailbox"));
    const auto& logs = mailtest::Record().logs;
    // Must be fatal, as the checks below index the four entries.
    ASSERT_EQ(4u, logs.size());
    EXPECT_EQ("Can't open mailbox with such a name", logs[0].text);
    EXPECT_EQ(&stream, logs[0].stream);
    EXPECT_EQ(MM_ERROR, logs[0].level);
    EXPECT_EQ("Can't open mailbox with such a name", logs[1].text);
    EXPECT_EQ("Can't open mailbox {h/pop3}INBOX: invalid remote specification", logs[2].text);
    EXPECT_EQ(nullptr, logs[2].stream);
    EXPECT_EQ("Can't open mailbox : no such mailbox", logs[3].text);
}

// 968 characters is the longest name that finds a driver. One more is refused although DummyValid
// would take it, and the message quotes only the first 80 characters.
TEST_F(MailValidTest, LongNamesFindNoDriverAndQuoteEightyCharacters) {
    std::string name(968, 'a');
    EXPECT_EQ(&dummydriver, mail_valid(nullptr, name.c_str(), nullptr));
    name += 'a';
    EXPECT_EQ(nullptr, mail_valid(nullptr, name.c_str(), "delete mailbox"));
    ASSERT_EQ(1u, mailtest::Record().logs.size());
    EXPECT_EQ("Can't delete mailbox " + std::string(80, 'a') + ": no such mailbox",
              mailtest::Record().logs[0].text);
}

TEST_F(MailValidTest, StreamDriverAgainstTheDummyDriver) {
    MAILSTREAM stream = {};
    stream.dtb = &dummydriver;  // a dummy stream takes whatever serves the name
    EXPECT_EQ(&imapdriver, mail_valid(&stream, "{h}INBOX", nullptr));
    stream.dtb = &imapdriver;  // a local name on an IMAP stream stays with IMAP
    EXPECT_EQ(&imapdriver, mail_valid(&stream, "local", nullptr));
    // nntpdriver would serve this name, but it is not the driver of the stream. The mismatch is
    // reported with the same text as a name that nobody serves.
    EXPECT_EQ(nullptr, mail_valid(&stream, "{h/nntp}news", "open mailbox"));
    EXPECT_TRUE(mailtest::Logged("Can't open mailbox {h/nntp}news: invalid remote specification",
                                 MM_ERROR));
    stream.dtb = nullptr;  // a stream whose driver was never set constrains nothing
    EXPECT_EQ(&nntpdriver, mail_valid(&stream, "{h/nntp}news", nullptr));
}

TEST_F(MailValidTest, ValidNetCopiesHostAndMailbox) {
    char host[NETMAXHOST], mailbox[NETMAXMBX];
    EXPECT_EQ(&imapdriver,
              mail_valid_net("{mail.example.com:993/notls}Sent", &imapdriver, host, mailbox));
    EXPECT_STREQ("mail.example.com", host);
    EXPECT_STREQ("Sent", mailbox);
    // A valid name with another service is refused just like a local name.
    EXPECT_EQ(nullptr, mail_valid_net("{h/nntp}x", &imapdriver, host, mailbox));
    EXPECT_EQ(nullptr, mail_valid_net("local", &imapdriver, nullptr, nullptr));
}

}  // namespace
