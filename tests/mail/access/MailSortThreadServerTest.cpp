// Local sorting and threading against Dovecot's own SORT and THREAD on the
// same mailbox: each sort key, reversed and chained, and the REFERENCES and
// ORDEREDSUBJECT threaders. Where the two may differ (RFC 5256 leaves room,
// or the toolkit compares differently on purpose) the difference is written
// down below; any other difference fails.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/access/mail_search.h"
#include "tests/mail/support/ImapDriverFixture.h"
#include "tests/mail/support/ThreadText.h"
#include "tests/support/DovecotServer.h"

namespace {

using namespace mailtest;
using qbtest::DovecotServer;

// Sorts and threads one mailbox twice, once on Dovecot and once in the local code, and compares
// the answers as text. SetUp starts a server, appends kMailbox over IMAP and reopens the mailbox;
// each test then asks first without and then with SE_NOSERVER. Compare accepts equal strings, or a
// local answer that kIntended lists under the same name. Sent counts commands in the debug log to
// show that the first answer came from the server. The numbers in the expected strings follow the
// order of kMailbox, so inserting or moving a message changes them.
struct Message {
    // Also the time to sort by when the Date header is missing or does not parse. Message 17 falls
    // back to 2 Jan 09:20 and message 18 to 1 Jan 09:25, so "SUBJECT DATE" puts 18 before 17
    // although their base subjects are equal.
    const char* internal;  // internal date given with APPEND
    // Dates are compared as instants, not as written: message 4 says 09:30 -0100, which is 10:30
    // UTC, so it falls between message 1 at 10:00 and message 2 at 11:00.
    const char* header;    // without the blank line
    const char* body;
};

// Replies in chains and beside them, missing and duplicate identifiers, a
// loop, subjects with leaders, list tags, forward marks and encoded words,
// missing and unusable dates, dates in several zones, and addresses that
// differ only in case.
const Message kMailbox[] = {
    {"01-Jan-2009 08:00:00 +0000",
     "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: Topic one\r\n"
     "Date: Thu, 1 Jan 2009 10:00:00 +0000\r\nMessage-ID: <a1@example.com>",
     "first"},
    {"01-Jan-2009 08:05:00 +0000",
     "From: bob@example.com\r\nTo: Ann <ann@example.com>\r\nSubject: Re: Topic one\r\n"
     "Date: Thu, 1 Jan 2009 11:00:00 +0000\r\nMessage-ID: <a2@example.com>\r\n"
     "References: <a1@example.com>",
     "a reply to the first, somewhat longer than it"},
    {"01-Jan-2009 08:10:00 +0000",
     "From: Carol <carol@example.com>\r\nTo: bob@example.com\r\nCc: ann@example.com\r\n"
     "Subject: Re: Re: Topic one\r\nDate: Thu, 1 Jan 2009 12:00:00 +0000\r\n"
     "Message-ID: <a3@example.com>\r\nReferences: <a1@example.com> <a2@example.com>",
     "deeper"},
    {"01-Jan-2009 08:15:00 +0000",
     "From: ANN@example.com\r\nTo: carol@example.com\r\nSubject: RE: topic one\r\n"
     "Date: Thu, 1 Jan 2009 09:30:00 -0100\r\nMessage-ID: <a4@example.com>\r\n"
     "In-Reply-To: <a1@example.com>",
     "beside"},
    {"01-Jan-2009 08:20:00 +0000",
     "From: dave@example.com\r\nTo: ann@example.com\r\nSubject: Lost parent\r\n"
     "Date: Thu, 1 Jan 2009 13:00:00 +0000\r\nMessage-ID: <b1@example.com>\r\n"
     "References: <gone1@example.com>",
     "orphan"},
    {"01-Jan-2009 08:25:00 +0000",
     "From: dave@example.com\r\nTo: ann@example.com\r\nSubject: Two orphans\r\n"
     "Date: Thu, 1 Jan 2009 13:10:00 +0000\r\nMessage-ID: <b2@example.com>\r\n"
     "References: <gone2@example.com>",
     "orphan one"},
    {"01-Jan-2009 08:30:00 +0000",
     "From: erin@example.com\r\nTo: dave@example.com\r\nSubject: Re: Two orphans\r\n"
     "Date: Thu, 1 Jan 2009 13:20:00 +0000\r\nMessage-ID: <b3@example.com>\r\n"
     "References: <gone2@example.com>",
     "orphan two"},
    {"01-Jan-2009 08:35:00 +0000",
     "From: frank@example.com\r\nTo: erin@example.com\r\nSubject: Duplicate identifier\r\n"
     "Date: Thu, 1 Jan 2009 14:00:00 +0000\r\nMessage-ID: <a1@example.com>",
     "same Message-ID as the first"},
    {"01-Jan-2009 08:40:00 +0000",
     "From: list@example.com\r\nTo: all@example.com\r\nSubject: [list] Weekly report\r\n"
     "Date: Thu, 1 Jan 2009 15:00:00 +0000\r\nMessage-ID: <c1@example.com>",
     "report"},
    {"01-Jan-2009 08:45:00 +0000",
     "From: gina@example.com\r\nTo: list@example.com\r\nSubject: Re: [list] Weekly report\r\n"
     "Date: Thu, 1 Jan 2009 16:00:00 +0000\r\nMessage-ID: <c2@example.com>",
     "a reply without references"},
    {"01-Jan-2009 08:50:00 +0000",
     "From: list@example.com\r\nTo: all@example.com\r\nSubject: [list] Weekly report\r\n"
     "Date: Thu, 1 Jan 2009 17:00:00 +0000\r\nMessage-ID: <c3@example.com>",
     "another report"},
    {"01-Jan-2009 08:55:00 +0000",
     "From: hal@example.com\r\nTo: ivy@example.com\r\nSubject: Fwd: Holiday (fwd)\r\n"
     "Date: Thu, 1 Jan 2009 18:00:00 +0000\r\nMessage-ID: <d1@example.com>",
     "forwarded"},
    {"01-Jan-2009 09:00:00 +0000",
     "From: ivy@example.com\r\nTo: hal@example.com\r\nSubject: [Fwd: Holiday]\r\n"
     "Date: Thu, 1 Jan 2009 19:00:00 +0000\r\nMessage-ID: <d2@example.com>",
     "forwarded again"},
    {"01-Jan-2009 09:05:00 +0000",
     "From: jo@example.com\r\nTo: kim@example.com\r\nSubject: Holiday\r\n"
     "Date: Thu, 1 Jan 2009 17:30:00 +0000\r\nMessage-ID: <d3@example.com>",
     "the original"},
    {"01-Jan-2009 09:10:00 +0000",
     "From: kim@example.com\r\nTo: jo@example.com\r\nSubject: Loop A\r\n"
     "Date: Thu, 1 Jan 2009 20:00:00 +0000\r\nMessage-ID: <e1@example.com>\r\n"
     "References: <e2@example.com>",
     "loop"},
    {"01-Jan-2009 09:15:00 +0000",
     "From: jo@example.com\r\nTo: kim@example.com\r\nSubject: Loop B\r\n"
     "Date: Thu, 1 Jan 2009 20:10:00 +0000\r\nMessage-ID: <e2@example.com>\r\n"
     "References: <e1@example.com>",
     "loop back"},
    {"02-Jan-2009 09:20:00 +0000",
     "From: =?ISO-8859-1?Q?L=E9a?= <lea@example.com>\r\nTo: mo@example.com\r\n"
     "Subject: =?ISO-8859-1?Q?Caf=E9?= menu",
     "no Date, no Message-ID"},
    {"01-Jan-2009 09:25:00 +0000",
     "From: mo@example.com\r\nTo: lea@example.com\r\nSubject: Re: =?UTF-8?Q?Caf=C3=A9?= menu\r\n"
     "Date: yesterday\r\nMessage-ID: <f1@example.com>",
     "a Date that does not parse"},
    {"01-Jan-2009 09:30:00 +0000",
     "From: ned@example.com\r\nTo: oz@example.com\r\nSubject: \r\n"
     "Date: Fri, 2 Jan 2009 01:00:00 +0900\r\nMessage-ID: <g1@example.com>",
     "empty subject"},
    {"01-Jan-2009 09:35:00 +0000",
     "From: oz@example.com\r\nTo: ned@example.com\r\n"
     "Date: Thu, 1 Jan 2009 16:00:00 -0800\r\nMessage-ID: <g2@example.com>",
     "no subject at all"},
    {"01-Jan-2009 09:40:00 +0000",
     "From: Pat <pat@example.com>\r\nTo: bob@example.com\r\nSubject: Re: Topic one\r\n"
     "Date: Thu, 1 Jan 2009 12:30:00 +0000\r\nMessage-ID: <a5@example.com>\r\n"
     "In-Reply-To: <a3@example.com>\r\nReferences: <a1@example.com>\r\n <a3@example.com>",
     "below the deeper one"},
    {"01-Jan-2009 09:45:00 +0000",
     "From: quin@example.com\r\nSubject: [list] Re: Weekly report\r\n"
     "Date: Thu, 1 Jan 2009 15:30:00 +0000\r\nMessage-ID: <c4@example.com>",
     "tag before the leader"},
    // Subjects that differ only in the case of a letter beyond ASCII.
    {"01-Jan-2009 09:50:00 +0000",
     "From: rob@example.com\r\nSubject: =?UTF-8?Q?=C3=A9a?=\r\n"
     "Date: Thu, 1 Jan 2009 21:00:00 +0000\r\nMessage-ID: <h1@example.com>",
     "lower case"},
    {"01-Jan-2009 09:55:00 +0000",
     "From: sue@example.com\r\nSubject: =?UTF-8?Q?=C3=89a?=\r\n"
     "Date: Thu, 1 Jan 2009 21:10:00 +0000\r\nMessage-ID: <h2@example.com>",
     "upper case"},
    {"01-Jan-2009 10:00:00 +0000",
     "From: tom@example.com\r\nSubject: =?UTF-8?Q?=C3=89b?=\r\n"
     "Date: Thu, 1 Jan 2009 21:20:00 +0000\r\nMessage-ID: <h3@example.com>",
     "upper case, another letter"},
};

// Differences RFC 5256 allows, or that the toolkit makes on purpose, keyed
// by what was compared: the local answer expected in place of the server's.
//
// Collation: RFC 5256 compares strings with the server's collation
// (i;ascii-casemap unless the server offers more, RFC 5255); Dovecot uses
// i;unicode-casemap, which folds every letter and takes accents apart, so
// "\u00e9a", "\u00c9a" and "\u00c9b" (messages 23 to 25) sort among the
// E's and the first two share a subject. The toolkit folds ASCII letters
// only: those subjects stay apart and sort after the ASCII ones, by their
// UTF-8 bytes.
const std::map<std::string, std::string> kIntended = {
    {"SORT SUBJECT", "19 20 17 18 8 12 13 14 15 16 5 1 2 3 4 21 6 7 9 10 11 22 24 25 23"},
    {"SORT SUBJECT DATE", "19 20 18 17 8 14 12 13 15 16 5 1 4 2 3 21 6 7 9 22 10 11 24 25 23"},
    {"SORT CC REVERSE SUBJECT SIZE",
     "23 25 24 22 9 11 10 6 7 1 4 2 21 5 16 15 14 12 13 8 17 18 20 19 3"},
    {"THREAD REFERENCES",
     "(1 (4)(2 3 21))(5)((6)(7))(8)((9 (22)(10))(11))(19)(14 (12)(13))(16 15)(23)(24)(25)(20)"
     "(17 18)"},
    {"THREAD ORDEREDSUBJECT",
     "(18 17)(1 (4)(2)(3)(21))(5)(6 7)(8)(9 (22)(10)(11))(19 20)(14 (12)(13))(15)(16)(23)(24)"
     "(25)"},
};

// How many commands of this kind went to the server.
size_t Sent(const std::string& command) {
    size_t n = 0;
    // A command line is taken to have eight characters of tag, then a space and the command, so "
    // UID SORT" is matched from index 8. The length test keeps compare from being given a position
    // past the end of a short line, which would throw.
    for (const std::string& d : Record().dlogs)
        if (d.size() > 9 && d.compare(8, command.size() + 1, " " + command) == 0)
            ++n;
    return n;
}

std::string Join(const unsigned long* v) {
    std::string s;
    for (; v && *v; ++v)
        s += (s.empty() ? "" : " ") + std::to_string(*v);
    return v ? s : "<none>";
}

class AgainstDovecot : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        LinkImapDriver();
        Reset();
        // Each test gets a server of its own, so the mailbox starts empty and the appended
        // messages are the only ones in it.
        server_.reset(new DovecotServer());
        std::string why;
        ASSERT_TRUE(server_->Start(&why)) << why;
        // The port is known only once the server has started. The /debug switch matters to the
        // tests: it makes the stream log its protocol lines, and Sent counts commands in that log.
        name =
            "{127.0.0.1:" + std::to_string(server_->Port()) + "/imap/notls/debug/user=alice}INBOX";
        // The answer to the login prompt has to be in place before mail_open, which asks for it.
        ScriptLogin({{"alice", "secret"}});
        ASSERT_NE(nullptr, stream = mail_open(nullptr, name.c_str(), 0));
        for (const Message& m : kMailbox) {
            // The table's headers have no final line end, so the first CRLF closes the last header
            // line and the second is the blank line before the body.
            std::string text = std::string(m.header) + "\r\n\r\n" + m.body + "\r\n";
            STRING s;
            TextString(&s, text);
            ASSERT_EQ(1, mail_append_full(stream, name.c_str(), nullptr, m.internal, &s));
        }
        // Opens the same name again on the same stream, so that the stream shows the mailbox with
        // the appended messages. Getting the same pointer back means that the connection was
        // recycled.
        ASSERT_EQ(stream, mail_open(stream, name.c_str(), 0));
        ASSERT_EQ(sizeof kMailbox / sizeof kMailbox[0], stream->nmsgs);
    }
    void TearDown() override {
        // Google Test calls TearDown even after a fatal failure in SetUp, when the stream may
        // still be null. Closing here, before the members are destroyed, lets the logout reach a
        // server that is still running.
        if (stream)
            mail_close(stream);
    }
    // The server's answer and the local one must agree, unless the table
    // says otherwise.
    void Compare(const std::string& what, const std::string& server, const std::string& local) {
        // Equal answers pass even for a name that has an entry in kIntended, so an entry that is
        // no longer needed goes unnoticed.
        if (server == local)
            return;
        // The names must match exactly, as in "SORT SUBJECT". For that one the local tail is 24 25
        // 23: the subjects of 24 and 25 begin with the bytes C3 89 and then differ in a and b,
        // while that of 23 begins with C3 A9.
        auto it = kIntended.find(what);
        if (it == kIntended.end())
            ADD_FAILURE() << what << "\n server: " << server << "\n  local: " << local;
        else
            EXPECT_EQ(it->second, local) << what << " (server: " << server << ")";
    }

    std::unique_ptr<DovecotServer> server_;
    std::string name;
    MAILSTREAM* stream = nullptr;
};

