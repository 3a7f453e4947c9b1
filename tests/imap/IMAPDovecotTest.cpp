// The session against a real Dovecot (with the ACL plugin): login, listing,
// creating, appending, the folder-class markers, copying and rights. The
// folders' contents are checked with doveadm, beside the client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "imap/SessionList.h"
#include "message/IMAPMessage.h"
#include "message/MessageFlags.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

namespace {

using qbtest::DovecotOptions;
using qbtest::DovecotServer;

// Each test gets its own server, held through a pointer so that RestartWithoutUidplus can swap in
// one with other options. The tests act through Session and check the outcome through Messages and
// Fetch, which ask doveadm and so do not depend on what the client remembers.
class Dovecot : public testing::Test {
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests may use the server without
    // checking it.
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        DovecotOptions o;
        o.acl = true;
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        // Trust only the fixture's CA: STARTTLS is offered and taken.
        setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        // OpenSSL looks here instead of in its default directory, so the system's own CAs play no
        // part. Both variables belong to the process, not to the test, and are written anew by
        // each SetUp.
        setenv("SSL_CERT_DIR", qbtest::TempDir().c_str(), 1);
    }
    // A server that does not offer UIDPLUS (APPENDUID still comes).
    void RestartWithoutUidplus() {
        // The assignment below builds the new server before the old object is destroyed. Stopping
        // first keeps the two from running side by side.
        server->Stop();
        DovecotOptions o;
        o.acl = true;
        // UIDPLUS is the one left out on purpose. NAMESPACE, ACL and STARTTLS stay in the list, so
        // that login, listing and rights go the same way as in the other tests.
        o.capability =
            "IMAP4rev1 SASL-IR LITERAL+ ID ENABLE IDLE NAMESPACE ACL RIGHTS=texk STARTTLS "
            "AUTH=PLAIN AUTH=LOGIN";
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        // The path is asked of the new server object; SSL_CERT_DIR keeps the value from SetUp.
        setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
    }
    // The argument only selects the outcome to expect and does not alter the server:
    // RestartWithoutUidplus must have run before false is passed.
    void MarkerRun(bool uidplus);
    // The session comes back set up but not opened. The port is read at the time of the call, so a
    // session must be made after a restart, not before. Each one has its own folder tree, which
    // lets a test tell what the server keeps from what one session remembers.
    std::unique_ptr<IMAP> Session(const std::string& password = "secret") {
        auto s = std::make_unique<IMAP>();
        s->setAccountSettings("alice", password, "127.0.0.1",
                              static_cast<unsigned short>(server->Port()), "", 0, false, false,
                              false, false, "", "", "Alice", "alice@example.test", true, 0);
        return s;
    }
    // "uid flags" lines of a mailbox, as doveadm sees it.
    std::vector<std::string> Messages(const std::string& mailbox) {
        // doveadm prints the two fields on separate lines, so the UID is held until its flags line
        // arrives. "uid: 1" followed by "flags: \Seen" becomes "1 \Seen". A message without flags
        // gives "3 ", with the space kept; the size test avoids a substr past the end of a bare
        // "flags:".
        std::string out;
        server->Doveadm({"fetch", "-u", "alice", "uid flags", "mailbox", mailbox}, &out);
        std::vector<std::string> lines;
        std::istringstream in(out);
        std::string line, uid;
        while (std::getline(in, line)) {
            if (line.compare(0, 4, "uid:") == 0)
                uid = line.substr(5);
            else if (line.compare(0, 6, "flags:") == 0)
                lines.push_back(uid + " " + (line.size() > 7 ? line.substr(7) : ""));
        }
        return lines;
    }
    // Returns doveadm's raw output, field name included, so callers search in it instead of
    // comparing it whole.
    std::string Fetch(const std::string& mailbox, unsigned long uid, const char* field) {
        std::string out;
        server->Doveadm(
            {"fetch", "-u", "alice", field, "mailbox", mailbox, "uid", std::to_string(uid)}, &out);
        return out;
    }
    std::unique_ptr<DovecotServer> server;
};

