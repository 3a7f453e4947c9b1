// The mail layer's settings: round trips, refusals, and the forwarding of
// other codes to the modules and drivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/access/mail.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/mail/support/TestDrivers.h"

namespace {

// The arguments are reordered against mail_parameters, with value and stream both null by default,
// so P(code) reads as a plain get for the mail layer. Cases about one mailbox pass a stream as the
// third argument.
void* P(long code, void* value = nullptr, MAILSTREAM* stream = nullptr) {
    return mail_parameters(stream, code, value);
}
// Numbers travel in the pointer argument itself and are never dereferenced. Results are therefore
// compared as pointers: Int(60) equals the answer for an interval of 60.
void* Int(long n) {
    return reinterpret_cast<void*>(n);
}

TEST(ParametersTest, SwitchesRoundTrip) {
    struct Switch {
        long get;
        bool initially;
    };
    // Only the get codes are listed. The loop reaches each set code as get + 1, so a switch
    // belongs here only if its two codes are neighbours in that order.
    const Switch switches[] = {
        {GET_EXPUNGEATPING, true},        {GET_TRYSSLFIRST, false}, {GET_DEBUGSENSITIVE, false},
        {GET_DISABLEAUTOSHAREDNS, false}, {GET_TRUSTDNS, true},     {GET_SASLUSESPTRNAME, true},
        {GET_SNARFPRESERVE, false},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.get);
        EXPECT_EQ(s.initially ? MAIL_SWITCH_ON : nullptr, P(s.get));
        // Setting answers with the normalised state, not the value passed: 42 goes in and
        // MAIL_SWITCH_ON comes back, so callers may compare with that one constant.
        EXPECT_EQ(MAIL_SWITCH_ON, P(s.get + 1, Int(42)));  // any non-null value is "on"
        EXPECT_EQ(MAIL_SWITCH_ON, P(s.get));
        EXPECT_EQ(nullptr, P(s.get + 1, nullptr));
        EXPECT_EQ(nullptr, P(s.get));
    }
}

// Only its address matters. The slots take different callback types, but this test stores and
// reads them back without calling through them.
void Handler() {}

TEST(ParametersTest, SlotsRoundTripAndStartEmpty) {
    const long slots[] = {GET_GETS,
                          GET_RFC822OUTPUT,
                          GET_READPROGRESS,
                          GET_MAILPROXYCOPY,
                          GET_PARSEPHRASE,
                          GET_SSLDRIVER,
                          GET_SORTRESULTS,
                          GET_THREADRESULTS,
                          GET_PARSELINE,
                          GET_NEWSRCQUERY,
                          GET_FREEENVELOPESPAREP,
                          GET_FREEELTSPAREP,
                          GET_SSLSTART,
                          GET_FREESTREAMSPAREP,
                          GET_FREEBODYSPAREP,
                          GET_SSLCERTIFICATEQUERY,
                          GET_SSLFAILURE,
                          GET_KINITQUERY,
                          GET_ACL,
                          GET_LISTRIGHTS,
                          GET_MYRIGHTS,
                          GET_QUOTA,
                          GET_QUOTAROOT,
                          GET_SENDCOMMAND};
    void* fn = reinterpret_cast<void*>(&Handler);
    for (long get : slots) {
        SCOPED_TRACE(get);
        EXPECT_EQ(nullptr, P(get));
        EXPECT_EQ(fn, P(get + 1, fn));
        EXPECT_EQ(fn, P(get));
        // Null is a legal value that empties the slot again, rather than a request to leave it
        // alone.
        EXPECT_EQ(nullptr, P(get + 1, nullptr));
    }
    // Neither direction may raise a fatal report for these codes, unlike the refused ones further
    // down, which answer and report as well.
    EXPECT_TRUE(mailtest::Record().fatals.empty());
}

TEST(ParametersTest, DefaultsOfTheMailLayer) {
    // These two slots start with the mail layer's own functions, which is why they are absent from
    // the list of slots that start empty.
    EXPECT_EQ(reinterpret_cast<void*>(&mail_cache_manager), P(GET_CACHE));
    EXPECT_EQ(reinterpret_cast<void*>(&mm_dlog), P(GET_SMTPVERBOSE));
    EXPECT_STREQ("unknown", static_cast<char*>(P(GET_SERVICENAME)));
    // The answer to a set is the new name, not the one it replaces. Text is compared instead of
    // addresses, so the case holds whether the name is copied or merely pointed at.
    EXPECT_STREQ("imap", static_cast<char*>(P(SET_SERVICENAME, const_cast<char*>("imap"))));
    EXPECT_STREQ("imap", static_cast<char*>(P(GET_SERVICENAME)));
    EXPECT_EQ(Int(1), P(GET_NEWSRCCANONHOST));
    EXPECT_EQ(Int(0), P(SET_NEWSRCCANONHOST, Int(0)));
    EXPECT_EQ(Int(60), P(GET_SNARFINTERVAL));
}

