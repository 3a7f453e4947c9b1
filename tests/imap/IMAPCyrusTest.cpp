// The folder type as a digit in the login user's ACL rights, against Cyrus,
// which keeps digits (Dovecot refuses them); Cyrus's namespaces and its
// "Completed" replies on the export's way of finding a folder.
#include <gtest/gtest.h>

#include <memory>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "tests/support/CyrusServer.h"

namespace {

using qbtest::CyrusServer;

class Cyrus : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_CYRUS();
        std::string why;
        ASSERT_TRUE(server.Start(&why)) << why;
    }
    std::unique_ptr<IMAP> Session() {
        auto s = std::make_unique<IMAP>();
        s->setAccountSettings("alice", "alicepw", "127.0.0.1",
                              static_cast<unsigned short>(server.Port()), "", 0, false, false,
                              false, false, "", "", "", "", true, 0);
        return s;
    }
    CyrusServer server;
};

TEST_F(Cyrus, FolderTypeDigitRoundTrip) {
    auto s = Session();
    ASSERT_EQ(s->open(""), 0) << s->getErrorText();
    char* const* prefixes = s->detectNamespaces(false);
    ASSERT_NE(prefixes[1], nullptr);
    EXPECT_STREQ(prefixes[0], "");
    EXPECT_STREQ(prefixes[1], "Other Users");
    EXPECT_STREQ(prefixes[2], "Shared Folders");
    ASSERT_EQ(s->listFolders(true, false), 0);

    IMAPFolder* cal = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "Calendar", "", 0, nullptr, false, &cal, false),
              0)
        << s->getErrorText();
    EXPECT_EQ(cal->setFolderType(2), 0) << s->getErrorText();
    EXPECT_EQ(cal->getFolderTypeValue(), 2);
    EXPECT_EQ(cal->getContainerClassValue(), "IPF.Appointment");
    EXPECT_EQ(cal->setFolderType(2), 0) << "already there: no SETACL";
    EXPECT_EQ(cal->setFolderType(0), 12);
    EXPECT_EQ(cal->setFolderType(7), 12);

    // A typed class on a server that keeps the digit: the digit and a marker.
    IMAPFolder* tasks = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "Tasks", "", 0, nullptr, false, &tasks, false),
              0);
    tasks->setContainerClass("IPF.Task", true);
    EXPECT_EQ(tasks->getFolderTypeValue(), 6);
    EXPECT_NE(tasks->getMarkerUid(), 0u);

    // A new session reads the classes: Calendar from its digit, with no search.
    auto t = Session();
    ASSERT_EQ(t->open(""), 0);
    ASSERT_EQ(t->listFolders(true, true), 0);
    IMAPFolder* cal2 = t->getRootFolder()->findChild("Calendar");
    ASSERT_NE(cal2, nullptr);
    EXPECT_EQ(cal2->getFolderTypeValue(), 2);
    EXPECT_EQ(cal2->getContainerClassValue(), "IPF.Appointment");
    EXPECT_EQ(cal2->getMarkerUid(), 0u);
    EXPECT_EQ(t->getRootFolder()->findChild("Tasks")->getContainerClassValue(), "IPF.Task");

    // The export's way to an existing folder on Cyrus: SUBSCRIBE and LSUB
    // answer "Completed", so no CREATE is sent and nothing is refused.
    t->resetFolderTree();
    IMAPFolder* found = nullptr;
    EXPECT_EQ(t->createFolder(t->getRootFolder(), "Calendar", "", 0, nullptr, false, &found, false),
              0)
        << t->getErrorText();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->getPath(), "Calendar");

    // ACL entries set, removed and listed.
    IMAPFolder* lr = nullptr;
    ASSERT_EQ(s->createFolder(s->getRootFolder(), "Other", "", 0, nullptr, false, &lr, false), 0);
    ASSERT_EQ(s->setACL("Other", "bob", "lr"), 0);
    EXPECT_EQ(s->deleteACL("Other", "bob"), 0);
    EXPECT_EQ(s->getACL(lr, "Other", nullptr), 0);
    ASSERT_NE(lr->getACLList(), nullptr);
}

}  // namespace