TEST_F(Dovecot, OpenListAndCreate) {
    auto s = Session();
    // An empty name connects and logs in without selecting a mailbox, which is why the current
    // mailbox is still "" below.
    EXPECT_EQ(s->open(""), 0) << s->getErrorText();
    EXPECT_TRUE(s->isConnected());
    EXPECT_EQ(s->getCurrentMailbox(), "");
    EXPECT_EQ(s->getServerSpec(),
              "{127.0.0.1:" + std::to_string(server->Port()) + "/imap/user=\"alice\"}")
        << "no /notls: the toolkit takes STARTTLS";
    std::string subs;
    // The -s option restricts the list to subscribed mailboxes, so finding a name here proves the
    // subscription and not just that the folder exists.
    server->Doveadm({"mailbox", "list", "-s", "-u", "alice"}, &subs);
    EXPECT_NE(subs.find("INBOX"), std::string::npos) << "INBOX subscribed by the first open";

    ASSERT_EQ(s->listFolders(true, false), 0);
    EXPECT_TRUE(s->getListOK());
    IMAPFolder* root = s->getRootFolder();
    ASSERT_NE(root->findChild("INBOX"), nullptr);
    EXPECT_EQ(s->getPersonalFolder(), root) << "Dovecot's personal namespace is \"\"";

    IMAPFolder* work = nullptr;
    ASSERT_EQ(s->createFolder(root, "Work", "", 0, nullptr, false, &work, false), 0)
        << s->getErrorText();
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->getPath(), "Work");
    IMAPFolder* again = nullptr;
    EXPECT_EQ(s->createFolder(root, "Work", "", 0, nullptr, false, &again, false), 0);
    EXPECT_EQ(again, work) << "a folder in the tree is returned without CREATE";
    IMAPFolder* sub = nullptr;
    ASSERT_EQ(s->createFolder(work, "Sub", "", 0, nullptr, false, &sub, true), 0);
    EXPECT_EQ(sub->getPath(), "Work/Sub");

    std::string list, acl;
    server->Doveadm({"mailbox", "list", "-s", "-u", "alice"}, &list);
    EXPECT_NE(list.find("Work/Sub"), std::string::npos) << "created folders are subscribed";
    server->Doveadm({"acl", "get", "-u", "alice", "Work"}, &acl);
    // Nine letters turn into eleven of Dovecot's named rights, because the old c and d each cover
    // several of the newer ones, among them create, delete, expunge and write-deleted.
    EXPECT_NE(acl.find("admin create delete expunge insert lookup post read write write-deleted "
                       "write-seen"),
              std::string::npos)
        << "the login user is granted lrswipcda: " << acl;

    // A second session does not know the folder: Dovecot's CREATE refusal
    // is classified by its response code.
    auto other = Session();
    ASSERT_EQ(other->open(""), 0);
    ASSERT_EQ(other->listFolders(true, false), 0);
    // Listing has just put Work into this session's tree, and createFolder would return it from
    // there. Emptying the tree forces the request out to the server.
    other->resetFolderTree();
    EXPECT_EQ(
        other->createFolder(other->getRootFolder(), "Work", "", 0, nullptr, false, nullptr, false),
        9)
        << other->getErrorText();
    EXPECT_NE(other->getErrorText().find("[ALREADYEXISTS]"), std::string::npos);

    // Re-opening the open mailbox only pings.
    EXPECT_EQ(s->open("INBOX"), 0);
    EXPECT_EQ(s->open("INBOX"), 0);
    EXPECT_EQ(s->close(), 0);
    EXPECT_FALSE(s->isConnected());
}

TEST_F(Dovecot, RefusedLoginsAndHosts) {
    auto s = Session("wrong");
    // This text belongs to neither the session nor the fixture, so something from an earlier test
    // could still be in it.
    LastErrorText.clear();
    // The codes tell the stages of open apart: 14 for a refused login, 15 for a mailbox that
    // cannot be selected after a good login, 4 for a bad host name or a failed connection.
    EXPECT_EQ(s->open("INBOX"), 14);
    EXPECT_FALSE(s->isConnected());
    EXPECT_EQ(s->getStream(), nullptr);
    EXPECT_NE(s->getErrorText().find("\r\n"), std::string::npos)
        << "every error text of the open: " << s->getErrorText();
    EXPECT_EQ(s->getErrorText().find("wrong"), std::string::npos) << "no password in a text";

    // A mailbox Dovecot will not select.
    auto t = Session();
    EXPECT_EQ(t->open("NoSuchBox"), 15);
    EXPECT_FALSE(t->isConnected());

    // The host is placed inside "{host:port/imap/user=...}", where a slash would start a switch
    // and a closing brace would end the server part early. The remaining names are malformed in
    // themselves: a space, nothing at all, a leading dash, an unclosed bracket.
    for (const char* host : {"127.0.0.1/novalidate-cert", "x}INBOX", "a b", "", "-x", "[::1"}) {
        IMAP bad;
        bad.setAccountSettings("alice", "secret", host, static_cast<unsigned short>(server->Port()),
                               "", 0, false, false, false, false, "", "", "", "", true, 0);
        EXPECT_EQ(bad.open(""), 4) << host;
        EXPECT_NE(bad.getErrorText().find("Invalid IMAP server host name"), std::string::npos);
        EXPECT_EQ(bad.getServerSpec(), "") << "no mailbox name is built from it";
    }
    // A valid host with no listener on the port gives the same 4 as an invalid name, so the loop
    // above also checks the text to tell them apart.
    IMAP closed;
    closed.setAccountSettings("alice", "secret", "127.0.0.1",
                              static_cast<unsigned short>(qbtest::FreeLoopbackPort()), "", 0, false,
                              false, false, false, "", "", "", "", true, 0);
    EXPECT_EQ(closed.open(""), 4);
}

