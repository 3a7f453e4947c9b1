// Commit against a real Dovecot: the text is appended whole, read back with
// Dovecot's own doveadm (BODYSTRUCTURE, each part, flags, internal date) and
// Python's email package; a failed write or a refused folder appends nothing;
// a re-commit never loses the stored copy.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "tests/message/support/MessageOracle.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

using msgtest::HeaderValue;
using msgtest::Rendered;

// Each case pins one bit pattern to its exact text, so both the mapping and the order of words are
// fixed. Comparing 0x01 with 0x41 shows that bit 0x40 alone adds both "$Forwarded" and
// "awc-forward", and 0x20 has no text of its own.
TEST(IMAPMessageCommit, FlagTexts) {
    struct Case {
        unsigned word;
        const char* text;
    } cases[] = {
        {0x00, ""},
        {0x01, "\\Seen"},
        {0x41, "\\Seen $Forwarded awc-forward"},
        {0xFF, "\\Seen \\Answered \\Draft \\Flagged \\Deleted $Forwarded awc-forward $MDNSent"},
        {0x20, ""},
        {0x14, "\\Draft \\Flagged"},
    };
    // No flags at all is not the same as an empty word: a null pointer gives "\Seen", while word
    // 0x00 gives an empty text.
    EXPECT_EQ(IMAPMessage::formatFlags(nullptr), "\\Seen");
    for (const Case& c : cases) {
        // The leading 7 must leave no trace in the text; the expected strings depend on the word
        // alone.
        MessageFlags flags = {7, c.word};
        EXPECT_EQ(IMAPMessage::formatFlags(&flags), c.text) << c.word;
    }
}

