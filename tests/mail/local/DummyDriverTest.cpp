// The dummy driver over a folder of the test's own: which names it serves,
// listing and scanning, creating, deleting, renaming, opening, noticing a
// real mailbox, and appends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "mail/local/dummy.h"
#include "mail/env/env.h"
#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;
namespace fs = std::filesystem;

namespace {

// Runs the dummy driver in a temporary home directory and checks what calls return, what the
// recorded callbacks saw and what is then on disk. SetUp points the mail library at that directory
// before a test makes its files. Listed turns the recorded listing replies into sorted text and
// empties them, so that the next listing starts from nothing. Some calls go through the mail
// layer, which has to find the driver by name, and others go straight to the dummy_ functions.
// Mailbox names put a backslash between levels, while the paths given to Make and Dir use a slash.
class Dummy : public ::testing::Test {
  protected:
    // The recordings and the fake driver are reset first, so that nothing from an earlier test can
    // satisfy an expectation. A test that needs a second driver links it itself, after this one.
    void SetUp() override {
        Reset();
        ResetFake();
        home = qbtest::TempDir();
        mail_parameters(nullptr, SET_HOMEDIR, const_cast<char*>(home.c_str()));
        mail_link(&dummydriver);
    }
    // Missing parent directories are made on the way, so "mail/sub/b" needs no Dir call before it.
    // Without content the file has zero length, which is the kind of mailbox this driver opens.
    void Make(const std::string& path, const std::string& content = "") {
        fs::path p = fs::path(home) / path;
        fs::create_directories(p.parent_path());
        qbtest::WriteFile(p.string(), content);
    }
    void Dir(const std::string& path) { fs::create_directories(fs::path(home) / path); }
    // What mm_list saw, sorted: "name|delimiter|attributes".
    std::vector<std::string> Listed() {
        // A zero delimiter is written as nothing, which is why INBOX appears as "INBOX||" and then
        // its attributes. Sorting takes out the order in which the directory happened to be read.
        std::vector<std::string> out;
        for (const ListReply& r : Record().lists)
            out.push_back(r.name + "|" +
                          (r.delimiter ? std::string(1, static_cast<char>(r.delimiter)) : "") +
                          "|" + std::to_string(r.attributes));
        std::sort(out.begin(), out.end());
        Record().lists.clear();
        return out;
    }
    std::string home;
};

// The attribute words as decimal text, as Listed writes them. The whole number is compared, so one
// extra attribute bit on a name fails the test.
const std::string NS = std::to_string(LATT_NOSELECT), NI = std::to_string(LATT_NOINFERIORS);

TEST_F(Dummy, ServesDirectoriesFilesAndTheInbox) {
    Make("box");
    Dir("folder");
    const struct {
        const char* name;
        bool served;
    } cases[] = {{"box", true},       {"folder", true},
                 {"INBOX", true},     {"inbox", true},
                 {"missing", false},  {"", false},
                 {"{h}INBOX", false}, {"a/b", false},
                 {"folder\\", false}, {"#user.nobody\\x", false}};
    // The same folder is served as "folder" but refused with a backslash at its end, and a slash
    // inside a name is refused outright. The name is streamed into the failure text, since all the
    // cases share this one line.
    for (const auto& c : cases)
        EXPECT_EQ(c.served ? &dummydriver : nullptr, dummy_valid(c.name)) << c.name;
    char file[MAILTMPLEN];
    // The path keeps the backslash between the home directory and the name. INBOX does not follow
    // that pattern: its file is whatever sysinbox gives.
    EXPECT_EQ(home + "\\box", std::string(dummy_file(file, "box")));
    EXPECT_STREQ(sysinbox(), dummy_file(file, "INBOX"));
    EXPECT_EQ(nullptr, dummy_parameters(GET_NAMESPACE, nullptr));
}

// Puts expected lists in the same byte order as Listed. That order is easy to get wrong by hand: a
// backslash (92) sorts before "|" (124), so "mail\sub\b|" comes before "mail\sub|".
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(Dummy, ListsTheHomeFolder) {
    Make("mail/a", "hello");
    Make("mail/sub/b");
    Make("top");
    // "*" matches across backslashes and so reaches mail\sub\b, while "%" in the next call stops
    // at the first one and leaves only the top level.
    mail_list(nullptr, "", "*");
    EXPECT_EQ(Sorted({"INBOX||" + NI, "mail\\a|\\|" + NI, "mail\\sub\\b|\\|" + NI,
                      "mail\\sub|\\|" + NS, "mail|\\|" + NS, "top|\\|" + NI}),
              Listed());
    mail_list(nullptr, "", "%");
    EXPECT_EQ(Sorted({"INBOX||" + NI, "mail|\\|" + NS, "top|\\|" + NI}), Listed());
    // The directory a pattern starts in is itself reported.
    mail_list(nullptr, "mail\\", "%");
    EXPECT_EQ(Sorted({"mail\\|\\|" + NS, "mail\\a|\\|" + NI, "mail\\sub|\\|" + NS}), Listed());
    mail_list(nullptr, "", "mail\\sub\\%");
    EXPECT_EQ(Sorted({"mail\\sub\\|\\|" + NS, "mail\\sub\\b|\\|" + NI}), Listed());
    mail_list(nullptr, "", "mail\\*");
    EXPECT_EQ(Sorted({"mail\\|\\|" + NS, "mail\\a|\\|" + NI, "mail\\sub\\b|\\|" + NI,
                      "mail\\sub|\\|" + NS}),
              Listed());
    mail_list(nullptr, "", "inbox");
    EXPECT_EQ(Sorted({"INBOX||" + NI}), Listed()) << "patterns match without regard to case";
    mail_list(nullptr, "", "{host}*");
    EXPECT_TRUE(Listed().empty()) << "remote names are not the dummy driver's";
}

TEST_F(Dummy, TheRootOfAnEmptyPattern) {
    mail_list(nullptr, "", "");
    EXPECT_EQ(Sorted({"|\\|" + NS}), Listed());
    // An empty pattern asks for the root of the reference, which is the part up to and including
    // its last backslash: "mail\sub" gives "mail\", and an empty reference gives an empty name. No
    // such folder exists here, so the answer comes from the text alone.
    mail_list(nullptr, "mail\\sub", "");
    EXPECT_EQ(Sorted({"mail\\|\\|" + NS}), Listed());
}

TEST_F(Dummy, TheWalkStopsAtTheDepthLimit) {
    Make("a/b/c/d");
    // The limit travels as the pointer value itself, not as the address of a number. With 1, the
    // walk lists the home directory and then a, so a\b is reported but a\b\c is not.
    mail_parameters(nullptr, SET_LISTMAXLEVEL, reinterpret_cast<void*>(1L));
    mail_list(nullptr, "", "*");
    EXPECT_EQ(Sorted({"INBOX||" + NI, "a\\b|\\|" + NS, "a|\\|" + NS}), Listed())
        << "a\\b is seen from a, but not walked";
}

TEST_F(Dummy, ScanFindsTextInsideFiles) {
    Make("notes", "Meeting on MONDAY\r\n");
    Make("other", "nothing here");
    Dir("folder");
    // The text is found without regard to case, as "MONDAY" in the file shows. The folder has no
    // text of its own to match and is left out of the reply.
    mail_scan(nullptr, "", "*", "monday");
    EXPECT_EQ(Sorted({"notes|\\|" + NI}), Listed());
    mail_scan(nullptr, "", "*", "");
    EXPECT_TRUE(Listed().empty()) << "an empty text reports nothing";
}

TEST_F(Dummy, ScanReadsFilesLongerThanItsBlocks) {
    std::string needle = "needle in the hay";
    std::string big(20000, 'h');
    // The needle has 17 characters and starts at 8187, so 5 of them end the first 8192 bytes and
    // 12 begin the next. A search that looked at each block alone would miss it. Replacing as many
    // bytes as are put in keeps the file at 20000.
    big.replace(8192 - 5, needle.size(), needle);  // across the first block's end
    Make("across", big);
    // These 9000 bytes lie from 12000 to 20999 in their file, so no single block can hold them,
    // and the search has to carry a match over from one read to the next.
    std::string longneedle(9000, 'n');  // longer than a block
    std::string bigger(30000, 'x');
    bigger.replace(12000, longneedle.size(), longneedle);
    Make("long", bigger);
    // Four bytes are fewer than either needle, so this file ends before a full comparison is
    // possible and must simply not match.
    Make("short", "nnnn");
    mail_scan(nullptr, "", "*", needle.c_str());
    EXPECT_EQ(Sorted({"across|\\|" + NI}), Listed());
    mail_scan(nullptr, "", "*", longneedle.c_str());
    EXPECT_EQ(Sorted({"long|\\|" + NI}), Listed());
    // The first 9000 characters match and the last does not, so the scan meets a near match and
    // still has to reach the end of the file and stop.
    std::string absent = longneedle + "!";
    mail_scan(nullptr, "", "*", absent.c_str());
    EXPECT_TRUE(Listed().empty()) << "and ends when the text is not there";
}

TEST_F(Dummy, CreateMakesMissingDirectoriesFirst) {
    EXPECT_TRUE(dummy_create(nullptr, "one\\two\\three"));
    EXPECT_TRUE(fs::is_directory(fs::path(home) / "one"));
    EXPECT_TRUE(fs::is_directory(fs::path(home) / "one/two"));
    fs::path file = fs::path(home) / "one/two/three";
    // An assertion and not an expectation, because file_size and stat below need the file to be
    // there.
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(0u, fs::file_size(file));
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st));
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // and nobody else has access.
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    // A backslash at the end asks for a directory, so no file is made.
    EXPECT_TRUE(dummy_create(nullptr, "folder\\"));
    EXPECT_TRUE(fs::is_directory(fs::path(home) / "folder"));
    // A second create must fail, and must not empty the mailbox that is already there.
    EXPECT_FALSE(dummy_create(nullptr, "one\\two\\three"));
    EXPECT_TRUE(
        Logged("Can't create mailbox node " + home + "\\one\\two\\three: File exists", MM_ERROR));
    EXPECT_FALSE(dummy_create(nullptr, "Inbox"));
    EXPECT_TRUE(Logged("Can't create Inbox: invalid name", MM_ERROR));
    EXPECT_FALSE(dummy_create(nullptr, "a/b"));
    EXPECT_TRUE(Logged("Can't create a/b: invalid name", MM_ERROR));
}