TEST_F(Dovecot, AppendCopyAndRights) {
    auto s = Session();
    ASSERT_EQ(s->open(""), 0);
    ASSERT_EQ(s->listFolders(true, false), 0);
    IMAPFolder* box = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "Box", "", 0, nullptr, false, &box, false), 0);
    IMAPFolder* dest = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "Dest", "", 0, nullptr, false, &dest, false), 0);

    // Bare line feeds on purpose; the fetch below shows what was stored.
    const char* text = "From: a@example.test\nSubject: lf\n\nline one\nline two\n";
    unsigned long uid =
        s->appendMessage("Box", "\\Seen \\Flagged", "02-Feb-2021 11:12:13 +0100", text);
    EXPECT_EQ(uid, 1u) << "from APPENDUID";
    ASSERT_EQ(box->select(), 0);
    char* whole = s->fetchMessage(uid);
    ASSERT_NE(whole, nullptr);
    EXPECT_NE(std::string(whole).find("Subject: lf\r\n\r\nline one\r\nline two\r\n"),
              std::string::npos)
        << "sent with CR LF: " << whole;
    EXPECT_EQ(Messages("Box").at(0).find("1 \\Flagged \\Seen"), 0u);
    // Only the day is compared. The time is 10:12:13 in UTC, far enough from midnight that the day
    // stays the same in nearly every local time zone doveadm might print in.
    EXPECT_NE(Fetch("Box", uid, "date.received").find("2021-02-02"), std::string::npos);

    unsigned long second = s->appendMessage("Box", "", nullptr, "Subject: two\r\n\r\nx\r\n");
    EXPECT_EQ(second, 2u);
    unsigned long copied = 0;
    // The copy calls name just a UID and a destination; the source is whichever mailbox is
    // selected, so Box has to be selected first.
    ASSERT_EQ(box->select(), 0);
    EXPECT_TRUE(s->copy_message(uid, "Dest", false, &copied));
    EXPECT_EQ(copied, 1u) << "from COPYUID";
    // The array is both input and output. Dest already holds UID 1 from the single copy, so these
    // two arrive as 2 and 3 and overwrite the source UIDs. A caller that still needs the sources
    // must keep its own copy.
    unsigned long uids[] = {1, 2};
    EXPECT_TRUE(s->copyMessages(uids, 2, "Dest", false));
    EXPECT_EQ(uids[0], 2u) << "the destination UIDs replace the sources";
    EXPECT_EQ(uids[1], 3u);
    // getUid takes a message's position, counted from 1. Box holds two messages, so 0 and 3 are
    // out of range and give 0xFFFFFFFF, while position 2 gives UID 2.
    EXPECT_EQ(s->getUid(0), 0xFFFFFFFFu);
    EXPECT_EQ(s->getUid(2), 2u);
    EXPECT_EQ(s->getUid(3), 0xFFFFFFFFu);

    EXPECT_EQ(box->getRights() & FOLDER_PERM_ADMIN, FOLDER_PERM_ADMIN);
    EXPECT_TRUE(box->canInsert());
    EXPECT_EQ(s->setACL("Box", "bob", "lr"), 0);
    FolderACL* acl = box->getACL();
    bool bob = false;
    for (FolderACL* a = acl; a; a = a->next)
        bob = bob || (std::string(a->identifier) == "bob" && std::string(a->rights) == "lr");
    EXPECT_TRUE(bob);
    // Dovecot refuses digits: the type stays unset, the class is still kept.
    EXPECT_EQ(box->setFolderType(2), 1);
    // A nonzero result from setFolderType therefore does not mean that nothing changed: the class
    // derived from type 2 is set although the digit was refused. On Cyrus the same call returns 0
    // and the type reads back as 2.
    EXPECT_EQ(box->getFolderTypeValue(), 0);
    EXPECT_EQ(box->getContainerClassValue(), "IPF.Appointment");
}

