// The MBX driver over files of the test's own: the byte layout it writes and
// reads (files made here from the layout, not by the driver), flags in place,
// expunge by compaction and by marking while another process holds the file,
// concurrent writers, damaged files refused untouched, and appends that
// cannot be written whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "mail/access/mail_stream.h"
#include "mail/env/env.h"
#include "mail/local/dummy.h"
#include "mail/mbx/mbx.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

using namespace mailtest;

namespace {

// Checks the MBX driver by comparing whole files with a layout built here: a header of 2048 bytes,
// then for each message a line with date, size, flags and UID, followed by its text. Header and
// Message make such bytes without the driver, and Append feeds messages in through Supply, which
// hands them over one call at a time. Most tests change a mailbox through the mail layer and then
// read the file from disk, since the stream's own view could hide a wrong write. Where a second
// process matters, the test forks and gets the result through a pipe or the exit status.
const char* kDate = " 3-Jul-2007 14:05:09 +0200";

// A header as the layout gives it.
std::string Header(const char* validity, const char* last,
                   std::initializer_list<const char*> keywords = {}) {
    // The signature takes bytes 0 to 6, the UID validity 7 to 14 and the last UID 15 to 22, both
    // as 8 hexadecimal digits. The keywords begin at 25, after the line end. The tests cut the
    // file at these offsets.
    std::string h = std::string("*mbx*\r\n") + validity + last + "\r\n";
    size_t n = 0;
    for (const char* k : keywords) {
        h += std::string(k) + "\r\n";
        ++n;
    }
    // There are always 30 keyword lines, and unused ones are empty. A keyword's place in the list
    // is its bit in a message's flags.
    for (; n < 30; ++n)
        h += "\r\n";
    // Zero bytes fill the rest, so the first message starts at 2048 however many keywords there
    // are.
    h.resize(2048, '\0');
    return h;
}

// The size counts the text alone, not this line. The status is 8 hexadecimal digits of keyword
// bits, 4 of system flags, a dash and 8 of UID: "000000020005-00000003" is the second keyword,
// seen (1) and flagged (4), with UID 3.
std::string Message(const std::string& text, const char* status, const char* date = kDate) {
    return std::string(date) + "," + std::to_string(text.size()) + ";" + status + "\r\n" + text;
}

// Holds a batch while it is appended. Supply hands out pointers into these strings and to the one
// STRING, so the object must outlive the append call and the vectors must not change during it.
struct AppendSource {
    std::vector<std::string> texts;
    std::vector<std::string> flags;
    size_t next = 0;
    STRING s;
};

// Called again for each message until it sets the message to null. The return value is 1 at the
// end too, because 0 would mean failure.
long Supply(MAILSTREAM*, void* data, char** flags, char** date, STRING** message) {
    auto* src = static_cast<AppendSource*>(data);
    *date = nullptr;
    if (src->next >= src->texts.size()) {
        *message = nullptr;
        return 1;
    }
    // The flags list may be shorter than the texts, and a message without an entry gets a null
    // pointer. The index moves on only after both have been taken from the same place.
    std::string& t = src->texts[src->next];
    *flags =
        src->flags.size() > src->next ? const_cast<char*>(src->flags[src->next].c_str()) : nullptr;
    string_init(&src->s, &mail_string, const_cast<char*>(t.data()), t.size());
    *message = &src->s;
    ++src->next;
    return 1;
}

class Mbx : public ::testing::Test {
  protected:
    // The MBX driver is linked before the dummy driver, so it is asked first about a file. TEMP
    // points inside the home directory, which keeps temporary files with the test, and a forked
    // child inherits it.
    void SetUp() override {
        Reset();
        home = qbtest::TempDir();
        std::string tmp = home + "/tmp";
        std::filesystem::create_directories(tmp);
        setenv("TEMP", tmp.c_str(), 1);
        mail_parameters(nullptr, SET_HOMEDIR, const_cast<char*>(home.c_str()));
        mail_link(&mbxdriver);
        mail_link(&dummydriver);
    }
    std::string Path(const char* name) { return home + "/" + name; }
    std::string Bytes(const char* name) { return qbtest::ReadFile(Path(name)); }
    void Write(const char* name, const std::string& data) { qbtest::WriteFile(Path(name), data); }
    long Append(const char* box, std::vector<std::string> texts,
                std::vector<std::string> flags = {}) {
        AppendSource src;
        src.texts = std::move(texts);
        src.flags = std::move(flags);
        return mail_append_multiple(nullptr, box, Supply, &src);
    }
    // FT_PEEK keeps the read from setting \Seen, so looking at a text does not change the flags
    // under test. The length is passed on, so a zero byte would not cut the text.
    std::string Text(MAILSTREAM* s, unsigned long msgno) {
        unsigned long len = 0;
        char* t = mail_fetch_message(s, msgno, &len, FT_PEEK);
        return std::string(t, len);
    }
    std::string home;
};

TEST_F(Mbx, NewFileHasTheLayoutAndAnAppendAddsOneLine) {
    // Taken before the create, so the validity, which is a time in seconds, cannot be smaller.
    time_t before = time(nullptr);
    ASSERT_EQ(1, mail_create(nullptr, "box"));
    std::string f = Bytes("box");
    ASSERT_EQ(2048u, f.size());
    EXPECT_EQ("*mbx*\r\n", f.substr(0, 7));
    unsigned long validity = strtoul(f.substr(7, 8).c_str(), nullptr, 16);
    EXPECT_GE(validity, static_cast<unsigned long>(before));
    // The validity is the one part not known beforehand. It is put into a header made here, and
    // then all 2048 bytes can be compared.
    EXPECT_EQ(Header(f.substr(7, 8).c_str(), "00000000"), f);

    ASSERT_EQ(1, Append("box", {"0123456789"}, {"\\Seen"}));
    f = Bytes("box");
    std::string line = f.substr(2048, f.find("\r\n", 2048) + 2 - 2048);
    // The comparison starts at the comma because the date before it varies. UID 0 means that none
    // has been given yet; the append leaves that to the next open.
    EXPECT_EQ(",10;000000000001-00000000\r\n", line.substr(line.find(',')));
    EXPECT_EQ("0123456789", f.substr(2048 + line.size()));
    EXPECT_EQ(f.size(), 2048 + line.size() + 10);

    // The next open gives UID 1 and writes it to the line and the header.
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1u, s->nmsgs);
    EXPECT_EQ(1u, mail_uid(s, 1));
    EXPECT_TRUE(mail_elt(s, 1)->seen);
    EXPECT_TRUE(mail_elt(s, 1)->recent);
    mail_close(s);
    f = Bytes("box");
    EXPECT_EQ("00000001", f.substr(15, 8));
    // The UID is written over the zeros without changing the length of the line, so the offsets
    // found before the open still hold.
    EXPECT_EQ(",10;000000000001-00000001\r\n",
              f.substr(2048 + line.find(','), line.size() - line.find(',')));
}

