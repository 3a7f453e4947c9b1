// Mailbox operations against a real Dovecot: LIST and LSUB (with the local
// subscription list), Create, Delete, Rename, Subscribe, Unsubscribe and
// STATUS, on the caller's stream and on temporary ones.
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/local/dummy.h"
#include "mail/access/mail_stream.h"
#include "tests/mail/support/ImapDriverFixture.h"
#include "tests/support/DovecotServer.h"

namespace {

using namespace mailtest;
using qbtest::DovecotServer;

class ImapMailbox : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        LinkImapDriver();
        Reset();
        std::string why;
        ASSERT_TRUE(server_.Start(&why)) << why;
        ScriptLogin({{"alice", "secret"}});
        server = "{127.0.0.1:" + std::to_string(server_.Port()) + "/imap/notls/user=alice}";
        stream = mail_open(nullptr, server.c_str(), OP_HALFOPEN);
        ASSERT_NE(stream, nullptr);
        Reset();
        ScriptLogin({{"alice", "secret"}});  // for the temporary streams
    }
    void TearDown() override {
        if (stream)
            mail_close(stream);
    }
    // Forgets what was recorded; the temporary streams still log in.
    void Clear() {
        Reset();
        ScriptLogin({{"alice", "secret"}});
    }
    // The names the last listing delivered, sorted.
    std::vector<std::string> Names(bool lsub) {
        std::vector<std::string> names;
        for (const ListReply& l : Record().lists)
            if (l.lsub == lsub)
                names.push_back(l.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    long Attributes(const std::string& name) {
        for (const ListReply& l : Record().lists)
            if (l.name == name)
                return l.attributes;
        return -1;
    }

    DovecotServer server_;
    // Listed names carry the server part of the reference (or pattern) as
    // the caller wrote it.
    std::string server;
    MAILSTREAM* stream = nullptr;
};

TEST_F(ImapMailbox, CreateListRenameDelete) {
    EXPECT_EQ(mail_create(stream, (server + "Projects").c_str()), 1);
    EXPECT_EQ(mail_create(stream, (server + "Projects/Alpha").c_str()), 1);
    EXPECT_EQ(mail_create(stream, (server + "With Blank").c_str()), 1);
    // The server's success text is logged as information.
    EXPECT_FALSE(LoggedTexts(MM_INFO).empty());
    Clear();
    EXPECT_EQ(mail_create(stream, (server + "Projects").c_str()), 0);
    EXPECT_NE(LoggedTexts(MM_ERROR).at(0).find("ALREADYEXISTS"), std::string::npos);

    Clear();
    mail_list(stream, server.c_str(), "*");
    EXPECT_EQ(Names(false),
              (std::vector<std::string>{server + "INBOX", server + "Projects",
                                        server + "Projects/Alpha", server + "With Blank"}));
    EXPECT_TRUE(Attributes(server + "Projects") & LATT_HASCHILDREN);
    EXPECT_TRUE(Attributes(server + "Projects/Alpha") & LATT_HASNOCHILDREN);
    for (const ListReply& l : Record().lists) {
        EXPECT_EQ(l.delimiter, '/');
    }

    // "%" stops at the hierarchy delimiter; the pattern alone carries the
    // server part too.
    Clear();
    mail_list(stream, nullptr, (server + "Projects/%").c_str());
    EXPECT_EQ(Names(false), (std::vector<std::string>{server + "Projects/Alpha"}));

    Clear();
    EXPECT_EQ(mail_rename(stream, (server + "With Blank").c_str(), (server + "Renamed").c_str()),
              1);
    EXPECT_EQ(mail_delete(stream, (server + "Projects/Alpha").c_str()), 1);
    EXPECT_EQ(mail_delete(stream, (server + "Nowhere").c_str()), 0);
    Clear();
    mail_list(stream, server.c_str(), "*");
    EXPECT_EQ(Names(false), (std::vector<std::string>{server + "INBOX", server + "Projects",
                                                      server + "Renamed"}));
}

TEST_F(ImapMailbox, TemporaryStreamsWhenNoneIsGiven) {
    // Without a stream each operation opens its own half-open one and closes
    // it again.
    EXPECT_EQ(mail_create(nullptr, (server + "Temp").c_str()), 1);
    Clear();
    mail_list(nullptr, server.c_str(), "T*");
    ASSERT_EQ(Names(false).size(), 1u)
        << testing::PrintToString(LoggedTexts(MM_ERROR)) << testing::PrintToString(Record().dlogs);
    EXPECT_NE(Names(false)[0].find("}Temp"), std::string::npos);
    EXPECT_EQ(mail_delete(nullptr, (server + "Temp").c_str()), 1);
    EXPECT_EQ(Record().logins.size(), 2u);  // one per temporary stream since Clear()
}

TEST_F(ImapMailbox, SubscriptionsOnTheServerAndInTheLocalList) {
    ASSERT_EQ(mail_create(stream, (server + "Shared").c_str()), 1);
    EXPECT_EQ(mail_subscribe(stream, (server + "INBOX").c_str()), 1);
    EXPECT_EQ(mail_subscribe(stream, (server + "Shared").c_str()), 1);
    // A name kept only in the local list is reported with the server's.
    ASSERT_EQ(sm_subscribe((server + "LocalOnly").c_str()), 1);
    ASSERT_EQ(sm_subscribe("{elsewhere.example/imap}Other"), 1)  // does not match
        << testing::PrintToString(LoggedTexts(MM_ERROR));
    Clear();
    mail_lsub(stream, server.c_str(), "*");
    std::vector<std::string> names = Names(true);
    EXPECT_EQ(names, (std::vector<std::string>{server + "INBOX", server + "LocalOnly",
                                               server + "Shared"}));
    for (const ListReply& l : Record().lists)
        if (l.name == server + "LocalOnly") {
            EXPECT_EQ(l.delimiter, 0);
        }

    EXPECT_EQ(mail_unsubscribe(stream, (server + "Shared").c_str()), 1);
    Clear();
    mail_lsub(stream, server.c_str(), "*");
    EXPECT_EQ(Names(true), (std::vector<std::string>{server + "INBOX", server + "LocalOnly"}));
}

TEST_F(ImapMailbox, Status) {
    ASSERT_EQ(mail_create(stream, (server + "Counted").c_str()), 1);
    std::string m = SmallMessage("one");
    STRING s;
    TextString(&s, m);
    ASSERT_EQ(mail_append_full(stream, (server + "Counted").c_str(), nullptr, nullptr, &s), 1);
    TextString(&s, m);
    ASSERT_EQ(mail_append_full(stream, (server + "Counted").c_str(), "\\Seen", nullptr, &s), 1);
    Clear();
    EXPECT_EQ(mail_status(stream, (server + "Counted").c_str(),
                          SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT | SA_UIDVALIDITY),
              1);
    ASSERT_EQ(Record().statuses.size(), 1u);
    const StatusReply& r = Record().statuses[0];
    // STATUS names come with the stream's own (canonical) server part.
    EXPECT_EQ(r.mailbox,
              std::string(stream->mailbox, strchr(stream->mailbox, '}') + 1) + "Counted");
    EXPECT_EQ(r.status.flags, SA_MESSAGES | SA_UNSEEN | SA_UIDNEXT | SA_UIDVALIDITY);
    EXPECT_EQ(r.status.messages, 2u);
    EXPECT_EQ(r.status.unseen, 1u);
    EXPECT_EQ(r.status.uidnext, 3u);
    EXPECT_NE(r.status.uidvalidity, 0u);

    Clear();
    EXPECT_EQ(mail_status(stream, (server + "Missing").c_str(), SA_MESSAGES), 0);
    EXPECT_TRUE(Record().statuses.empty());
    EXPECT_FALSE(LoggedTexts(MM_ERROR).empty());
}

}  // namespace