// The user's own \Deleted message survives every marker operation; markers
// are written once, replaced by their UID, and found again by a new session.
void Dovecot::MarkerRun(bool uidplus) {
    auto s = Session();
    ASSERT_EQ(s->open(""), 0);
    ASSERT_EQ(s->listFolders(true, false), 0);
    IMAPFolder* root = s->getRootFolder();
    IMAPFolder* tasks = nullptr;
    ASSERT_EQ(s->createFolder(root, "Tasks", "", 0, nullptr, false, &tasks, false), 0);
    // This message is the bait: a plain EXPUNGE at any later step would remove it along with an
    // old marker.
    unsigned long mine = s->appendMessage("Tasks", "\\Deleted", nullptr,
                                          "Subject: mine\r\nMessage-ID: <m1@x>\r\n\r\nkeep\r\n");
    ASSERT_NE(mine, 0u);

    tasks->setContainerClass("IPF.Task", true);
    unsigned long marker = tasks->getMarkerUid();
    ASSERT_NE(marker, 0u) << s->getErrorText();
    std::string header = Fetch("Tasks", marker, "hdr");
    EXPECT_NE(header.find("X-Telvane-Folder-Class: IPF.Task"), std::string::npos) << header;
    EXPECT_NE(header.find("X-PR-CONTAINER-CLASS: IPF.Task"), std::string::npos);
    // The marker was appended last and so has the highest UID. It is stored as \Seen, so it does
    // not count as unread mail.
    EXPECT_EQ(Messages("Tasks").back(), std::to_string(marker) + " \\Seen");

    // Again in the same session: the old marker goes, a new one comes. With
    // UIDPLUS by UID EXPUNGE; without, it can only be flagged, since the
    // user's message carries \Deleted too.
    EXPECT_EQ(s->setFolderContainerClass(tasks), 0);
    EXPECT_NE(tasks->getMarkerUid(), marker);
    auto msgs = Messages("Tasks");
    // With UIDPLUS the user's message and the new marker remain. Without it the old marker stays
    // as well, flagged \Deleted, which makes three.
    size_t count = uidplus ? 2 : 3;
    ASSERT_EQ(msgs.size(), count);
    EXPECT_EQ(msgs[0], std::to_string(mine) + " \\Deleted") << "the user's message is there";
    if (!uidplus) {
        EXPECT_EQ(msgs[1], std::to_string(marker) + " \\Deleted \\Seen");
    }

    // A new session finds one live marker and writes nothing.
    auto t = Session();
    ASSERT_EQ(t->open(""), 0);
    ASSERT_EQ(t->listFolders(true, false), 0);
    IMAPFolder* tasks2 = t->getRootFolder()->findChild("Tasks");
    ASSERT_NE(tasks2, nullptr);
    tasks2->setContainerClass("IPF.Task", true);
    // In the run without UIDPLUS two markers are stored, but the one flagged \Deleted must not
    // count. If it did, the folder would seem to hold two and they would be removed, as in
    // TwoMarkersAreBothRemoved.
    EXPECT_EQ(Messages("Tasks").size(), count);
    // Zero although a marker exists: this session found it but did not write it.
    EXPECT_EQ(tasks2->getMarkerUid(), 0u);

    // IPF.Note writes none; the INBOX never gets one.
    IMAPFolder* notes = nullptr;
    ASSERT_EQ(
        t->createFolder(t->getRootFolder(), "Notes", "IPF.Note", 0, nullptr, false, &notes, false),
        0);
    EXPECT_TRUE(Messages("Notes").empty());
    IMAPFolder* inbox = t->getRootFolder()->findChild("INBOX");
    inbox->setContainerClass("IPF.Contact", true);
    EXPECT_TRUE(Messages("INBOX").empty());

    // Reading the classes back: the marker tells Tasks' class.
    auto u = Session();
    ASSERT_EQ(u->open(""), 0);
    // The second argument asks for the classes to be read from the server; the other listings in
    // these tests pass false because they set the class themselves.
    ASSERT_EQ(u->listFolders(true, true), 0);
    EXPECT_EQ(u->getRootFolder()->findChild("Tasks")->getContainerClassValue(), "IPF.Task");
    // With no marker written for IPF.Note, a later session has nothing to read and reports an
    // empty class.
    EXPECT_EQ(u->getRootFolder()->findChild("Notes")->getContainerClassValue(), "");
    EXPECT_EQ(Messages("Tasks")[0], std::to_string(mine) + " \\Deleted");
}

TEST_F(Dovecot, MarkersNeverTakeTheUsersMail) {
    MarkerRun(true);
}

TEST_F(Dovecot, MarkersNeverTakeTheUsersMailWithoutUidplus) {
    // Must come before MarkerRun, whose sessions take their port from the current server.
    RestartWithoutUidplus();
    MarkerRun(false);
}