TEST(ParametersTest, SnarfIntervalIsAtLeastSixtySeconds) {
    EXPECT_EQ(Int(60), P(SET_SNARFINTERVAL, Int(10)));
    // The negative value shows that the limit is a signed comparison. Taken as unsigned, -5 would
    // be a huge interval and pass the minimum of 60 untouched.
    EXPECT_EQ(Int(60), P(SET_SNARFINTERVAL, Int(-5)));
    EXPECT_EQ(Int(600), P(SET_SNARFINTERVAL, Int(600)));
    EXPECT_EQ(Int(600), P(GET_SNARFINTERVAL));
}

TEST(ParametersTest, SnarfMailboxBelongsToAStream) {
    // The name is stored in the stream, so without one there is nowhere to keep it: the set is
    // reported as fatal and answers null, while the get below just answers null.
    EXPECT_EQ(nullptr, P(SET_SNARFMAILBOXNAME, const_cast<char*>("INBOX")));
    EXPECT_TRUE(mailtest::FatalReported("SET_SNARFMAILBOXNAME with no stream"));
    EXPECT_EQ(nullptr, P(GET_SNARFMAILBOXNAME));

    MAILSTREAM stream = {};
    char name[] = "{h/pop3}INBOX";
    // The stream holds this copy until the next set replaces it, so kept is not read after "other"
    // goes in.
    char* kept = static_cast<char*>(P(SET_SNARFMAILBOXNAME, name, &stream));
    ASSERT_NE(nullptr, kept);
    EXPECT_NE(name, kept) << "a copy is kept";
    EXPECT_STREQ(name, kept);
    EXPECT_EQ(kept, P(GET_SNARFMAILBOXNAME, nullptr, &stream));
    EXPECT_STREQ("other",
                 static_cast<char*>(P(SET_SNARFMAILBOXNAME, const_cast<char*>("other"), &stream)));
    // Setting null drops the name and empties the field. Nothing else here releases what the stack
    // stream holds, so this step must come last.
    EXPECT_EQ(nullptr, P(SET_SNARFMAILBOXNAME, nullptr, &stream));
    EXPECT_EQ(nullptr, stream.snarf.name);
}

TEST(ParametersTest, WhatMayNotBeSetIsReportedAndAnsweredAsItsGet) {
    // Static because mail_link keeps the address: the driver list hands back &imap itself, and a
    // local would dangle there once the test returns.
    static DRIVER imap = mailtest::MakeDriver("imap", 0);
    mail_link(&imap);
    EXPECT_EQ(&imap, P(SET_DRIVERS, nullptr));
    // A refused set still does the lookup of its get, and that lookup ignores case: "IMAP" finds
    // the driver named "imap".
    EXPECT_EQ(&imap, P(SET_DRIVER, const_cast<char*>("IMAP")));
    auto* threaders = static_cast<THREADER*>(P(SET_THREADERS, nullptr));
    ASSERT_NE(nullptr, threaders);
    EXPECT_STREQ("REFERENCES", threaders->name);
    EXPECT_EQ(P(GET_NAMESPACE), P(SET_NAMESPACE, nullptr)) << "the environment's namespace";
    // Needed beside the comparison above, which two null answers would also satisfy.
    EXPECT_NE(nullptr, P(GET_NAMESPACE));
    EXPECT_EQ(nullptr, P(ENABLE_AUTHENTICATOR, const_cast<char*>("PLAIN")));
    const std::vector<std::string> expected = {
        "SET_DRIVERS not permitted", "SET_DRIVER not permitted", "SET_THREADERS not permitted",
        "SET_NAMESPACE not permitted", "ENABLE_AUTHENTICATOR not permitted"};
    // The whole list is compared, so order and number count: one report for each refused set, and
    // none from the gets made in between.
    EXPECT_EQ(expected, mailtest::Record().fatals);
}

TEST(ParametersTest, LocalThreadersWithoutAStream) {
    // With no stream to ask, the answer is the local list, in a fixed order and ended by null.
    auto* t = static_cast<THREADER*>(P(GET_THREADERS));
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("REFERENCES", t->name);
    ASSERT_NE(nullptr, t->next);
    EXPECT_STREQ("ORDEREDSUBJECT", t->next->name);
    EXPECT_EQ(nullptr, t->next->next);
}