TEST_F(Mbx, ReadsAHandMadeFile) {
    std::string one = "Subject: one\r\nX-A: b\r\n\r\nbody one\r\n";
    std::string two = "Subject: two\r\n\r\n.leading dot\r\n";
    std::string gone = "Subject: gone\r\n\r\nx\r\n";
    Write("box", Header("4a000000", "00000007", {"$Work", "Later"}) +
                     Message(one, "000000020005-00000003") +
                     Message(gone, "000000008002-00000004") +
                     Message(two, "000000000028-00000007"));
    MAILSTREAM* s = mail_open(nullptr, "box", OP_READONLY);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(2u, s->nmsgs);
    EXPECT_EQ(0x4a000000u, s->uid_validity);
    EXPECT_EQ(7u, s->uid_last);
    EXPECT_STREQ("$Work", s->user_flags[0]);
    EXPECT_STREQ("Later", s->user_flags[1]);
    MESSAGECACHE* e1 = mail_elt(s, 1);
    EXPECT_EQ(3u, e1->private_.uid);
    EXPECT_TRUE(e1->seen && e1->flagged && !e1->deleted);
    EXPECT_EQ(2u, e1->user_flags);
    MESSAGECACHE* e2 = mail_elt(s, 2);
    EXPECT_EQ(7u, e2->private_.uid);
    EXPECT_TRUE(e2->answered && e2->draft && !e2->seen);
    EXPECT_EQ(one, Text(s, 1));
    // The dot at the start of a line comes back single, as the text is stored by its length and
    // needs no escaping.
    EXPECT_EQ(two, Text(s, 2));
    unsigned long len;
    char* h = mail_fetch_header(s, 2, nullptr, nullptr, &len, FT_PEEK);
    EXPECT_EQ("Subject: two\r\n\r\n", std::string(h, len));
    ENVELOPE* env = mail_fetch_structure(s, 1, nullptr, 0);
    ASSERT_NE(nullptr, env);
    EXPECT_STREQ("one", env->subject);
    EXPECT_EQ(3u, e1->day);
    mail_close(s);
}