// Builds the sort program in list order, the first pair being the main key and the bool its
// reverse flag. The caller owns the result.
SORTPGM* Keys(std::initializer_list<std::pair<short, bool>> keys) {
    SORTPGM* head = nullptr;
    SORTPGM** tail = &head;
    for (const auto& k : keys) {
        *tail = mail_newsortpgm();
        (*tail)->function = k.first;
        (*tail)->reverse = k.second;
        tail = &(*tail)->next;
    }
    return head;
}

TEST_F(AgainstDovecot, Sort) {
    const struct {
        // Completes the lookup name in kIntended, so renaming a case cuts it off from its listed
        // difference.
        const char* name;
        std::initializer_list<std::pair<short, bool>> keys;
    } cases[] = {
        {"ARRIVAL", {{SORTARRIVAL, false}}},
        {"DATE", {{SORTDATE, false}}},
        {"REVERSE DATE", {{SORTDATE, true}}},
        {"FROM", {{SORTFROM, false}}},
        {"TO", {{SORTTO, false}}},
        {"CC", {{SORTCC, false}}},
        {"SUBJECT", {{SORTSUBJECT, false}}},
        {"SIZE", {{SORTSIZE, false}}},
        {"REVERSE SIZE", {{SORTSIZE, true}}},
        {"SUBJECT DATE", {{SORTSUBJECT, false}, {SORTDATE, false}}},
        {"FROM REVERSE ARRIVAL", {{SORTFROM, false}, {SORTARRIVAL, true}}},
        {"CC REVERSE SUBJECT SIZE", {{SORTCC, false}, {SORTSUBJECT, true}, {SORTSIZE, false}}},
    };
    for (const auto& c : cases) {
        // One program serves both sorts, so they differ only in charset and SE_NOSERVER. Neither
        // call passes SO_FREESORTPGM, and the loop frees it once both are done.
        SORTPGM* pgm = Keys(c.keys);
        unsigned long* server =
            mail_sort(stream, "UTF-8", mail_newsearchpgm(), pgm, SE_UID | SO_FREE);
        unsigned long* local =
            mail_sort(stream, nullptr, mail_newsearchpgm(), pgm, SE_UID | SO_FREE | SE_NOSERVER);
        ASSERT_NE(nullptr, server) << c.name;
        ASSERT_NE(nullptr, local) << c.name;
        Compare(std::string("SORT ") + c.name, Join(server), Join(local));
        fs_give(&server);
        fs_give(&local);
        mail_free_sortpgm(&pgm);
    }
    // If the first sort of a pair were done locally, the local code would be compared with itself
    // and pass. An exact count also shows that SE_NOSERVER kept the second one off the wire.
    EXPECT_EQ(sizeof cases / sizeof cases[0], Sent("UID SORT")) << "one server SORT per case";
}

TEST_F(AgainstDovecot, Thread) {
    for (const char* type : {"REFERENCES", "ORDEREDSUBJECT"}) {
        THREADNODE* server =
            mail_thread(stream, type, "UTF-8", mail_newsearchpgm(), SE_UID | SE_FREE);
        THREADNODE* local =
            mail_thread(stream, type, nullptr, mail_newsearchpgm(), SE_UID | SE_FREE | SE_NOSERVER);
        ASSERT_NE(nullptr, server) << type;
        ASSERT_NE(nullptr, local) << type;
        // The two types place messages 17 and 18 differently. By references 18 is a reply below
        // 17, and the thread comes last with 17's date of 2 Jan. By ordered subject the earlier 18
        // leads, and its 1 Jan 09:25 puts the thread first.
        Compare(std::string("THREAD ") + type, ThreadText(server), ThreadText(local));
        mail_free_threadnode(&server);
        mail_free_threadnode(&local);
    }
    // As with the sorts, this shows that one answer for each type came from the server and the
    // other did not.
    EXPECT_EQ(2u, Sent("UID THREAD")) << "one server THREAD per type";
}

}  // namespace