// A driver's parameter function that records what it was asked.
std::vector<std::pair<long, void*>> asked;
void* DriverAnswer(long function, void* value) {
    // Recorded before the answer is chosen, so calls that end in null are counted too.
    asked.push_back({function, value});
    if (function == GET_THREADERS || function == GET_NAMESPACE || function == GET_NEWSRC)
        return Int(0x115);
    if (function == 9001)
        return Int(0xA);
    if (function == 9003)
        return nullptr;
    return nullptr;
}
void* OtherAnswer(long function, void*) {
    // Answers 9001 differently from DriverAnswer, so the result tells which driver spoke last. It
    // records nothing, which keeps asked a count of the first driver's calls alone.
    return function == 9001 ? Int(0xB) : nullptr;
}

TEST(ParametersTest, StreamDriverAnswersForItsStream) {
    asked.clear();
    // This driver is never linked, only attached to the stream, so an answer can reach the caller
    // by no other way. That also lets it be a local.
    DRIVER d = mailtest::MakeDriver("imap", 0, nullptr, DriverAnswer);
    MAILSTREAM stream = {};
    stream.dtb = &d;
    EXPECT_EQ(Int(0x115), P(GET_THREADERS, nullptr, &stream));
    EXPECT_EQ(Int(0x115), P(GET_NAMESPACE, nullptr, &stream));
    EXPECT_EQ(Int(0x115), P(GET_NEWSRC, nullptr, &stream));
    ASSERT_EQ(3u, asked.size());
    // P passed null as the value. A driver's function has no stream argument, so for these codes
    // the stream takes the value's place.
    for (const auto& a : asked)
        EXPECT_EQ(&stream, a.second) << "given the stream as value";

    DRIVER bare = mailtest::MakeDriver("bare", 0);
    stream.dtb = &bare;  // a driver without parameters answers nothing
    // There is no fallback to the local threaders, even though the same code without a stream
    // would list them.
    EXPECT_EQ(nullptr, P(GET_THREADERS, nullptr, &stream));
    EXPECT_EQ(nullptr, P(9001, nullptr, &stream));
}

TEST(ParametersTest, OtherCodesGoToEveryLinkedDriverLastAnswerWins) {
    asked.clear();
    static DRIVER first = mailtest::MakeDriver("first", DR_DISABLE, nullptr, DriverAnswer);
    static DRIVER second = mailtest::MakeDriver("second", 0, nullptr, OtherAnswer);
    static DRIVER quiet = mailtest::MakeDriver("quiet", 0);
    mail_link(&first);
    mail_link(&second);
    mail_link(&quiet);
    // Drivers are asked in link order: first gives 0xA, second replaces it with 0xB, and quiet,
    // having no parameter function, leaves 0xB standing.
    EXPECT_EQ(Int(0xB), P(9001, Int(7)));
    ASSERT_EQ(1u, asked.size()) << "disabled drivers are asked too";
    EXPECT_EQ(Int(7), asked[0].second);
    EXPECT_EQ(nullptr, P(9002, Int(7)));

    // With a stream only its driver is asked; a null answer leaves what the
    // modules gave (nothing here).
    MAILSTREAM stream = {};
    stream.dtb = &first;
    // The same code gave 0xB above. Here second is not consulted, so 0xA from the stream's own
    // driver stands.
    EXPECT_EQ(Int(0xA), P(9001, nullptr, &stream));
    EXPECT_EQ(nullptr, P(9003, nullptr, &stream));
    // A stream without a driver counts as none.
    stream.dtb = nullptr;
    EXPECT_EQ(Int(0xB), P(9001, nullptr, &stream));
}

TEST(ParametersTest, SetSslDriverDecidesWhichSwitchesParse) {
    NETDRIVER ssl = {};
    NETMBX mb;
    // Without an SSL driver the /ssl switch makes the whole name invalid instead of being ignored.
    // mb is not initialised, so it is read only after a parse that succeeds.
    EXPECT_FALSE(mail_valid_net_parse("{h/ssl}x", &mb));
    // A zeroed record is enough, since parsing depends on a driver being set and does not connect.
    EXPECT_EQ(&ssl, P(SET_SSLDRIVER, &ssl));
    EXPECT_TRUE(mail_valid_net_parse("{h/ssl}x", &mb));
    EXPECT_TRUE(mb.sslflag);
}

}  // namespace