TEST_F(Mbx, RebuildsUidsThatDoNotRise) {
    std::string file = Header("00000100", "00000009") +
                       Message("a\r\n\r\n", "000000000000-00000005") +
                       Message("b\r\n\r\n", "000000000000-00000003") +
                       Message("c\r\n\r\n", "000000000000-00000008");
    Write("box", file);
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(Logged("Invalid UID 00000003 in message 2, rebuilding UIDs", MM_WARN));
    // The validity has to change along with the UIDs, or an IMAP client would go on using its
    // stored numbers for the wrong messages.
    EXPECT_NE(0x100u, s->uid_validity);
    EXPECT_EQ(5u, mail_uid(s, 1));
    EXPECT_EQ(6u, mail_uid(s, 2));
    EXPECT_EQ(7u, mail_uid(s, 3));
    mail_close(s);
    std::string f = Bytes("box");
    EXPECT_EQ("00000007", f.substr(15, 8));
    EXPECT_NE(std::string::npos, f.find("000000000000-00000006\r\nb"));
}

TEST_F(Mbx, FlagsAreWrittenInPlaceAndKeywordsGoToTheHeader) {
    ASSERT_EQ(1, mail_create(nullptr, "box"));
    ASSERT_EQ(1, Append("box", {"A: 1\r\n\r\none\r\n", "A: 2\r\n\r\ntwo\r\n"}));
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    size_t before = Bytes("box").size();
    mail_flag(s, "2", "\\Flagged \\Deleted $Todo", ST_SET);
    std::string f = Bytes("box");
    EXPECT_EQ(before, f.size());
    // Flagged (4) and deleted (2) give 0006, and the new keyword takes the first bit, 00000001.
    // The text is part of the search string, to be sure that it is the second message's line.
    EXPECT_NE(std::string::npos, f.find(";000000010006-00000002\r\nA: 2"));
    EXPECT_EQ("$Todo\r\n", f.substr(25, 7));
    // Reading a text sets \Seen on the file.
    Text(s, 1);
    unsigned long len;
    // Text peeks and leaves the flags alone; this call has no FT_PEEK, so it is the one that sets
    // \Seen.
    mail_fetch_text(s, 1, nullptr, &len, 0);
    EXPECT_NE(std::string::npos, Bytes("box").find(";000000000001-00000001\r\nA: 1"));
    mail_close(s);
    // A new stream has to take the flags from the file, not from what the first one remembered.
    s = mail_open(nullptr, "box", OP_READONLY);
    ASSERT_NE(nullptr, s);
    EXPECT_TRUE(mail_elt(s, 2)->flagged && mail_elt(s, 2)->deleted);
    EXPECT_TRUE(mail_elt(s, 1)->seen);
    EXPECT_STREQ("$Todo", s->user_flags[0]);
    mail_close(s);
}