TEST_F(Dovecot, TwoMarkersAreBothRemoved) {
    auto s = Session();
    ASSERT_EQ(s->open(""), 0);
    ASSERT_EQ(s->listFolders(true, false), 0);
    IMAPFolder* cal = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "Cal", "", 0, nullptr, false, &cal, false), 0);
    char date[] = "26-Dec-2026 10:00:00 +0000";
    // Appending the same marker text twice by hand produces a state that setContainerClass does
    // not create by itself when called once.
    std::string marker = MarkerText("IPF.Journal", "Sat, 26 Dec 2026 10:00:00 +0000");
    ASSERT_NE(s->appendMessage("Cal", "\\SEEN", date, marker.c_str()), 0u);
    ASSERT_NE(s->appendMessage("Cal", "\\SEEN", date, marker.c_str()), 0u);
    ASSERT_NE(s->appendMessage("Cal", "", nullptr, "Subject: user\r\n\r\nmail\r\n"), 0u);
    cal->setContainerClass("IPF.Journal", true);
    auto msgs = Messages("Cal");
    ASSERT_EQ(msgs.size(), 1u) << "both markers gone, none written in this call";
    // UIDs 1 and 2 were the markers, so 3 is the user's mail; the trailing space is how Messages
    // shows an empty flag list.
    EXPECT_EQ(msgs[0], "3 ");
}

// Listing a folder's messages, their flags and follow-up headers, and
// deleting one stored message: only that one goes, and never while the
// user's own \Deleted mail would go with it.
TEST_F(Dovecot, ListedMessagesFlagsAndDeletion) {
    auto s = Session();
    ASSERT_EQ(s->open(""), 0);
    ASSERT_EQ(s->listFolders(true, false), 0);
    IMAPFolder* f = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "List", "", 0, nullptr, false, &f, false), 0);
    unsigned long one = s->appendMessage("List", "", nullptr, "Subject: one\r\n\r\n1\r\n");
    unsigned long two = s->appendMessage(
        "List", "", nullptr,
        "Subject: two\r\nX-Message-Flag: Follow up\r\nX-Message-Followup-Color: Blue\r\n\r\n2\r\n");
    ASSERT_EQ(f->select(), 0);
    List* list = f->loadMessages(1, 2, true);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 2);
    IMAPMessage* first = f->findMessage(one);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getSubject(), "one");

    // Starting at -1, a value no check expects, makes a call that leaves them untouched fail.
    int state = -1, colour = -1;
    f->getFollowUpFlag(two, &state, &colour);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(colour, 5);
    f->getFollowUpFlag(one, &state, &colour);
    EXPECT_EQ(state, 0);

    EXPECT_TRUE(f->setFlagged(two, true));
    EXPECT_TRUE(f->setForwarded(two, true));
    // Flags are loaded again from the server before they are read, so the checks below cover what
    // was stored.
    EXPECT_EQ(f->loadFlags(), 0);
    MessageFlags flags = {0, 0};
    f->getMessageFlags(two, &flags, true);
    EXPECT_EQ(flags.uid, two);
    EXPECT_TRUE(flags.flags & MSGFLAG_FLAGGED);
    EXPECT_TRUE(flags.flags & MSGFLAG_FORWARDED);
    EXPECT_TRUE(f->hasMessage(one));

    EXPECT_TRUE(f->deleteMessage(first));
    EXPECT_EQ(f->findMessage(one), nullptr) << "taken out of the list, not destroyed";
    // After a successful deleteMessage the object belongs to the caller, who must free it; the
    // list no longer refers to it.
    delete first;
    auto msgs = Messages("List");
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].find(std::to_string(two) + " "), 0u);

    // From here on a plain EXPUNGE would also take this message, so the second deletion has to
    // name its UID.
    unsigned long mine =
        s->appendMessage("List", "\\Deleted", nullptr, "Subject: mine\r\n\r\n3\r\n");
    ASSERT_NE(mine, 0u);
    ASSERT_EQ(s->open("List"), 0);
    f->loadMessages("1:*", 1);
    // Looked up after the reload, so that the pointer comes from the list as it is now.
    IMAPMessage* second = f->findMessage(two);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(f->deleteMessage(second));
    delete second;
    msgs = Messages("List");
    ASSERT_EQ(msgs.size(), 1u) << "UID EXPUNGE removes that one message alone";
    EXPECT_EQ(msgs[0], std::to_string(mine) + " \\Deleted");
    // Null is refused with false instead of being dereferenced.
    EXPECT_EQ(f->deleteMessage(nullptr), false);
}

}  // namespace
