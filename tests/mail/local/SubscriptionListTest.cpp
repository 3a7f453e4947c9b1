// The local subscription list "MAILBOX.LST": subscribing, unsubscribing,
// reading, and the files it may find (missing, empty, without a final line
// end, a temporary file left behind).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mail/local/dummy.h"
#include "mail/access/mail_stream.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;
namespace fs = std::filesystem;

namespace {

// Drives the sm_ functions over a MAILBOX.LST in a temporary home directory and compares the bytes
// of that file with what the calls report. SetUp must set the home directory first, because the
// functions find the list through it and take no path. Tests either let sm_subscribe build the
// list or write it by hand to get forms the functions do not produce themselves. Unsubscribing
// goes through MAILBOX.TMP beside the list, so several tests also check that file.
class Subscriptions : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        home = qbtest::TempDir();
        mail_parameters(nullptr, SET_HOMEDIR, const_cast<char*>(home.c_str()));
        list = home + "/MAILBOX.LST";
        temp = home + "/MAILBOX.TMP";
    }
    // A null handle makes sm_read start the list, and the same handle must be passed until it
    // returns null. By then the handle has to be null again, so a further call would start over.
    std::vector<std::string> ReadAll() {
        std::vector<std::string> names;
        void* sdb = nullptr;
        while (char* s = sm_read(&sdb))
            names.push_back(s);
        EXPECT_EQ(nullptr, sdb) << "the end closes the list";
        return names;
    }
    std::string home, list, temp;
};

TEST_F(Subscriptions, SubscribeAppendsInOrder) {
    EXPECT_TRUE(sm_subscribe("Work\\Projects"));
    EXPECT_TRUE(sm_subscribe("inbox"));
    EXPECT_TRUE(sm_subscribe("{srv}Shared"));
    // "inbox" is stored as "INBOX", while the case of other names and a server in braces are kept
    // as given.
    EXPECT_EQ("Work\\Projects\nINBOX\n{srv}Shared\n", qbtest::ReadFile(list));
    EXPECT_EQ(std::vector<std::string>({"Work\\Projects", "INBOX", "{srv}Shared"}), ReadAll());
}

TEST_F(Subscriptions, SubscribingTwiceFails) {
    ASSERT_TRUE(sm_subscribe("inbox"));
    EXPECT_FALSE(sm_subscribe("Inbox"));
    EXPECT_TRUE(Logged("Already subscribed to mailbox INBOX", MM_ERROR));
    ASSERT_TRUE(sm_subscribe("Box"));
    EXPECT_TRUE(sm_subscribe("box")) << "other names compare exactly";
    EXPECT_EQ("INBOX\nBox\nbox\n", qbtest::ReadFile(list));
}

TEST_F(Subscriptions, NamesThatWouldBreakTheListAreRefused) {
    // A line end inside a name would turn one entry into two, and an empty name would leave a line
    // that the reader skips.
    for (const char* name : {"a\nb", "a\rb", ""}) {
        // The log is emptied for each name, since the message is the same for all three.
        Record().logs.clear();
        EXPECT_FALSE(sm_subscribe(name));
        EXPECT_TRUE(Logged("Can't subscribe to mailbox with such a name", MM_ERROR));
    }
    EXPECT_FALSE(fs::exists(list));
}

TEST_F(Subscriptions, AListWithoutAFinalLineEnd) {
    qbtest::WriteFile(list, "one\ntwo");
    EXPECT_EQ(std::vector<std::string>({"one", "two"}), ReadAll());
    EXPECT_FALSE(sm_subscribe("two"));
    // Appending straight after "two" would give "twothree", so the missing line end has to be
    // written first.
    EXPECT_TRUE(sm_subscribe("three"));
    EXPECT_EQ("one\ntwo\nthree\n", qbtest::ReadFile(list)) << "the last name stays whole";
    qbtest::WriteFile(list, "one\ntwo");
    EXPECT_TRUE(sm_unsubscribe("one"));
    EXPECT_EQ("two\n", qbtest::ReadFile(list));
}

TEST_F(Subscriptions, MissingAndEmptyLists) {
    EXPECT_TRUE(ReadAll().empty());
    // A missing list and an empty one both hold no names, but unsubscribing gives a different
    // message for each.
    EXPECT_FALSE(sm_unsubscribe("x"));
    EXPECT_TRUE(Logged("No subscriptions", MM_ERROR));
    qbtest::WriteFile(list, "");
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_FALSE(sm_unsubscribe("x"));
    EXPECT_TRUE(Logged("Not subscribed to mailbox x", MM_ERROR));
    EXPECT_TRUE(sm_subscribe("x"));
    EXPECT_EQ("x\n", qbtest::ReadFile(list));
}