TEST_F(Mbx, ExpungeCompactsTheFile) {
    ASSERT_EQ(1, mail_create(nullptr, "box"));
    ASSERT_EQ(
        1, Append("box", {"A: 1\r\n\r\none\r\n", "A: 2\r\n\r\ntwo\r\n", "A: 3\r\n\r\nthree\r\n"}));
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    mail_flag(s, "1,2", "\\Deleted", ST_SET);
    EXPECT_EQ(1, mail_expunge(s));
    EXPECT_TRUE(Logged("Expunged 2 messages", MM_INFO));
    ASSERT_EQ(1u, s->nmsgs);
    // The remaining message becomes number 1 but keeps UID 3, since a UID is not given again to
    // another message.
    EXPECT_EQ(3u, mail_uid(s, 1));
    EXPECT_EQ("A: 3\r\n\r\nthree\r\n", Text(s, 1));
    std::string f = Bytes("box");
    size_t eol = f.find("\r\n", 2048);
    // The file must end right behind the one text left, which has 15 bytes. The 22 characters
    // before the line end are the semicolon, 12 flag digits, the dash and 8 UID digits.
    EXPECT_EQ(f.size(), eol + 2 + 15);
    EXPECT_EQ(";000000000000-00000003", f.substr(eol - 22, 22));
    mail_close(s);
}

TEST_F(Mbx, ExpungeWhileAnotherProcessHoldsTheFileMarksInPlace) {
    ASSERT_EQ(1, mail_create(nullptr, "box"));
    ASSERT_EQ(1, Append("box", {"A: 1\r\n\r\none\r\n", "A: 2\r\n\r\ntwo\r\n"}));
    // Each pipe carries one byte as a signal: the child tells on the first that its stream is
    // open, and waits on the second before it closes.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child) {
        MAILSTREAM* c = mail_open(nullptr, "box", OP_READONLY);
        char b = c ? 'y' : 'n';
        (void)!write(ready[1], &b, 1);
        (void)!read(done[0], &b, 1);
        mail_close(c);
        // _exit ends the child without running the test program's own cleanup and reports a second
        // time.
        _exit(0);
    }
    char b = 0;
    // Blocks until the child has the file open; otherwise the expunge could find no other user and
    // compact the file.
    ASSERT_EQ(1, read(ready[0], &b, 1));
    ASSERT_EQ('y', b);
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    size_t size = Bytes("box").size();
    mail_flag(s, "1", "\\Deleted", ST_SET);
    mail_expunge(s);
    EXPECT_EQ(1u, s->nmsgs);
    std::string f = Bytes("box");
    // Moving texts would pull them from under the other process's stream, so the size stays and
    // the message just gets the expunged mark: 2 becomes 8002. This stream drops it from its count
    // all the same.
    EXPECT_EQ(size, f.size());
    EXPECT_NE(std::string::npos, f.find(";000000008002-00000001\r\nA: 1"));
    (void)!write(done[1], "x", 1);
    int status;
    // The child must have ended, and so have given up the file, before the space can be reclaimed.
    waitpid(child, &status, 0);
    // Alone now: the next rewrite reclaims the marked space, exactly.
    const std::string one = "A: 1\r\n\r\none\r\n";
    // From the end of the header to the end of the first text, which is the message's line plus
    // its 13 bytes.
    size_t gone = f.find(one) + one.size() - 2048;
    mail_check(s);
    EXPECT_TRUE(Logged("Reclaimed " + std::to_string(gone) + " bytes of expunged space", MM_INFO));
    EXPECT_EQ(size - gone, Bytes("box").size());
    EXPECT_EQ(std::string::npos, Bytes("box").find("A: 1"));
    // The second message has moved towards the front, so the open stream must have corrected its
    // position as well.
    EXPECT_EQ("A: 2\r\n\r\ntwo\r\n", Text(s, 1));
    mail_close(s);
}