// A line is filtered when its name, compared without case, equals a filtered name or is the
// beginning of one, so "T" falls with "To". A name that merely shares a beginning and then
// differs, such as X-Message-Followup-Color, stays. Space before the colon does not hide a name,
// and the banner line without a colon is dropped too.
TEST(IMAPMessageCommit, HeaderFilterMatchesNamesAndTheirPrefixes) {
    struct Case {
        const char* line;
        bool filtered;
    } cases[] = {
        {"X-Message-Flag: Follow up", true},  // a prefix of X-Message-Flags
        {"To: a@b", true},
        {"T: x", true},
        {"content-type: text/plain", true},
        {"Received: from x", false},
        {"X-Message-Followup-Color: Red", false},
        {"Microsoft Mail Internet Headers Version 2.0", true},
        {"X-Spam: yes", false},
        {"Subject : spaced", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IMAPMessage::isFilteredHeader(c.line), c.filtered) << c.line;
}

// Rendering needs neither session nor folder, so the message is built on null pointers. The block
// mixes folded headers, a bare "\n" and a last line without a line end, because the splitting has
// to cope with these before the filter can judge a name.
TEST(IMAPMessageCommit, TransportHeadersCarryOverWithoutTheFilteredOnes) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setSubject("new subject");
    message.setTransportHeaders(
        "Received: from a\r\n\tby b; Mon, 1 Jan 2001 10:00:00 +0000\r\n"
        "X-Message-Flag: Follow up\r\n"
        "To: old@example.org\r\n"
        "Content-Type: multipart/mixed;\r\n boundary=\"x\"\r\n"
        "Received: from c\r\n"
        "T: short\r\n"
        "X-Lone: a\nContent-Type: injected\r\n"
        "X-Last: kept");
    std::string text = Rendered(message);
    std::string header = msgtest::HeaderBlock(text);
    // The two Received headers stand apart in the input and must end up adjacent and in order,
    // since the three headers between them are filtered. The fold with its tab is kept byte for
    // byte.
    EXPECT_NE(header.find("Received: from a\r\n\tby b; Mon, 1 Jan 2001 10:00:00 +0000\r\n"
                          "Received: from c\r\n"),
              std::string::npos)
        << header;
    // The bare "\n" after "X-Lone: a" and the missing end after "X-Last: kept" both come out as
    // CRLF.
    EXPECT_NE(header.find("X-Lone: a\r\nX-Last: kept\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("Follow up"), std::string::npos);
    EXPECT_EQ(header.find("old@example.org"), std::string::npos);
    // The boundary sits on a continuation line, which has to go with its Content-Type. Left
    // behind, it would attach itself to the header written before it.
    EXPECT_EQ(header.find("boundary=\"x\""), std::string::npos);
    // A bare "\n" counts as a line break, so the Content-Type after it is judged as a header by
    // itself and dropped rather than passing as part of X-Lone.
    EXPECT_EQ(header.find("injected"), std::string::npos) << header;
    EXPECT_EQ(header.find("T: short"), std::string::npos);
    EXPECT_EQ(HeaderValue(text, "Subject"), "new subject");

    // An empty line ends the block: what follows it is not carried.
    IMAPMessage second(nullptr, nullptr, 0, nullptr);
    second.setTransportHeaders("X-A: 1\r\n\r\nX-B: 2\r\n");
    header = msgtest::HeaderBlock(Rendered(second));
    EXPECT_NE(header.find("X-A: 1\r\n"), std::string::npos);
    EXPECT_EQ(header.find("X-B"), std::string::npos);
}

namespace {

// Gives each test its own server, a logged-in session for alice and an empty folder Target.
// Results are read through doveadm rather than the session, so a wrong idea the client has of the
// mailbox cannot confirm itself.
class Commit : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        QB_REQUIRE_PYTHON();
        out = qbtest::TempDir();
        tmp = qbtest::TempDir() + "/tmp";
        ASSERT_EQ(system(("mkdir -p " + tmp).c_str()), 0);
        // Set before any message exists, so the temporary files of attachments and message texts
        // land in a directory of their own, where FilesInTmp can count them.
        setenv("TMPDIR", tmp.c_str(), 1);
        qbtest::DovecotOptions o;
        // AFolderThatTakesNoMessagesIsRefused takes rights away with setACL, which needs ACL
        // support in the server.
        o.acl = true;
        o.tls = false;
        // Stored as sent (CRLF), so the text doveadm reads back is what the
        // client wrote.
        o.extraConfig = "mail_save_crlf = yes";
        server = std::make_unique<qbtest::DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        session = std::make_unique<IMAP>();
        // The address given here is the one ARebuiltItemComesBackWhole expects in From, as that
        // test sets a sender name but no address.
        session->setAccountSettings(
            "alice", "secret", "127.0.0.1", static_cast<unsigned short>(server->Port()), "", 0,
            false, false, false, false, "", "", "Alice Default", "alice@example.test", true, 30);
        ASSERT_EQ(session->open(""), 0) << session->getErrorText();
        ASSERT_EQ(session->listFolders(true, false), 0);
        ASSERT_EQ(session->createFolder(session->getRootFolder(), "Target", "", 0, nullptr, false,
                                        &folder, true),
                  0);
        ASSERT_NE(folder, nullptr);
    }
    // The session goes first, while the server it is connected to still runs. The server pointer
    // is null when SetUp ended before creating it.
    void TearDown() override {
        session.reset();
        if (server)
            server->Stop();
    }
    // Counts entries directly in tmp, leaving out names that begin with a dot. A directory that
    // cannot be opened gives -1, so it can't pass for an empty one.
    int FilesInTmp() {
        int n = 0;
        DIR* dir = opendir(tmp.c_str());
        if (!dir)
            return -1;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        closedir(dir);
        return n;
    }
    // One field of one message of Target as doveadm fetch prints it (the
    // pager form: "field: value\n" for a short value, "field:\n" and the bytes
    // as they stand for a streamed one).
    std::string Field(unsigned long uid, const std::string& field) {
        // A failed doveadm run returns its output as the value, so the comparison in the test
        // fails and shows the reason.
        std::string output;
        if (!server->Doveadm(
                {"fetch", "-u", "alice", field, "mailbox", "Target", "uid", std::to_string(uid)},
                &output))
            return "doveadm failed: " + output;
        // The prefix is the field name plus two characters, 7 for "flags". A streamed value is
        // everything after it, line ends included, which lets tests compare whole bodies and
        // messages exactly.
        if (output.compare(0, field.size() + 2, field + ":\n") == 0)
            return output.substr(field.size() + 2);
        if (output.compare(0, field.size() + 2, field + ": ") != 0)
            return "";  // no such message
        size_t end = output.find('\n');
        return output.substr(field.size() + 2, end - field.size() - 2);
    }
    // The UIDs of Target in order, space-separated.
    std::string Uids() {
        std::string output;
        if (!server->Doveadm(
                {"-f", "tab", "fetch", "-u", "alice", "uid", "mailbox", "Target", "all"}, &output))
            return "doveadm failed: " + output;
        std::string uids;
        size_t at = output.find('\n');  // past the title line
        // At the top of the loop, at stands on the line end before the next UID. "uid\n3\n5\n"
        // starts with at = 3, yields "3" and then "5", and stops at 7 because nothing follows,
        // giving "3 5". A last line without an end is still taken, since substr clamps the length.
        while (at != std::string::npos && at + 1 < output.size()) {
            size_t end = output.find('\n', at + 1);
            std::string uid = output.substr(at + 1, end - at - 1);
            if (!uid.empty())
                uids += (uids.empty() ? "" : " ") + uid;
            at = end;
        }
        return uids;
    }
    // Makes the next writes of this process fail past limit bytes of a file.
    // Only the soft limit, so it can be lifted again for the readers.
    static void LimitFileSize(rlim_t limit) {
        // By default SIGXFSZ kills the process that writes past the limit. Ignored, it lets the
        // write fail with EFBIG, which is the error the commit has to handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit r;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &r), 0);
        r.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
    }
    // An unprivileged process may raise its soft limit up to the hard one, which LimitFileSize
    // leaves alone. Call it before running doveadm, because child processes inherit the limit.
    static void LiftFileSize() {
        rlimit r;
        getrlimit(RLIMIT_FSIZE, &r);
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_FSIZE, &r);
    }

    std::string out, tmp;
    std::unique_ptr<qbtest::DovecotServer> server;
    std::unique_ptr<IMAP> session;
    IMAPFolder* folder = nullptr;
};

