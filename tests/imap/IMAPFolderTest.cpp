// The folder tree as LIST, LSUB and STATUS replies build it, the path rules
// of the two delimiters, and the form of the folder-class marker.
#include <gtest/gtest.h>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail.h"
#include "tests/support/CodecOracle.h"

namespace {

// Replies go straight into the session's callbacks with a null stream, so no connection is needed.
// Each test starts from an empty tree, because gtest builds a new fixture, and with it a new
// session, per test.
class FolderTree : public testing::Test {
  protected:
    IMAP session;
    IMAPFolder* root() { return session.getRootFolder(); }
    // Puts the server part in front of the path, since a name without a brace is dropped before it
    // reaches the tree. The temporary string lives until the call returns, so the callback gets a
    // valid pointer.
    void List(const char* path, int delimiter, long attributes = 0) {
        session.onListReply(nullptr, delimiter, (std::string("{h:143/imap}") + path).c_str(),
                            attributes);
    }
    // Counts from 0 in list order and gives null when the list is shorter than that. The cast
    // holds as long as a folder's child list contains folders only.
    IMAPFolder* Child(IMAPFolder* f, int i) {
        ListItem* item = f->getChildren()->GetHead();
        while (item && i--)
            item = item->GetNext();
        return static_cast<IMAPFolder*>(item);
    }
};

TEST_F(FolderTree, RepliesBuildTheTreeWithMissingAncestors) {
    List("INBOX", '.');
    List("INBOX.Sent", '.');
    List("INBOX.Drafts", '.');
    // Sent and Drafts hang below INBOX, so three replies leave a single folder at the top.
    ASSERT_EQ(root()->getChildren()->GetCount(), 1);
    IMAPFolder* inbox = Child(root(), 0);
    EXPECT_EQ(inbox->GetName(), "INBOX");
    ASSERT_EQ(inbox->getChildren()->GetCount(), 2);
    EXPECT_EQ(Child(inbox, 0)->GetName(), "Sent");
    EXPECT_EQ(Child(inbox, 0)->getPath(), "INBOX.Sent");
    EXPECT_EQ(Child(inbox, 1)->getPath(), "INBOX.Drafts");
    EXPECT_EQ(Child(inbox, 0)->getParent(), inbox);
    EXPECT_EQ(session.getDelimiter(), '.');

    // Neither a nor a.b has had a reply of its own. Both are made on the way to c and carry
    // LATT_HASCHILDREN as their only attribute.
    List("a.b.c", '.');
    IMAPFolder* a = root()->findByPath("a");
    ASSERT_NE(a, nullptr);
    // The lookup ignores case: "A.B" finds the folder stored as a.b.
    IMAPFolder* ab = root()->findByPath("A.B");
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(a->getAttributes(), LATT_HASCHILDREN);
    EXPECT_EQ(ab->getAttributes(), LATT_HASCHILDREN);
    EXPECT_EQ(ab->getParent(), a);
    EXPECT_EQ(Child(ab, 0)->GetName(), "c");

    // findChild looks at direct children only, while findByPath walks down the levels. That is why
    // "Sent" is not found from the root although "inbox.sent" is.
    EXPECT_EQ(root()->findChild("inbox"), inbox);
    EXPECT_EQ(root()->findByPath("inbox.sent"), Child(inbox, 0));
    EXPECT_EQ(root()->findChild("Sent"), nullptr);

    // A second reply for a known folder adds nothing and marks it listed.
    root()->clearListedMarks();
    EXPECT_FALSE(inbox->isListed());
    List("INBOX.Sent", '.');
    // The reply named only INBOX.Sent, yet INBOX is marked as well: a listed folder marks its
    // ancestors, or a parent in use would count as gone.
    EXPECT_TRUE(inbox->isListed());
    EXPECT_EQ(inbox->getChildren()->GetCount(), 2);
    root()->setListed(true);  // as a listing leaves it
    // The search passes the root, INBOX and Sent, which are marked, and stops at Drafts. A search
    // level by level would come to a first, which has had no reply since the marks were cleared.
    EXPECT_EQ(root()->findUnlisted(), Child(inbox, 1)) << "Drafts, depth first";
}

TEST_F(FolderTree, SlashServersKeepInboxChildrenApart) {
    // The server's delimiter is a slash and INBOX may have no inferiors, yet INBOX.Sent must still
    // end up below INBOX. The dot is therefore INBOX's own child delimiter, while Work/2024 splits
    // at the slash.
    List("INBOX", '/', LATT_NOINFERIORS);
    List("INBOX.Sent", '/');
    List("Work/2024", '/');
    IMAPFolder* inbox = root()->findChild("INBOX");
    ASSERT_NE(inbox, nullptr);
    EXPECT_EQ(inbox->getChildDelimiter(), '.');
    ASSERT_EQ(inbox->getChildren()->GetCount(), 1);
    EXPECT_EQ(Child(inbox, 0)->GetName(), "Sent");
    EXPECT_EQ(root()->findByPath("Work/2024")->getParent(), root()->findByPath("Work"));
}

TEST_F(FolderTree, NamesWithoutBraceAreIgnoredAndStatusAddsFolders) {
    session.onListReply(nullptr, '.', "INBOX", 0);
    EXPECT_EQ(root()->getChildren()->GetCount(), 0);

    MAILSTATUS st = {};
    // The flags say which counts are valid. Only the message count and the next UID are flagged,
    // so the unseen count stays at 0.
    st.flags = SA_MESSAGES | SA_UIDNEXT;
    st.messages = 12;
    st.unseen = 3;  // not flagged: not copied
    st.uidnext = 40;
    session.onStatus("{h:143/imap}INBOX.Archive", &st);
    IMAPFolder* archive = root()->findChild("INBOX.Archive");
    ASSERT_NE(archive, nullptr) << "a STATUS path lands below the root, whole";
    EXPECT_EQ(archive->getMessageCountValue(), 12u);
    EXPECT_EQ(archive->getUnseenCountValue(), 0u);
    EXPECT_EQ(archive->getNextUid(), 40u);

    // A rights reply adds a folder that is not yet known. The letters l, r and s each give one
    // bit; the digit 4 gives none and does not set the folder type either.
    session.onMyRights(nullptr, "Shared", "lrs4");
    IMAPFolder* shared = root()->findChild("Shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->getRightsBits(), FOLDER_PERM_LOOKUP | FOLDER_PERM_READ | FOLDER_PERM_SEEN);
    EXPECT_EQ(shared->getFolderTypeValue(), 0) << "folder class in ACL is off";
}

TEST_F(FolderTree, AclListIsKeptInReverse) {
    List("Team", '/');
    char id1[] = "alice", r1[] = "lrswipcda", id2[] = "bob", r2[] = "lr2";
    // The entries are built back to front because the first one points at the second. As handed
    // over, the order is alice, then bob.
    ACLLIST second = {id2, r2, nullptr};
    ACLLIST first = {id1, r1, &second};
    session.onACL("Team", &first);
    FolderACL* acl = root()->findChild("Team")->getACLList();
    ASSERT_NE(acl, nullptr);
    EXPECT_STREQ(acl->identifier, "bob");
    EXPECT_STREQ(acl->next->rights, "lrswipcda");
    EXPECT_EQ(acl->next->next, nullptr);
    // Unlike a rights reply, an ACL for an unknown path adds no folder.
    session.onACL("Unknown", &first);  // ignored
    EXPECT_EQ(root()->findChild("Unknown"), nullptr);
}

TEST(ParentPath, Rules) {
    // INBOX children split at the dot even when the delimiter is a slash. Other paths are cut at
    // the last delimiter, so a/b/c gives a/b, and a path without one, or a delimiter of 0, gives
    // an empty parent.
    EXPECT_EQ(ParentPath("INBOX.Sent", '/'), "INBOX");
    EXPECT_EQ(ParentPath("a/b/c", '/'), "a/b");
    EXPECT_EQ(ParentPath("Work", '/'), "");
    EXPECT_EQ(ParentPath("INBOX.Sent", '.'), "INBOX");
    EXPECT_EQ(ParentPath("Work", 0), "");
}

TEST(Marker, FormAndUtf8Labelling) {
    std::string text = MarkerText("IPF.Task", "Sat, 26 Dec 2026 10:00:00 +0000");
    EXPECT_EQ(text.find("From: \"Telvane Arcwell Connector 3.1\" <"), 0u) << text;
    EXPECT_NE(text.find("\r\nDate: Sat, 26 Dec 2026 10:00:00 +0000\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nSubject: Hidden synchronization message\r\n"), std::string::npos);
    // The class stands under two header names. The empty line after them ends the header, and the
    // body closes with an empty line of its own.
    EXPECT_NE(text.find("\r\nX-Telvane-Folder-Class: IPF.Task\r\nX-PR-CONTAINER-CLASS: IPF.Task"
                        "\r\n\r\nThis message contains data necessary to synchronize this folder "
                        "with Outlook.\r\nPlease do not delete.\r\n\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("MIME-Version"), std::string::npos) << "plain ASCII needs no label";
    // Mail lines end in CR LF, so a bare LF anywhere in the text fails here, also in lines the
    // checks above do not spell out.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r');
        }
    }
}

TEST(Marker, TranslationsOutsideAsciiAreLabelledUtf8) {
    // A German subject with umlauts, in UTF-8.
    std::string subject =
        "Versteckte Synchronisationsnachricht f\xc3\xbcr \xc3\x96"
        "ffentliches";
    std::string text = MarkerText("IPF.Contact", "Sat, 26 Dec 2026 10:00:00 +0000", subject,
                                  "Bitte nicht l\xc3\xb6schen.");
    EXPECT_NE(text.find("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"),
              std::string::npos)
        << text;
    size_t at = text.find("Subject: =?utf-8?B?");
    ASSERT_NE(at, std::string::npos) << text;
    std::string header = text.substr(0, text.find("\r\n\r\n"));
    // The loop variable is unsigned so that a byte such as 0xc3 compares as 195. As a signed char
    // it would be negative and pass.
    for (unsigned char c : header)
        EXPECT_LT(c, 0x80) << "the header is ASCII: " << header;
    // An encoded word may be at most 75 characters long, so this subject needs more than one. The
    // line break and space between two of them vanish on decoding.
    EXPECT_NE(header.find("?=\r\n =?utf-8?B?"), std::string::npos) << "folded words: " << header;
    EXPECT_NE(text.find("\r\n\r\nBitte nicht l\xc3\xb6schen.\r\n\r\n"), std::string::npos);
    EXPECT_NE(header.find("X-PR-CONTAINER-CLASS: IPF.Contact"), std::string::npos);

    // Python's email package reads the subject back as it was.
    std::string decoded = qbtest::RunPython(
        "import email, email.policy, sys\n"
        "m = email.message_from_bytes(bytes.fromhex('" +
        qbtest::ToHex(text) +
        "'), policy=email.policy.default)\n"
        "sys.stdout.write(str(m['subject']).encode('utf-8').hex())\n");
    // The text goes to Python and back as hex, so neither quoting nor the console's encoding can
    // change a byte of it.
    EXPECT_EQ(qbtest::FromHex(decoded), subject);
}

}  // namespace