TEST_F(Dummy, DeleteRemovesFilesAndDirectories) {
    Make("dir/file");
    EXPECT_TRUE(mail_delete(nullptr, "dir\\file"));
    EXPECT_FALSE(fs::exists(fs::path(home) / "dir/file"));
    // The directory goes after its only file, because a directory that still has entries cannot be
    // removed. The driver is called directly, as dummy_valid refuses a name with a backslash at
    // its end.
    EXPECT_TRUE(dummy_delete(nullptr, "dir\\"));
    EXPECT_FALSE(fs::exists(fs::path(home) / "dir"));
    EXPECT_FALSE(dummy_delete(nullptr, "gone"));
    EXPECT_TRUE(Logged("Can't delete mailbox gone: No such file or directory", MM_ERROR));
    EXPECT_FALSE(dummy_delete(nullptr, "a/b"));
    EXPECT_TRUE(Logged("Can't delete - invalid name: a/b", MM_ERROR));
}

TEST_F(Dummy, RenameMovesAndMakesTheNewDirectory) {
    Make("old", "");
    EXPECT_TRUE(mail_rename(nullptr, "old", "new\\place"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(home) / "new/place"));
    EXPECT_FALSE(fs::exists(fs::path(home) / "old"));
    Make("other");
    // The system's rename would silently replace an existing file, so the driver has to refuse a
    // taken name itself. The source must then still be in its old place.
    EXPECT_FALSE(dummy_rename(nullptr, "other", "new\\place"));
    EXPECT_TRUE(Logged("Can't rename mailbox other to new\\place: File exists", MM_ERROR));
    EXPECT_TRUE(fs::exists(fs::path(home) / "other")) << "nothing replaced";
    EXPECT_FALSE(dummy_rename(nullptr, "other", "dir\\"));
    EXPECT_TRUE(Logged("Can't rename other to dir\\: invalid name", MM_ERROR));
    // A missing INBOX is "renamed" by making the new mailbox.
    EXPECT_TRUE(dummy_rename(nullptr, "INBOX", "fromInbox"));
    EXPECT_TRUE(fs::is_regular_file(fs::path(home) / "fromInbox"));
}