// The fixed seed makes the bytes the same on each run. The full range of byte values, NUL
// included, shows any step that treats attachment data as text.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

}  // namespace

TEST_F(Commit, ARebuiltItemComesBackWhole) {
    // At +05:30 the instant 23:30 UTC on 31 December is 05:00 on 1 January 2026, so the Date
    // header expected below differs from UTC in day, month and year, while the internal date must
    // still be the same instant.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    IMAPMessage message(session.get(), folder, 0, nullptr);
    // 2025-12-31 23:30:00 UTC: Dovecot takes no internal date in the future.
    message.date = 1767223800;
    message.setCodePage(1252);
    message.setSubject("Caf\xe9 r\xe9union");
    message.setSenderName("Ren\xe9");
    message.setTextBody("Bonjour \xe0 tous\r\n", 16);
    message.setHtmlBody("<p>Bonjour</p>", 15);
    message.setPriority(3);
    message.setTransportHeaders("Received: from mx\r\n\tby here\r\nReceived: from edge\r\n");
    IMAPAttachment* tnef = message.addAttachment(true);
    tnef->setType(TYPEAPPLICATION);
    tnef->setSubtype("ms-tnef");
    tnef->setFileName("winmail.dat");
    std::string tnefData = RandomBytes(70000, 3);
    ASSERT_EQ(tnef->appendData(tnefData.data(), tnefData.size()), 0);
    IMAPAttachment* pdf = message.addAttachment(false);
    pdf->setFileName("report.pdf");
    std::string pdfData = RandomBytes(46, 4);
    ASSERT_EQ(pdf->appendData(pdfData.data(), pdfData.size()), 0);

    MessageFlags flags = {0, MSGFLAG_SEEN};
    ASSERT_TRUE(message.commit(&flags));
    unsigned long uid = message.getUid();
    ASSERT_NE(uid, 0u);
    EXPECT_EQ(FilesInTmp(), 2) << "only the attachments' own files";

    EXPECT_EQ(Field(uid, "flags"), "\\Seen");
    EXPECT_EQ(Field(uid, "date.received.unixtime"), "1767223800") << "the same instant";
    std::string structure = Field(uid, "imap.bodystructure");
    EXPECT_NE(structure.find("(\"text\" \"plain\" (\"charset\" \"windows-1252\")"),
              std::string::npos)
        << structure;
    EXPECT_NE(structure.find("\"application\" \"ms-tnef\""), std::string::npos) << structure;
    EXPECT_NE(structure.find("\"alternative\""), std::string::npos) << structure;
    EXPECT_NE(structure.find("\"mixed\""), std::string::npos) << structure;
    // Each part as the server decodes it, and as Python reads the stored text.
    std::string full = Field(uid, "text");
    std::string tree = msgtest::PythonTree(full, out);
    EXPECT_EQ(tree.find("defects"), std::string::npos) << tree;
    // Python reads text line ends as "\n".
    struct Part {
        // The numbers follow the MIME tree: 1 is the alternative part with the plain text as 1.1,
        // and the attachments come after it as 2 and 3 in the order they were added.
        const char* number;
        std::string data, python;
    } parts[] = {{"1.1", "Bonjour \xe0 tous\r\n", "Bonjour \xe0 tous\n"},
                 {"2", tnefData, tnefData},
                 {"3", pdfData, pdfData}};
    for (const Part& p : parts) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 random bytes; the
        // part number is enough to find it.
        EXPECT_TRUE(Field(uid, std::string("binary.") + p.number) == p.data) << p.number;
        EXPECT_TRUE(qbtest::ReadFile(out + "/" + p.number + ".bin") == p.python) << p.number;
    }
    // The stored size has to match the text read back, so nothing was cut on the way in or out.
    EXPECT_EQ(Field(uid, "size.physical"), std::to_string(full.size()));

    // The subject is given in code page 1252, so each \xe9 becomes =E9 under that charset name,
    // and the space becomes an underscore as Q encoding requires.
    EXPECT_EQ(HeaderValue(full, "Subject"), "=?windows-1252?Q?Caf=E9_r=E9union?=");
    EXPECT_EQ(HeaderValue(full, "From"), "=?windows-1252?Q?Ren=E9?= <alice@example.test>");
    EXPECT_EQ(HeaderValue(full, "Date"), "Thu, 01 Jan 2026 05:00:00 +0530");
    EXPECT_NE(full.find("Received: from mx\r\n\tby here\r\nReceived: from edge\r\n"),
              std::string::npos);
}

