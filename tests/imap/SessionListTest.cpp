// The session registry, the error classification and the callbacks that
// need no server: what mm_log, mm_notify and mm_login do with a session.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "imap/IMAP.h"
#include "imap/LockGuard.h"
#include "imap/SearchHit.h"
#include "imap/SessionList.h"

namespace {

// The Part's table, and the servers' own texts beside it: Cyrus's match the
// table; Dovecot's carry RFC 5530 codes and timings the table never matches.
TEST(Classification, TableAndServerTexts) {
    // Many neighbouring rows differ in a single trait, such as case or a final full stop, so a
    // change in how texts are compared shows up in one row. Most plain texts must match as a
    // whole: "Mailbox already exists." with its full stop falls through to 2, the code for
    // everything unrecognised. A known response code in brackets decides regardless of the text
    // after it.
    const struct {
        const char* text;
        int code;
    } cases[] = {
        {"Too many login failures", 14},
        {"too many login failures", 2},
        {"IMAP Authentication cancelled", 14},
        {"Can not authenticate to IMAP server: [AUTHENTICATIONFAILED] no", 14},
        {"can not authenticate to IMAP server: no", 2},
        {"Can not authenticate to SMTP server: 535", 14},
        {"Mailbox already exists", 9},
        {"MAILBOX ALREADY EXISTS", 9},
        {"Mailbox already exists.", 2},
        {"Invalid mailbox name.", 9},
        {"Invalid mailbox name", 6},
        {"name taken", 9},
        {"CREATE Folder exists", 9},
        {"ACL not available on this IMAP server", 11},
        {"Mailbox does not exist", 10},  // Cyrus
        {"Permission denied", 8},        // Cyrus
        {"access denied", 8},
        {"[CLOSED] IMAP connection lost", 5},
        {"[closed] x", 5},
        // Dovecot, classified by the response code.
        {"[ALREADYEXISTS] Mailbox already exists (0.001 + 0.000 secs)", 9},
        {"[NONEXISTENT] Mailbox doesn't exist: Nope (0.001 + 0.000 + 0.001 secs)", 10},
        {"[AUTHENTICATIONFAILED] Authentication failed.", 14},
        {"[NOPERM] Permission denied (0.001 + 0.000 secs)", 8},
        {"[OVERQUOTA] Quota exceeded (mailbox for user is full)", 2},
        {"[LIMIT] Too many mailboxes", 2},
        {"[INUSE] Mailbox is locked", 2},
        {"[SERVERBUG] Internal error occurred", 2},
        // A code this table does not know leaves the text to the table.
        {"[CANNOT] Invalid mailbox name", 2},
        {"", 2},
        {"Something else", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyErrorText(c.text), c.code) << c.text;
    // A null text is allowed and counts as unrecognised.
    EXPECT_EQ(ClassifyErrorText(nullptr), 2);
}

// These tests call the toolkit's callbacks directly, as the library would during a command. A
// session can be found as soon as it is constructed; whether it answers depends on its stream or
// its opening mark.
class Callbacks : public testing::Test {
  protected:
    // The callbacks write to these globals, which would otherwise carry over from one test to the
    // next.
    void SetUp() override {
        LastErrorText.clear();
        LastErrorCode = 0;
    }
};

TEST_F(Callbacks, LogClassifiesOnlyErrorsAndCollectsTheirTexts) {
    IMAP session;
    session.setOpening(true);  // a null stream finds the opening session
    // The same text at error level would give 9. At warning level it leaves the global text and
    // the session's code alone.
    mm_log(nullptr, "Mailbox already exists", MM_WARN);
    EXPECT_EQ(LastErrorText, "");
    EXPECT_EQ(session.getErrorCode(), 0);

    mm_log(nullptr, "Permission denied", MM_ERROR);
    mm_log(nullptr, "mailbox already exists", MM_ERROR);
    // The global text collects every error, joined by CR LF, while the session keeps only the
    // latest one: 9 from the second message, not 8 from the first.
    EXPECT_EQ(LastErrorText, "Permission denied\r\nmailbox already exists");
    EXPECT_EQ(session.getErrorCode(), 9);
    EXPECT_EQ(session.getErrorText(), "mailbox already exists");
    EXPECT_EQ(LastErrorCode, 9);

    // Set by hand because nothing was opened. The [CLOSED] error must then clear it.
    session.setConnected(true);
    mm_log(nullptr, "[CLOSED] IMAP connection broken", MM_ERROR);
    EXPECT_FALSE(session.isConnected());
    EXPECT_EQ(session.getErrorCode(), 5);

    // The errors so far gave 8, 9 and 5, and none of them touches this mark. The next one is an
    // authentication failure, 14, and sets it.
    EXPECT_FALSE(session.isAuthenticationFailed());
    mm_log(nullptr, "Can not authenticate to IMAP server: nope", MM_ERROR);
    EXPECT_TRUE(session.isAuthenticationFailed());

    // Without a session the text and code are still kept.
    session.setOpening(false);
    LastErrorText.clear();
    mm_log(nullptr, "Access denied", MM_ERROR);
    EXPECT_EQ(LastErrorText, "Access denied");
    EXPECT_EQ(LastErrorCode, 8);
    // No session was opening for the last message, so it reached the globals only and this session
    // still holds its earlier 14.
    EXPECT_EQ(session.getErrorCode(), 14);
}

TEST_F(Callbacks, AppendUidAndCopyUid) {
    IMAP session;
    session.setOpening(true);
    // The first number is the mailbox's UIDVALIDITY, the second the UID of the new message. Only
    // the second is kept.
    mm_notify(nullptr, "[APPENDUID 38505 3955] Append completed.", MM_INFO);
    EXPECT_EQ(session.getLastAppendUid(), 3955u);
    // Back to 0 before the next notice, so that a notice that is not recognised cannot pass on the
    // value of the one before.
    session.setLastAppendUid(0);
    mm_notify(nullptr, "[appenduid 38505 17] done", MM_INFO);
    EXPECT_EQ(session.getLastAppendUid(), 17u);
    session.setLastAppendUid(0);
    // The UID is missing, the bracket is not closed, or the UID is no number. Each must leave 0,
    // since a partly read number could point at the wrong message.
    for (const char* bad :
         {"[APPENDUID 38505] done", "[APPENDUID 38505 12 no bracket", "[APPENDUID 38505 x] done"}) {
        mm_notify(nullptr, bad, MM_INFO);
        EXPECT_EQ(session.getLastAppendUid(), 0u) << bad;
    }
    // Well formed, but at another level: the response code is read from information notices only.
    mm_notify(nullptr, "[APPENDUID 38505 3955] at warning level", MM_WARN);
    EXPECT_EQ(session.getLastAppendUid(), 0u);

    // Without a batch copy running, COPYUID's first destination UID.
    mm_notify(nullptr, "[COPYUID 38505 304,319:320 3956:3958] Done", MM_INFO);
    // The sources are 304, 319 and 320, the destinations 3956 to 3958. The value kept is the start
    // of the second set, 3956.
    EXPECT_EQ(session.getLastAppendUid(), 3956u);
}

TEST_F(Callbacks, ByeMarksTheSessionNotConnected) {
    IMAP session;
    session.setOpening(true);
    session.setConnected(true);
    // No error text is logged here. The BYE alone ends the connection and sets the global code to
    // 5.
    mm_notify(nullptr, "Server shutting down", MM_BYE);
    EXPECT_FALSE(session.isConnected());
    EXPECT_EQ(LastErrorCode, 5);
}

// Fills in what a login request is matched by: host, user and service. The rest is zeroed. The
// toolkit may replace host by a resolved name and keeps the requested one in orighost, so both are
// set.
NETMBX Mailbox(const char* host, const char* user, const char* service = "imap") {
    NETMBX mb;
    memset(&mb, 0, sizeof mb);
    strcpy(mb.host, host);
    strcpy(mb.orighost, host);
    strcpy(mb.user, user);
    strcpy(mb.service, service);
    return mb;
}

TEST_F(Callbacks, LoginGivesThePasswordToTheFirstTrialOfEachMechanism) {
    IMAP session;
    session.setAccountSettings("alice", "secret", "mail.example", 143, "", 0, false, false, false,
                               false, "", "", "", "", true, 0);
    // Host and user differ from the account in case only and must still match. The name handed
    // back is the account's own spelling, alice.
    NETMBX mb = Mailbox("MAIL.example", "Alice");
    char user[MAILTMPLEN], pwd[MAILTMPLEN];

    // Not opening: nobody answers, the buffers stay as handed over.
    user[0] = pwd[0] = '\0';
    mm_login(&mb, user, pwd, 0);
    EXPECT_STREQ(user, "");

    session.setOpening(true);
    mm_login(&mb, user, pwd, 0);
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(pwd, "secret");
    EXPECT_FALSE(session.isAuthenticationFailed());

    // A trial number above 0 means that the password was just refused. It is not offered again:
    // the empty password tells the toolkit to give up, and the session notes the failure.
    mm_login(&mb, user, pwd, 1);
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(pwd, "");
    EXPECT_TRUE(session.isAuthenticationFailed());

    // The next mechanism's first trial gets it again, up to the trial limit.
    mm_login(&mb, user, pwd, 0);
    EXPECT_STREQ(pwd, "secret");
    mm_login(&mb, user, pwd, 0);
    EXPECT_STREQ(pwd, "secret");
    // The password has been handed out three times by now, and the fourth request gets none. The
    // refused trial in between does not count, since it was given no password.
    mm_login(&mb, user, pwd, 0);
    EXPECT_STREQ(pwd, "") << "never more than the toolkit's login-trial limit";

    // Another host or user is not this session's request.
    NETMBX other = Mailbox("other.example", "alice");
    // The buffer still holds alice from the calls before, which would look like an answer. A
    // different text shows that it was not written to.
    strcpy(user, "untouched");
    mm_login(&other, user, pwd, 0);
    EXPECT_STREQ(user, "untouched");
}

TEST_F(Callbacks, SmtpLoginUsesTheSmtpAccount) {
    IMAP session;
    session.setAccountSettings("alice", "secret", "imap.example", 143, "smtp.example", 25, false,
                               false, false, true, "asmtp", "spass", "", "", true, 0);
    session.setOpening(true);
    // The account has two sets of credentials. The SMTP service and host in the request select the
    // second, although the same session also serves IMAP.
    NETMBX mb = Mailbox("smtp.example", "asmtp", "smtp");
    char user[MAILTMPLEN] = "", pwd[MAILTMPLEN] = "";
    mm_login(&mb, user, pwd, 0);
    EXPECT_STREQ(user, "asmtp");
    EXPECT_STREQ(pwd, "spass");
}

TEST_F(Callbacks, RegistryFindsTheRightSession) {
    IMAP first, second;
    first.setAccountSettings("alice", "a", "one.example", 143, "", 0, false, false, false, false,
                             "", "", "", "", true, 0);
    second.setAccountSettings("bob", "b", "two.example", 143, "", 0, false, false, false, false, "",
                              "", "", "", true, 0);
    // The streams are never used as connections; the registry only compares their addresses.
    MAILSTREAM s1 = {}, s2 = {};
    first.bindOpeningStream(&s1);
    second.bindOpeningStream(&s2);
    EXPECT_EQ(FindSessionByStream(&s1), &first);
    EXPECT_EQ(FindSessionByStream(&s2), &second);
    // Neither session is opening yet, so a null stream belongs to nobody. Further down the same
    // call finds the second session, once that one is marked as opening.
    EXPECT_EQ(FindSessionByStream(nullptr), nullptr);

    second.setOpening(true);
    NETMBX mb = Mailbox("two.example", "bob");
    EXPECT_EQ(FindSessionForLogin(&mb), &second);
    // These details match the first session exactly, but it is not opening and must not hand out
    // its password.
    NETMBX wrong = Mailbox("one.example", "alice");
    EXPECT_EQ(FindSessionForLogin(&wrong), nullptr) << "only opening sessions answer";
    EXPECT_EQ(FindSessionByStream(nullptr), &second);
    // The streams are declared after the sessions and so are gone before them. Unbinding keeps the
    // sessions' destructors from seeing a pointer to a dead stream.
    first.bindOpeningStream(nullptr);
    second.bindOpeningStream(nullptr);
}

TEST(LockGuard, LeavesOnReturnAndOnException) {
    LOCK lock = CreateLock();
    // Returns while the guard is still in scope, so only its destructor can leave the lock.
    auto early = [&]() -> int {
        LockGuard g(lock);
        return 1;
    };
    early();
    try {
        LockGuard g(lock);
        throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    bool entered = false;
    // A second thread is needed because a lock that admits its owner again would let this one in
    // even if it were still held. If a guard failed to leave, the join would never return, so the
    // failure shows as a hang.
    std::thread other([&] {
        LockGuard g(lock);
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
    // Only after the join, when no thread can be inside the lock any more.
    DestroyLock(lock);
}

TEST(SearchHits, KeptInOrderAndEmptied) {
    IMAP session;
    MAILSTREAM stream = {};
    // The search callback finds its session by the stream, so the binding has to come before the
    // first hit.
    session.bindOpeningStream(&stream);
    for (unsigned long n : {3UL, 7UL, 9UL})
        mm_searched(&stream, n);
    ASSERT_EQ(session.getSearchHits()->GetCount(), 3);
    ListItem* i = session.getSearchHits()->GetHead();
    EXPECT_EQ(static_cast<SearchHit*>(i)->getNumber(), 3u);
    // Three hits go in as 3, 7 and 9; the first and the last show that the order of arrival is
    // kept.
    EXPECT_EQ(static_cast<SearchHit*>(i->GetNext()->GetNext())->getNumber(), 9u);
    session.clearSearchHits();
    EXPECT_EQ(session.getSearchHits()->GetCount(), 0);
    EXPECT_EQ(mm_diskerror(&stream, 5, 1), 1);
    // The stream goes out of scope before the session does, so the session must let go of it
    // first.
    session.bindOpeningStream(nullptr);
}

}  // namespace