TEST_F(Dummy, OpensOnlyEmptyMailboxes) {
    Make("empty");
    Make("full", "From someone\r\n");
    MAILSTREAM* s = mail_open(nullptr, "empty", 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(&dummydriver, s->dtb);
    EXPECT_EQ(0u, s->nmsgs);
    // The inbox mark is set although the mailbox is called "empty". The count of messages is also
    // announced when it is zero, so the callback record may not be empty.
    EXPECT_TRUE(s->inbox);
    ASSERT_FALSE(Record().exists.empty());
    EXPECT_EQ(0u, Record().exists.back().second);
    mail_close(s);
    s = mail_open(nullptr, "INBOX", 0);
    EXPECT_NE(nullptr, s) << "a missing INBOX is an empty one";
    mail_close(s);
    EXPECT_EQ(nullptr, mail_open(nullptr, "full", 0));
    std::string expected = "full (file " + home + "\\full) is not in valid mailbox format";
    EXPECT_TRUE(Logged(expected, MM_ERROR));
    // OP_SILENT does not make the open succeed; it lowers the same message from an error to a
    // warning. The level is part of the match, so the error logged by the call before cannot pass
    // for it.
    EXPECT_EQ(nullptr, mail_open(nullptr, "full", OP_SILENT));
    EXPECT_TRUE(Logged(expected, MM_WARN));
    Dir("folder");
    EXPECT_EQ(nullptr, mail_open(nullptr, "folder", 0));
    EXPECT_TRUE(Logged("Is a directory: folder", MM_ERROR));
    // Without a stream the driver hands out its prototype and opens nothing.
    EXPECT_EQ(&dummyproto, dummy_open(nullptr));
}

TEST_F(Dummy, PingNoticesWhenTheMailboxBecomesReal) {
    // Static, because a lambda used as a plain function pointer cannot capture a local variable.
    // It is set again on the next line, since the initializer runs just once even if the test is
    // repeated in one process.
    static bool real = false;
    real = false;
    FakeLocal()->valid = [](const char* name) -> DRIVER* {
        return (real && !strcmp(name, "box")) ? FakeLocal() : nullptr;
    };
    mail_link(FakeLocal());
    Make("box");
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(&dummydriver, s->dtb);
    // The address of a local serves as a value that nothing else could hold, to show that the
    // caller's own pointer survives the change of driver.
    int sparep;
    s->sparep = &sparep;
    unsigned short sequence = s->sequence;
    EXPECT_TRUE(mail_ping(s));
    EXPECT_EQ(&dummydriver, s->dtb) << "still nothing else serves it";
    // Mail arrives in a format another driver reads (which the real one
    // would find before the dummy driver in the driver list).
    real = true;
    dummydriver.flags |= DR_DISABLE;
    FakeMessage m;
    m.uid = 5;
    Fake().messages = {m, m};
    EXPECT_TRUE(mail_ping(s));
    EXPECT_EQ(&dummydriver, s->dtb) << "tested at most every 30 seconds";
    // Moves the stream's time of the last test back by 30 seconds, so the next ping looks again
    // without the test having to wait.
    s->gensym -= 30;
    EXPECT_TRUE(mail_ping(s));
    // The caller's stream stays the same object and just its driver changes, so pointers to it
    // remain good. The new messages are counted as recent and announced, while the name, the spare
    // pointer and the sequence number carry over.
    EXPECT_EQ(FakeLocal(), s->dtb);
    EXPECT_EQ(2u, s->nmsgs);
    EXPECT_EQ(2u, s->recent);
    EXPECT_TRUE(mail_elt(s, 1)->recent);
    EXPECT_STREQ("box", s->original_mailbox);
    EXPECT_EQ(&sparep, s->sparep);
    EXPECT_EQ(sequence, s->sequence);
    EXPECT_EQ(2u, Record().exists.back().second);
    // The driver is a global that later tests share, so the flag must not stay set.
    dummydriver.flags &= ~static_cast<unsigned long>(DR_DISABLE);
    // The pointer leads to a local of this test and not to anything the stream could release, so
    // it is taken off before the close.
    s->sparep = nullptr;
    mail_close(s);
}

TEST_F(Dummy, AppendsGoToTheDefaultFormat) {
    Make("empty");
    Make("full", "x");
    std::string text = "Subject: a\r\n\r\nb\r\n";
    STRING bs;
    string_init(&bs, &mail_string, &text[0], text.size());
    EXPECT_TRUE(mail_append(nullptr, "empty", &bs));
    ASSERT_EQ(1u, Fake().appends.size());
    EXPECT_EQ(text, Fake().appends[0].message);
    // The first append has read the string to its end, so it is set up again from the start for
    // the second.
    string_init(&bs, &mail_string, &text[0], text.size());
    EXPECT_TRUE(mail_append(nullptr, "inbox", &bs)) << "a missing INBOX needs no file";
    ASSERT_EQ(2u, Fake().appends.size());
    EXPECT_EQ("inbox", Fake().appends[1].mailbox);
    // The null function that should supply messages shows that the refusal comes before any
    // message is asked for.
    EXPECT_FALSE(dummy_append(nullptr, "full", nullptr, nullptr));
    EXPECT_TRUE(Logged("Indeterminate mailbox format: full", MM_ERROR));
    EXPECT_FALSE(dummy_append(nullptr, "missing", nullptr, nullptr));
    ASSERT_FALSE(Record().notifies.empty());
    // TRYCREATE is the IMAP response code that tells a client the append could work once the
    // mailbox is made. It arrives as a notification, beside the error in the log.
    EXPECT_EQ("[TRYCREATE] Must create mailbox before append", Record().notifies.back().text);
    EXPECT_TRUE(Logged("No such file or directory: missing", MM_ERROR));
}

TEST_F(Dummy, ThereIsNothingToCopy) {
    MAILSTREAM* s = mail_open(nullptr, "INBOX", 0);
    ASSERT_NE(nullptr, s);
    // Message 1 does not exist in an empty mailbox, so the sequence is refused before the driver's
    // copy is reached. The empty sequence further down passes that check and reaches dummy_copy,
    // which reports a fatal error.
    EXPECT_FALSE(mail_copy_full(s, "1", "x", 0));
    EXPECT_TRUE(Logged("Sequence out of range", MM_ERROR));
    EXPECT_TRUE(Record().fatals.empty());
    EXPECT_FALSE(mail_copy_full(s, "", "x", 0));
    EXPECT_TRUE(FatalReported("Impossible dummy_copy"));
    EXPECT_TRUE(mail_expunge(s));
    mail_close(s);
}

TEST_F(Dummy, SubscribedNamesNotTheServers) {
    // Just the list file is made and none of the mailboxes in it, so the names are reported
    // without a look at the disk. The entry that begins with a server in braces is left out.
    Make("MAILBOX.LST", "{srv}INBOX\nmail\\a\nINBOX\nother\\deep\\box\n");
    mail_lsub(nullptr, "", "*");
    std::vector<std::string> got;
    for (const ListReply& r : Record().lists) {
        EXPECT_TRUE(r.lsub);
        got.push_back(r.name + "|" + std::to_string(r.attributes));
    }
    // Not sorted, because the order of the file is part of what is expected.
    EXPECT_EQ(std::vector<std::string>({"mail\\a|0", "INBOX|" + NI, "other\\deep\\box|0"}), got);
    Record().lists.clear();
    mail_lsub(nullptr, "", "%");
    got.clear();
    for (const ListReply& r : Record().lists)
        got.push_back(r.name + "|" + std::to_string(r.attributes));
    // "%" cannot match past the first backslash, so "other\deep\box" is reported as "other" alone,
    // with the attribute that says it cannot be opened.
    EXPECT_EQ(std::vector<std::string>({"mail|" + NS, "INBOX|" + NI, "other|" + NS}), got)
        << "the parents of deeper names, for a pattern ending in %";
    EXPECT_FALSE(dummy_subscribe(nullptr, "nothing"));
    EXPECT_TRUE(Logged("Can't subscribe nothing: not a mailbox", MM_ERROR));
    Dir("folder");
    // A folder exists but holds no messages, so it is refused just as a missing name is.
    EXPECT_FALSE(dummy_subscribe(nullptr, "folder"));
    Make("box");
    EXPECT_TRUE(mail_subscribe(nullptr, "box"));
}

TEST_F(Dummy, CanonicalNames) {
    // A pattern that starts with a backslash, a drive or "#user." stands without the reference;
    // otherwise the two are joined. A drive without a backslash gets one: "C:" and "x" give
    // "C:\x". A null reference counts as an empty one.
    const struct {
        const char* ref;
        const char* pat;
        const char* canonical;  // null: refused
    } cases[] = {{"", "Mail\\*", "Mail\\*"},
                 {"Mail\\", "%", "Mail\\%"},
                 {nullptr, "x", "x"},
                 {"ref\\", "\\rooted", "\\rooted"},
                 {"C:", "x", "C:\\x"},
                 {"C:\\a\\", "b", "C:\\a\\b"},
                 {"ref", "D:y", "D:\\y"},
                 {"ref", "#user.nobody\\x", "#user.nobody\\x"},  // alone, without the reference
                 {"{srv}", "x", nullptr},
                 {"", "{srv}x", nullptr},
                 {"", "#bogus", nullptr}};
    for (const auto& c : cases) {
        char tmp[MAILTMPLEN];
        long ok = dummy_canonicalize(tmp, c.ref, c.pat);
        EXPECT_EQ(c.canonical != nullptr, ok != 0) << c.pat;
        // The buffer is compared just after a success, since a refused name need not leave
        // anything readable in it.
        if (c.canonical && ok) {
            EXPECT_STREQ(c.canonical, tmp) << c.pat;
        }
    }
}

}  // namespace