// The internal date reaches the server as the same instant in zones behind
// UTC, also less than an hour behind.
TEST_F(Commit, TheInternalDateIsTheSameInstantInEveryZone) {
    // POSIX zone strings count westwards: "XYZ0:30" is 30 minutes behind UTC and "XYZ-0:45" is 45
    // minutes ahead. At -00:30 the hour part is zero and cannot carry the minus sign; losing it
    // would move the instant by a full hour.
    const char* const zones[] = {"America/St_Johns", "XYZ0:30", "XYZ-0:45", "UTC"};
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        // The C library picks up the changed TZ here, before the commit turns the date into local
        // time.
        tzset();
        IMAPMessage message(session.get(), folder, 0, nullptr);
        message.date = 1767223800;
        message.setSubject(zone);
        ASSERT_TRUE(message.commit(nullptr)) << zone;
        EXPECT_EQ(Field(message.getUid(), "date.received.unixtime"), "1767223800") << zone;
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(Commit, ACommitAgainReplacesTheStoredCopy) {
    IMAPMessage message(session.get(), folder, 0, nullptr);
    message.setSubject("twice");
    message.setTextBody("body", 4);
    ASSERT_TRUE(message.commit(nullptr));
    unsigned long first = message.getUid();
    EXPECT_EQ(Uids(), std::to_string(first));
    std::string id = HeaderValue(Field(first, "hdr"), "Message-ID");
    // The object now holds the UID of its stored copy, so this commit replaces it. IMAP messages
    // cannot be changed in place: the new text is appended under a new UID and the old one
    // removed, while the Message-ID stays the same.
    ASSERT_TRUE(message.commit(nullptr));
    unsigned long second = message.getUid();
    EXPECT_NE(second, first);
    EXPECT_EQ(Uids(), std::to_string(second)) << "the first copy is gone";
    EXPECT_EQ(HeaderValue(Field(second, "hdr"), "Message-ID"), id);
    EXPECT_EQ(FilesInTmp(), 0);
}

TEST_F(Commit, AFailedWriteAppendsNothingAndKeepsTheOldCopy) {
    IMAPMessage message(session.get(), folder, 0, nullptr);
    message.setSubject("kept");
    IMAPAttachment* a = message.addAttachment(false);
    a->setFileName("big.bin");
    std::string data = RandomBytes(200000, 5);
    ASSERT_EQ(a->appendData(data.data(), data.size()), 0);
    ASSERT_TRUE(message.commit(nullptr));
    unsigned long first = message.getUid();

    // The text (base64, larger than the data) no longer fits in a file.
    LimitFileSize(250000);
    EXPECT_FALSE(message.commit(nullptr));
    LiftFileSize();
    EXPECT_EQ(message.getUid(), first) << "the stored copy is still the message's";
    EXPECT_EQ(Uids(), std::to_string(first)) << "nothing appended, nothing lost";
    EXPECT_EQ(FilesInTmp(), 1) << "only the attachment's own file";

    // A first commit that cannot write appends nothing either.
    IMAPMessage fresh(session.get(), folder, 0, nullptr);
    IMAPAttachment* b = fresh.addAttachment(false);
    b->setFileName("big.bin");
    ASSERT_EQ(b->appendData(data.data(), data.size()), 0);
    LimitFileSize(250000);
    EXPECT_FALSE(fresh.commit(nullptr));
    EXPECT_EQ(fresh.getUid(), 0u);
    // And an attachment larger than the limit is refused, not cut.
    IMAPAttachment* c = fresh.addAttachment(false);
    std::string huge = RandomBytes(300000, 6);
    // Here the attachment's own file hits the limit, as 300000 is more than 250000. The caller
    // must learn of it from appendData, since a shortened attachment would otherwise be sent
    // unnoticed.
    EXPECT_EQ(c->appendData(huge.data(), huge.size()), -1);
    LiftFileSize();
    EXPECT_EQ(Uids(), std::to_string(first));
}

// A date that cannot go into the APPEND must not stop the commit. The internal date is left to the
// server, while the Date header still carries 1960.
TEST_F(Commit, ADateTheToolkitCannotSendLeavesOutTheInternalDate) {
    IMAPMessage message(session.get(), folder, 0, nullptr);
    message.date = -315619200;  // 1960-01-01
    message.setSubject("old");
    time_t before = time(nullptr);
    ASSERT_TRUE(message.commit(nullptr));
    long stored = atol(Field(message.getUid(), "date.received.unixtime").c_str());
    // The five seconds allow for small differences between the two clock readings. A failed fetch
    // fails here too, because atol turns its text into 0.
    EXPECT_GE(stored, static_cast<long>(before) - 5) << "the server's own time";
    // The first 16 characters end with the year, so time and zone are not compared.
    EXPECT_EQ(HeaderValue(Field(message.getUid(), "hdr"), "Date").substr(0, 16),
              "Fri, 01 Jan 1960");
}

TEST_F(Commit, AFolderThatTakesNoMessagesIsRefused) {
    // "lr" leaves lookup and read, so the folder can still be seen and opened but takes no new
    // messages.
    ASSERT_EQ(session->setACL("Target", "alice", "lr"), 0);
    unsigned rights = 0;
    folder->loadRights(true, &rights);
    ASSERT_EQ(rights & 0x10u, 0u) << "the insert right is gone";
    IMAPMessage message(session.get(), folder, 0, nullptr);
    message.setSubject("refused");
    EXPECT_FALSE(message.commit(nullptr));
    EXPECT_EQ(message.getUid(), 0u);
    EXPECT_EQ(FilesInTmp(), 0);
    // Without a folder there is nowhere to append, and commit has to report that by returning
    // false rather than use the null pointer.
    IMAPMessage orphan(session.get(), nullptr, 0, nullptr);
    EXPECT_FALSE(orphan.commit(nullptr));
}

// The attachment waits in its file and the text is held once for the APPEND:
// peak memory stays within twice the message plus 32 MiB. Sanitizer builds
// keep shadow memory and freed blocks, so the bound is for plain builds.
TEST_F(Commit, AFiftyMebibyteAttachmentStaysWithinTheMemoryBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "peak memory means nothing under AddressSanitizer";
#endif
    const size_t size = 50UL * 1024 * 1024;
    // The commit runs in a child so that wait4 reports the peak of that process alone. The child
    // logs in with a session of its own, because using the parent's connection from two processes
    // would mix up the protocol.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The exit code names the step that failed: 4 for appendData, 5 for commit. A failed login
        // leaves target null and so ends as 5 as well.
        int code = 0;
        {
            IMAP own;
            own.setAccountSettings("alice", "secret", "127.0.0.1",
                                   static_cast<unsigned short>(server->Port()), "", 0, false, false,
                                   false, false, "", "", "A", "a@example.test", true, 30);
            IMAPFolder* target = nullptr;
            if (own.open("") == 0 && own.listFolders(true, false) == 0)
                target = own.findFolderByPath("Target");
            IMAPMessage m(&own, target, 0, nullptr);
            IMAPAttachment* a = m.addAttachment(false);
            a->setFileName("big.bin");
            // The same 64 KiB block is appended 800 times, so the test itself never holds the 50
            // MiB in memory.
            std::string chunk = RandomBytes(65536, 8);
            for (size_t done = 0; done < size && !code; done += chunk.size())
                if (a->appendData(chunk.data(), chunk.size()) != 0)
                    code = 4;
            if (!code && !m.commit(nullptr))
                code = 5;
        }
        // Leaves at once, so the child neither continues with the remaining tests nor flushes
        // output buffers copied from the parent.
        _exit(code);
    }
    int status = 0;
    rusage ru{};
    ASSERT_EQ(wait4(pid, &status, 0, &ru), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Base64 turns 3 bytes into 4 characters, and a line of 60 characters carries 2 more for CRLF.
    // 50 MiB becomes about 68.9 MiB, which makes the limit about 169.8 MiB.
    double message = size * 4.0 / 3 * 62 / 60;  // base64 with its line ends
    double limit = 2 * message + 32.0 * 1024 * 1024;
    // Linux reports ru_maxrss in KiB, hence the factor of 1024.
    EXPECT_LE(ru.ru_maxrss * 1024.0, limit) << "peak " << ru.ru_maxrss / 1024 << " MiB";
    EXPECT_EQ(FilesInTmp(), 0);
}
