// The session against the scripted server, for what no real server here
// shows: no NAMESPACE (the probe), a NAMESPACE reply with prefixes, no
// UIDPLUS (the append's UID routes), a BYE in the middle of a command, and
// batch copies.
#include <gtest/gtest.h>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/SessionList.h"
#include "tests/support/ScriptedImapServer.h"

namespace {

using qbtest::ImapScript;
using qbtest::ScriptedImapServer;

// Joins two pieces of a script in the order in which the conversation runs. The left side is taken
// by value, so chains can start from a temporary and the shared constants below stay unchanged.
ImapScript operator+(ImapScript a, const ImapScript& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Greeting and login on a server with the given capabilities.
ImapScript Login(const std::string& caps) {
    // The capabilities appear in the greeting and again in the login reply, so both give the
    // client the same picture. What is passed here decides which commands the rest of the script
    // must expect, such as NAMESPACE or the probe.
    return {"S: * OK [CAPABILITY IMAP4rev1 " + caps + "] ready", "C: $T LOGIN alice secret",
            "S: $T OK [CAPABILITY IMAP4rev1 " + caps + "] in"};
}
// The first open subscribes INBOX right after it has settled the namespace. A further open on the
// same session does not repeat it, so it appears once in each script.
const ImapScript kSubscribeInbox = {"C: $T Subscribe INBOX", "S: $T OK done"};
// This is what close() sends while the connection is still up. A script that ends in a lost
// connection leaves it out.
const ImapScript kLogout = {"C: $T LOGOUT", "S: * BYE bye", "S: $T OK done"};

class Scripted : public testing::Test {
  protected:
    // The last error text and code are globals that outlive a test, so they are reset here.
    // Otherwise a check could pass or fail on what an earlier test left behind.
    void SetUp() override {
        LastErrorText.clear();
        LastErrorCode = 0;
        // The toolkit's default is to wait for ever.
        mail_parameters(nullptr, SET_READTIMEOUT, reinterpret_cast<void*>(5L));
    }
    // The name and password must match the LOGIN line of the script. The port comes from the
    // running server, and the SMTP host stays empty because nothing is sent by mail.
    void Account(IMAP& s, ScriptedImapServer& server) {
        s.setAccountSettings("alice", "secret", "127.0.0.1",
                             static_cast<unsigned short>(server.Port()), "", 0, false, false, false,
                             false, "", "", "", "", true, 0);
    }
    // Call this last, after close(), because the closing LOGOUT is part of most scripts and would
    // otherwise still be outstanding. The report goes into the failure message.
    void Finish(ScriptedImapServer& server) { EXPECT_TRUE(server.Finish()) << server.Report(); }
};

TEST_F(Scripted, WithoutNamespaceTheProbeFindsThePersonalPrefix) {
    // The create at the top level is refused and the one below INBOX succeeds, so the personal
    // prefix is INBOX. The trial folder is deleted at once so that none stays in the user's
    // mailbox.
    ScriptedImapServer server(
        Login("") +
        ImapScript{"C: $T Create DetectPersonalNameSpace", "S: $T NO [NOPERM] Permission denied",
                   "C: $T Create INBOX.DetectPersonalNameSpace", "S: $T OK Completed",
                   "C: $T Delete INBOX.DetectPersonalNameSpace", "S: $T OK Completed"} +
        kSubscribeInbox + kLogout);
    IMAP s;
    Account(s, server);
    // With an empty mailbox name, open logs in and settles the namespace but selects nothing, so
    // the script has no SELECT.
    ASSERT_EQ(s.open(""), 0) << s.getErrorText() << server.Report();
    // The answer was already found during open: this call sends no further command. The array ends
    // with a null pointer.
    char* const* prefixes = s.detectNamespaces(false);
    EXPECT_STREQ(prefixes[0], "INBOX");
    EXPECT_EQ(prefixes[1], nullptr);
    s.close();
    Finish(server);
}

TEST_F(Scripted, NamespacePrefixesAndThePersonalFolder) {
    ScriptedImapServer server(
        Login("NAMESPACE") +
        ImapScript{"C: $T NAMESPACE",
                   "S: * NAMESPACE ((\"INBOX.\" \".\")) ((\"user.\" \".\")) ((\"shared.\" \".\"))",
                   "S: $T OK done"} +
        kSubscribeInbox +
        ImapScript{"C: $T LIST $*", "S: * LIST () \".\" INBOX", "S: * LIST () \".\" INBOX.Sent",
                   "S: * LIST () \".\" user.bob.Sent", "S: $T OK done", "C: $T LIST $*",
                   "S: * LIST (\\Noselect) \".\" shared.Team", "S: $T OK done"} +
        kLogout);
    IMAP s;
    Account(s, server);
    ASSERT_EQ(s.open(""), 0) << s.getErrorText() << server.Report();
    char* const* prefixes = s.detectNamespaces(false);
    // The order is personal, other users, shared. The trailing delimiter is cut off, so "INBOX."
    // becomes "INBOX".
    EXPECT_STREQ(prefixes[0], "INBOX");
    EXPECT_STREQ(prefixes[1], "user");
    EXPECT_STREQ(prefixes[2], "shared");
    // One call sends two LIST commands, and the shared folder arrives only with the second. Both
    // answers go into the same tree.
    ASSERT_EQ(s.listFolders(true, false), 0);
    IMAPFolder* root = s.getRootFolder();
    EXPECT_EQ(s.getPersonalFolder(), root->findChild("INBOX"));
    IMAPFolder* bobSent = root->findByPath("user.bob.Sent");
    ASSERT_NE(bobSent, nullptr);
    // Ownership follows from the prefix: user.bob.Sent lies below "user" and shared.Team below
    // "shared", and both get the same flag. INBOX.Sent lies below the personal prefix and gets
    // none.
    EXPECT_EQ(bobSent->getOwnFlags(), FOLDER_OWN_OTHERS);
    EXPECT_NE(root->findByPath("user.bob"), nullptr) << "missing ancestors are added";
    EXPECT_EQ(root->findByPath("shared.Team")->getOwnFlags(), FOLDER_OWN_OTHERS);
    EXPECT_EQ(root->findByPath("INBOX.Sent")->getOwnFlags(), 0);
    s.close();
    Finish(server);
}

// Ten messages is the starting count for the append test: its later EXISTS replies are measured
// against it to tell how many messages have arrived.
const ImapScript kSelectInbox = {"C: $T SELECT INBOX", "S: * 10 EXISTS", "S: * 0 RECENT",
                                 "S: * OK [UIDVALIDITY 5] ok", "S: $T OK [READ-WRITE] done"};

TEST_F(Scripted, AppendWithoutUidplusTakesOnlyCertainUids) {
    // Selected and grown by this one message: the new last message's UID.
    // Grown by two (another message arrived): only a search for its
    // Message-ID tells; without one there is no UID. Another mailbox
    // without a Message-ID: no UID either, and no second connection.
    ScriptedImapServer server(Login("") + kSelectInbox +
                              ImapScript{"C: $T Create DetectPersonalNameSpace", "S: $T OK done",
                                         "C: $T Delete DetectPersonalNameSpace", "S: $T OK done"} +
                              kSubscribeInbox +
                              ImapScript{"C: $T APPEND INBOX (\\SEEN) {20}",
                                         "S: + go",
                                         "L: Subject: x\r\n\r\nbody\r\n",
                                         "C: ",
                                         "S: * 11 EXISTS",
                                         "S: $T OK appended",
                                         "C: $T FETCH 11 UID",
                                         "S: * 11 FETCH (UID 4711)",
                                         "S: $T OK done",
                                         "C: $T APPEND INBOX () {36}",
                                         "S: + go",
                                         "L: Message-ID: <m1@example.test>\r\n\r\nx\r\n",
                                         "C: ",
                                         "S: * 13 EXISTS",
                                         "S: $T OK appended",
                                         "C: $T UID SEARCH HEADER Message-ID $*",
                                         "S: * SEARCH 4720",
                                         "S: $T OK done",
                                         "C: $T APPEND INBOX () {17}",
                                         "S: + go",
                                         "L: Subject: y\r\n\r\nz\r\n",
                                         "C: ",
                                         "S: * 15 EXISTS",
                                         "S: $T OK appended",
                                         "C: $T APPEND Archive () {17}",
                                         "S: + go",
                                         "L: Subject: y\r\n\r\nz\r\n",
                                         "C: ",
                                         "S: $T OK appended"} +
                              kLogout);
    IMAP s;
    Account(s, server);
    ASSERT_EQ(s.open("INBOX"), 0) << s.getErrorText() << server.Report();
    // The text has 17 characters and three bare line feeds. Each becomes CR LF, which makes the 20
    // announced in the script. The count goes from 10 to 11, so message 11 is the new one and its
    // UID is fetched.
    EXPECT_EQ(s.appendMessage("INBOX", "\\SEEN", nullptr, "Subject: x\n\nbody\n"), 4711u)
        << "sent with CR LF";
    // Only the last line feed lacks its CR, so 35 characters become 36; line ends that are already
    // CR LF are not doubled. The count goes from 11 to 13, so the UID comes from the search.
    EXPECT_EQ(s.appendMessage("INBOX", "", nullptr, "Message-ID: <m1@example.test>\r\n\r\nx\n"),
              4720u);
    // The count again grows by two, from 13 to 15, but there is no Message-ID to search for. The
    // result 0 means that the UID is unknown, not that the append failed.
    EXPECT_EQ(s.appendMessage("INBOX", "", nullptr, "Subject: y\r\n\r\nz\r\n"), 0u);
    // Archive is not the selected mailbox, so no EXISTS reply tells of its growth. The script
    // expects nothing between this append and the LOGOUT.
    EXPECT_EQ(s.appendMessage("Archive", "", nullptr, "Subject: y\r\n\r\nz\r\n"), 0u);
    s.close();
    Finish(server);
}

TEST_F(Scripted, ClosedNoticeKeepsTheSessionAndByeEndsIt) {
    ScriptedImapServer server(
        Login("NAMESPACE") + kSelectInbox +
        ImapScript{"C: $T NAMESPACE", "S: * NAMESPACE ((\"\" \"/\")) NIL NIL", "S: $T OK done"} +
        kSubscribeInbox +
        ImapScript{"C: $T NOOP", "S: $T OK done", "C: $T SELECT Other",
                   "S: * OK [CLOSED] Previous mailbox is now closed", "S: * 0 EXISTS",
                   "S: $T OK [READ-WRITE] done", "C: $T NOOP", "S: * BYE Server shutting down",
                   "HANGUP"});
    IMAP s;
    Account(s, server);
    ASSERT_EQ(s.open("INBOX"), 0) << s.getErrorText() << server.Report();
    // The second open reuses the connection: it tests it with a NOOP and then selects, without a
    // new login or namespace query.
    ASSERT_EQ(s.open("Other"), 0) << s.getErrorText() << server.Report();
    EXPECT_TRUE(s.isConnected()) << "an untagged [CLOSED] is no error";
    // The server answers this NOOP with BYE and hangs up without a tagged reply. The ping must
    // fail and the session must count as disconnected from then on.
    EXPECT_NE(s.ping(), 0);
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(LastErrorCode, 5);
    // A lost connection is reported as 5 without sending anything. The script is over by now, so
    // neither a LIST nor a LOGOUT from close() has a place in it.
    EXPECT_EQ(s.listFolders(true, false), 5);
    s.close();
    Finish(server);
}

TEST_F(Scripted, CopyMessagesGoesInBatchesOfAHundred) {
    // Builds one round of the copy. The client must list its UIDs one by one, while the server
    // answers in ranges: batch(101, 100, 1101) expects 101,102 and so on to 200 and replies with
    // 101:200 1101:1200.
    auto batch = [](unsigned first, unsigned count, unsigned dest) {
        std::string set;
        for (unsigned u = first; u < first + count; ++u)
            set += (set.empty() ? "" : ",") + std::to_string(u);
        return ImapScript{"C: $T UID COPY " + set + " Dest",
                          "S: $T OK [COPYUID 9 " + std::to_string(first) + ":" +
                              std::to_string(first + count - 1) + " " + std::to_string(dest) + ":" +
                              std::to_string(dest + count - 1) + "] done"};
    };
    ScriptedImapServer server(Login("UIDPLUS") + kSelectInbox +
                              ImapScript{"C: $T Create DetectPersonalNameSpace", "S: $T OK done",
                                         "C: $T Delete DetectPersonalNameSpace", "S: $T OK done"} +
                              kSubscribeInbox + batch(1, 100, 1001) + batch(101, 100, 1101) +
                              batch(201, 50, 1201) + kLogout);
    IMAP s;
    Account(s, server);
    ASSERT_EQ(s.open("INBOX"), 0) << s.getErrorText() << server.Report();
    std::vector<unsigned long> uids;
    // 250 UIDs make two full batches and a last one of 50.
    for (unsigned long u = 1; u <= 250; ++u)
        uids.push_back(u);
    // The array is input and output: each source UID is replaced by its destination UID at the
    // same index. Index 199 held 200, the last of the second batch, and now holds 1200.
    EXPECT_TRUE(s.copyMessages(uids.data(), uids.size(), "Dest", false)) << server.Report();
    EXPECT_EQ(uids[0], 1001u);
    EXPECT_EQ(uids[199], 1200u);
    EXPECT_EQ(uids[249], 1250u);
    // Zero entries are no UIDs and are left out. Nothing remains here, so the call returns false
    // and sends no COPY.
    unsigned long none[] = {0, 0};
    EXPECT_FALSE(s.copyMessages(none, 2, "Dest", false)) << "no UID to copy";
    s.close();
    Finish(server);
}

TEST_F(Scripted, CreateFolderChecksTheParentFirst) {
    ScriptedImapServer server(Login("ACL") +
                              ImapScript{"C: $T Create DetectPersonalNameSpace", "S: $T OK done",
                                         "C: $T Delete DetectPersonalNameSpace", "S: $T OK done"} +
                              kSubscribeInbox +
                              ImapScript{"C: $T LIST $*", "S: * LIST (\\Noinferiors) \"/\" Leaf",
                                         "S: * LIST () \"/\" Ro", "S: * LIST () \"/\" INBOX",
                                         "S: $T OK done", "C: $T MYRIGHTS Ro",
                                         "S: * MYRIGHTS Ro lr", "S: $T OK done"} +
                              kLogout);
    IMAP s;
    Account(s, server);
    ASSERT_EQ(s.open(""), 0) << s.getErrorText() << server.Report();
    ASSERT_EQ(s.listFolders(true, false), 0) << server.Report();
    IMAPFolder* root = s.getRootFolder();
    // The \Noinferiors attribute from the listing settles this alone: neither MYRIGHTS nor CREATE
    // is sent for Leaf.
    EXPECT_EQ(s.createFolder(root->findChild("Leaf"), "x", "", 0, nullptr, false, nullptr, false),
              8);
    IMAPFolder* ro = root->findChild("Ro");
    // The listing does not forbid children here, so the session asks for the rights. They turn out
    // to be only l and r, and the call stops with 7 before any CREATE.
    EXPECT_EQ(s.createFolder(ro, "x", "", 0, nullptr, false, nullptr, false), 7);
    EXPECT_FALSE(ro->canInsert()) << "rights lr lack insert";
    // A missing parent has its own code, 12, and is not taken to mean the top level.
    EXPECT_EQ(s.createFolder(nullptr, "x", "", 0, nullptr, false, nullptr, false), 12);
    s.close();
    // The same folder gave 7 above and gives 5 now, so the connection is checked ahead of the
    // rights.
    EXPECT_EQ(s.createFolder(ro, "x", "", 0, nullptr, false, nullptr, false), 5);
    Finish(server);
}

}  // namespace