TEST_F(Mbx, TwoProcessesAppendAndReadTogether) {
    ASSERT_EQ(1, mail_create(nullptr, "box"));
    const int kEach = 40;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child) {
        int bad = 0;
        for (int i = 0; i < kEach; ++i) {
            bad += !Append("box", {"From: child\r\n\r\nc" + std::to_string(i) + "\r\n"});
            if (MAILSTREAM* r = mail_open(nullptr, "box", OP_READONLY))
                mail_close(r);
            else
                ++bad;
        }
        // The exit status carries the number of failures. At most two per round make 80, which
        // fits into the 8 bits of a status.
        _exit(bad);
    }
    for (int i = 0; i < kEach; ++i)
        EXPECT_EQ(1, Append("box", {"From: parent\r\n\r\np" + std::to_string(i) + "\r\n"}));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    MAILSTREAM* s = mail_open(nullptr, "box", 0);
    ASSERT_NE(nullptr, s);
    // An append that overwrote another would lower the count of 80, and a UID given twice or left
    // out would break the run from 1 to 80.
    EXPECT_EQ(2u * kEach, s->nmsgs);
    for (unsigned long i = 1; i <= s->nmsgs; ++i)
        EXPECT_EQ(i, mail_uid(s, i));
    mail_close(s);
}

TEST_F(Mbx, DamagedFilesAreRefusedAndLeftAsTheyWere) {
    std::string good = Message("A: 1\r\n\r\none\r\n", "000000000000-00000000");
    const struct {
        const char* what;
        std::string file;
        const char* error;  // the start of the logged text; null: not MBX at all
    } cases[] = {
        {"short header", Header("00000001", "00000000").substr(0, 1000), nullptr},
        {"size past the end", Header("00000001", "00000000") + good.substr(0, good.size() - 3),
         "Last message (at 2048) runs past end of file"},
        {"no comma", Header("00000001", "00000000") + "garbage line\r\nxx",
         "Unable to parse internal header at 2048"},
        {"bad flags",
         Header("00000001", "00000000") +
             " 3-Jul-2007 14:05:09 +0200,2;0000zz000000-00000000\r\nxx",
         "Unable to parse message flags at 2048"},
        {"bad uid",
         Header("00000001", "00000000") +
             " 3-Jul-2007 14:05:09 +0200,2;000000000000+00000000\r\nxx",
         "Unable to parse message UID at 2048"},
        {"bad size",
         Header("00000001", "00000000") +
             " 3-Jul-2007 14:05:09 +0200,x;000000000000-00000000\r\nxx",
         "Unable to parse message size at 2048"},
        {"bad date", Header("00000001", "00000000") + "yesterday,2;000000000000-00000000\r\nxx",
         "Unable to parse message date at 2048"},
        {"no line end", Header("00000001", "00000000") + std::string(80, 'x'),
         "Unable to find CRLF at 2048"},
        // A sound first message with a UID still to give: nothing is written
        // before the damage behind it is found.
        {"damage after a sound message", Header("00000001", "00000000") + good + "junk\r\n",
         "Unable to parse internal header at"},
    };
    for (const auto& c : cases) {
        Reset();
        Write("box", c.file);
        MAILSTREAM* s = mail_open(nullptr, "box", OP_SILENT);
        EXPECT_EQ(nullptr, s) << c.what;
        if (s)
            mail_close(s);
        if (c.error) {
            bool seen = false;
            // A search that may begin only at position 0 is a test for the start of the text;
            // offsets or other details may follow it.
            for (const Report& r : Record().logs)
                seen = seen || (r.level == MM_ERROR && r.text.rfind(c.error, 0) == 0);
            EXPECT_TRUE(seen) << c.what;
            // The driver does not take a damaged file for new: no append.
            EXPECT_EQ(0, Append("box", {"X: y\r\n\r\nz\r\n"})) << c.what;
        }
        // Checked after both the open and the append, so neither may have changed a byte.
        EXPECT_EQ(c.file, Bytes("box")) << c.what;
    }
}