TEST_F(Subscriptions, ReadingSkipsWhatNamesNothing) {
    // Ten characters more than MAILTMPLEN, so the name cannot fit a buffer of that size. It has to
    // be dropped whole, not cut short or returned in pieces.
    std::string overlong(MAILTMPLEN + 10, 'L');
    qbtest::WriteFile(list, "a\r\n\n" + overlong + "\nb\n\n");
    EXPECT_EQ(std::vector<std::string>({"a", "b"}), ReadAll())
        << "CR LF lines read too; empty and overlong lines name nothing";
    // A reader may stop early and start again.
    void* sdb = nullptr;
    EXPECT_STREQ("a", sm_read(&sdb));
    // A second handle starts at the first name while the other is still in the middle, so the
    // position belongs to the handle.
    void* again = nullptr;
    EXPECT_STREQ("a", sm_read(&again));
    // Both readers run to the end, because that is what closes the list.
    while (sm_read(&sdb)) {
    }
    while (sm_read(&again)) {
    }
}

TEST_F(Subscriptions, UnsubscribeRewritesTheListWhole) {
    qbtest::WriteFile(list, "one\nINBOX\ntwo\n");
    struct stat before;
    ASSERT_EQ(0, stat(list.c_str(), &before));
    EXPECT_TRUE(sm_unsubscribe("inbox"));
    EXPECT_EQ("one\ntwo\n", qbtest::ReadFile(list));
    EXPECT_FALSE(fs::exists(temp));
    struct stat after;
    ASSERT_EQ(0, stat(list.c_str(), &after));
    // The new list is written to the temporary file and renamed over the old one, which gives the
    // name another inode. A reader therefore finds the old list or the new one, not half of one.
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced in one step, not written over";
    EXPECT_FALSE(sm_unsubscribe("three"));
    EXPECT_TRUE(Logged("Not subscribed to mailbox three", MM_ERROR));
    EXPECT_EQ("one\ntwo\n", qbtest::ReadFile(list));
    EXPECT_FALSE(fs::exists(temp)) << "no temporary file left behind";
}

TEST_F(Subscriptions, ATemporaryFileLeftBehindIsNeverFollowed) {
    qbtest::WriteFile(list, "one\ntwo\n");
    std::string victim = home + "/victim";
    qbtest::WriteFile(victim, "precious");
    // Opening the temporary name for writing would follow this link and overwrite the file it
    // points to, so the link itself must be removed first. Renaming the link into place would also
    // be wrong, hence the last check that the list is no link.
    ASSERT_EQ(0, symlink(victim.c_str(), temp.c_str()));
    EXPECT_TRUE(sm_unsubscribe("one"));
    EXPECT_EQ("precious", qbtest::ReadFile(victim));
    EXPECT_EQ("two\n", qbtest::ReadFile(list));
    EXPECT_FALSE(fs::is_symlink(list));
}

TEST_F(Subscriptions, AListThatCannotBeReplacedStaysAsItWas) {
    qbtest::WriteFile(list, "one\ntwo\n");
    fs::create_directory(temp);  // in the way, and not to be removed
    // The file inside keeps the directory from being removed, so the temporary file cannot be made
    // and the unsubscribe has to fail before it touches the list.
    qbtest::WriteFile(temp + "/inside", "x");
    EXPECT_FALSE(sm_unsubscribe("one"));
    EXPECT_TRUE(Logged("Can't create subscription temporary file", MM_ERROR));
    EXPECT_EQ("one\ntwo\n", qbtest::ReadFile(list));
    EXPECT_TRUE(fs::exists(temp + "/inside"));
}

TEST_F(Subscriptions, ThroughTheMailLayer) {
    // Without a driver of its own for the name, the mail layer uses the list.
    mail_link(&dummydriver);
    qbtest::WriteFile(home + "/box", "");
    EXPECT_TRUE(mail_subscribe(nullptr, "box"));
    EXPECT_TRUE(mail_unsubscribe(nullptr, "box"));
    // Taking out the last name leaves an empty list, not a missing one.
    EXPECT_EQ("", qbtest::ReadFile(list));
}

}  // namespace