TEST_F(Mbx, AnAppendThatCannotBeWrittenWholeLeavesTheFile) {
    ASSERT_EQ(1, mail_create(nullptr, "box"));
    ASSERT_EQ(1, Append("box", {"A: 1\r\n\r\none\r\n"}));
    std::string before = Bytes("box");
    // A zero-length message in a batch undoes the whole batch.
    EXPECT_EQ(0, Append("box", {"A: 2\r\n\r\ntwo\r\n", ""}));
    EXPECT_TRUE(Logged("Append of zero-length message", MM_ERROR));
    EXPECT_EQ(before, Bytes("box"));
    // A file-size limit makes the write fail half way.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child) {
        // By default this signal ends the process. Ignored, it lets the write fail with an error
        // that the driver can handle.
        signal(SIGXFSZ, SIG_IGN);
        // Leaves room for 100 bytes, enough for the write to begin but not for a message of more
        // than 5000.
        struct rlimit rl = {before.size() + 100, before.size() + 100};
        setrlimit(RLIMIT_FSIZE, &rl);
        long ok = Append("box", {"A: 3\r\n\r\n" + std::string(5000, 'x') + "\r\n"});
        _exit(ok == 0 && Logged("Message append failed: File too large", MM_ERROR) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(before, Bytes("box"));
}

TEST_F(Mbx, AppendToMissingMailboxesAndOtherFormats) {
    EXPECT_EQ(0, Append("nothere", {"A: 1\r\n\r\n"}));
    EXPECT_TRUE(Logged("[TRYCREATE] Must create mailbox before append", MM_INFO) ||
                !Record().notifies.empty());
    Write("plain", "From someone\n");
    // Called directly, since the mail layer would not choose this driver for such a file. Supply
    // would read through the null pointer if it were called, so the refusal has to come first.
    EXPECT_EQ(0, mbx_append(nullptr, "plain", Supply, nullptr));
    EXPECT_TRUE(Logged("Not a MBX-format mailbox: plain", MM_ERROR));
    // The environment's default format for local mailboxes is this one.
    EXPECT_EQ(&mbxdriver, default_proto()->dtb);
}

TEST_F(Mbx, CopyRenameAndDelete) {
    ASSERT_EQ(1, mail_create(nullptr, "a"));
    ASSERT_EQ(1, mail_create(nullptr, "b"));
    ASSERT_EQ(1, Append("a", {"A: 1\r\n\r\none\r\n", "A: 2\r\n\r\ntwo\r\n"}, {"\\Flagged", ""}));
    MAILSTREAM* s = mail_open(nullptr, "a", 0);
    ASSERT_NE(nullptr, s);
    // CP_MOVE copies the message and then marks the original deleted; it stays in "a" until an
    // expunge. The copy keeps its flags, which is checked below.
    EXPECT_EQ(1, mail_copy_full(s, "1", "b", CP_MOVE));
    EXPECT_TRUE(mail_elt(s, 1)->deleted);
    EXPECT_EQ(0, mail_copy_full(s, "1", "missing", 0));
    mail_close(s);
    s = mail_open(nullptr, "b", 0);
    ASSERT_NE(nullptr, s);
    ASSERT_EQ(1u, s->nmsgs);
    EXPECT_TRUE(mail_elt(s, 1)->flagged);
    EXPECT_EQ("A: 1\r\n\r\none\r\n", Text(s, 1));
    // A file in use by another stream is not renamed under it.
    EXPECT_EQ(0, mail_rename(nullptr, "b", "c"));
    EXPECT_TRUE(Logged("Mailbox b is in use by another process", MM_ERROR));
    mail_close(s);
    // The stream is closed now, so the rename goes through, and it makes the missing directory
    // "sub" on the way.
    EXPECT_EQ(1, mail_rename(nullptr, "b", "sub\\c"));
    EXPECT_TRUE(std::filesystem::exists(Path("sub/c")));
    EXPECT_EQ(1, mail_delete(nullptr, "sub\\c"));
    EXPECT_FALSE(std::filesystem::exists(Path("sub/c")));
}

}  // namespace
