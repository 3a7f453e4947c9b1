// Messages written by the message builder, appended to a real Dovecot and
// loaded back into the model: header fields, addresses, dates, priority,
// flag status, bodies, attachments and flags against what was appended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <memory>
#include <string>

#include "imap/IMAP.h"
#include "imap/IMAPFolder.h"
#include "mail/access/mail.h"
#include "mail/access/mm.h"
#include "message/BodyPart.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

namespace {

// The callbacks live in the client library, which a test that calls only
// the toolkit would otherwise leave out.
[[maybe_unused]] __attribute__((used)) void (*const kLinkCallbacks)(const char*) = mm_fatal;

using qbtest::DovecotOptions;
using qbtest::DovecotServer;

// Tests build a message, commit it to alice's inbox and read it through a second object made by
// Stored, so values still held by the first object cannot stand in for what the server returned.
class Load : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        DovecotOptions o;
        o.tls = false;
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        session = std::make_unique<IMAP>();
        session->setAccountSettings(
            "alice", "secret", "127.0.0.1", static_cast<unsigned short>(server->Port()), "", 0,
            false, false, false, false, "", "", "Alice", "alice@example.test", false, 0);
        ASSERT_EQ(0, session->open("")) << session->getErrorText();
        ASSERT_EQ(0, session->listFolders(true, false));
        inbox = session->getInboxFolder();
        ASSERT_NE(nullptr, inbox);
    }
    // A stored message as a fresh model object, its structure scanned.
    std::unique_ptr<IMAPMessage> Stored(unsigned long uid) {
        auto m = std::make_unique<IMAPMessage>(session.get(), inbox, uid, nullptr);
        EXPECT_EQ(0, inbox->select());
        EXPECT_EQ(0, session->loadStructure(uid));
        m->setBodyStructure(session->getLastBody(), nullptr);
        return m;
    }
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<IMAP> session;
    IMAPFolder* inbox = nullptr;
};

// The line that begins with a dot must not gain or lose one on the way, and the two-byte character
// must come back as the same UTF-8 bytes.
const std::string kText = "First line\r\n.dotted line\r\nWith \xc3\xa9 in UTF-8\r\n";
const std::string kHtml = "<html><body><p>Hello</p></body></html>";

TEST_F(Load, FieldsComeBackAsWritten) {
    IMAPMessage built(session.get(), inbox, 0, nullptr);
    built.setSenderName("Bob Sender");
    built.setSenderAddress("bob@example.test");
    built.setSubject("Quarterly r\xc3\xa9sum\xc3\xa9");
    built.setTextBody(kText.data(), kText.size());
    built.addTo("Carol", "carol@example.test");
    built.addTo("Dave", "dave@example.test");
    built.addCc("Erin", "erin@example.test");
    built.setPriority(1);
    built.setFlagStatus(2, 4);
    built.date = 978343200;  // 01 Jan 2001 10:00:00 +0000
    ASSERT_TRUE(built.commit(nullptr));
    ASSERT_NE(0u, built.getUid());

    auto m = Stored(built.getUid());
    // Decoded to the ANSI code page, as the model keeps its texts.
    EXPECT_EQ("Quarterly r\xe9sum\xe9", m->getSubject());
    // The number selects the form: for the sender 1 gives the address and 2 the name, for
    // recipients 3 gives the addresses and 4 the names. Several recipients are joined by ";"
    // without a space.
    EXPECT_EQ("bob@example.test", m->getSender(1));
    EXPECT_EQ("Bob Sender", m->getSender(2));
    EXPECT_EQ("carol@example.test;dave@example.test", m->getToText(3));
    EXPECT_EQ("Carol;Dave", m->getToText(4));
    EXPECT_EQ("erin@example.test", m->getCcText(1));
    EXPECT_EQ("", m->getBccText(3));
    EXPECT_EQ(1, m->getPriority());
    m->loadFlagStatus();
    EXPECT_EQ(2, m->getFlagStatus());
    EXPECT_EQ(978343200, m->getSentDate());
    std::string text;
    EXPECT_EQ(0, m->getTextBody(text));
    EXPECT_EQ(kText + "\r\n", text) << "the writer ends a single body with a line end";
    std::string cs;
    // The outputs a caller does not want may be null.
    m->getCharset(nullptr, cs, nullptr);
    EXPECT_FALSE(cs.empty());
    EXPECT_TRUE(m->getAttachments() && m->getAttachments()->GetCount() == 0);
    EXPECT_TRUE(m->isSeen()) << "a commit stores \\Seen";
    EXPECT_FALSE(m->isFlagged());
    m->setFlag(true, "\\Flagged");
    EXPECT_TRUE(m->isFlagged());
    m->setSeen(false);
    EXPECT_FALSE(m->isSeen());
    m->setForwarded(true);
    EXPECT_TRUE(m->isForwarded());
    EXPECT_FALSE(m->isMdnSent());
    // The size counts the header as well, so it has to exceed the body text alone.
    EXPECT_GT(m->getSize(), kText.size());
    EXPECT_GT(m->getInternalDate(), 0);

    // The overview fills a message without fetching its header.
    IMAPMessage o(session.get(), inbox, built.getUid(), nullptr);
    // No structure is set on this object. Subject and priority are read straight from the fields,
    // so no getter can fetch them in between.
    o.loadOverview();
    EXPECT_EQ("Quarterly r\xe9sum\xe9", o.subject);
    EXPECT_EQ("bob@example.test", o.getSenderAddress());
    EXPECT_EQ(978343200, o.getSentDate());
    EXPECT_EQ(1, o.priority);
}

TEST_F(Load, AlternativeBodiesAndAttachments) {
    IMAPMessage built(session.get(), inbox, 0, nullptr);
    built.setSenderAddress("bob@example.test");
    built.setSubject("Parts");
    built.setTextBody(kText.data(), kText.size());
    built.setHtmlBody(kHtml.data(), kHtml.size());
    built.addTo("Carol", "carol@example.test");
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>(i * 7);
    IMAPAttachment* a = built.addAttachment(false);
    ASSERT_NE(nullptr, a);
    a->setFileName("data.bin");
    a->setMimeType("application/octet-stream", true);
    ASSERT_EQ(0, a->appendData(data.data(), data.size()));
    ASSERT_TRUE(built.commit(nullptr));

    auto m = Stored(built.getUid());
    std::string text, html;
    EXPECT_EQ(0, m->getTextBody(text));
    // Here the text comes back without the extra line end seen with a single body: in a multipart
    // message the CRLF before a boundary belongs to the boundary.
    EXPECT_EQ(kText, text);
    EXPECT_EQ(0, m->getHtmlBody(html));
    EXPECT_EQ(kHtml, html);
    ASSERT_NE(nullptr, m->getAttachments());
    // The plain and HTML bodies are not counted as attachments.
    ASSERT_EQ(1u, m->getAttachments()->GetCount());
    auto* got = static_cast<IMAPAttachment*>(m->getAttachments()->GetHead());
    EXPECT_EQ("data.bin", got->getFileName());
    unsigned long len = 0;
    unsigned char* bytes = got->getDecodedData(&len);
    ASSERT_NE(nullptr, bytes);
    // Built with the returned length, as the data contains NUL bytes. The buffer belongs to the
    // caller until freeData releases it.
    EXPECT_EQ(data, std::string(reinterpret_cast<char*>(bytes), len));
    IMAPAttachment::freeData(bytes);
}

// UID 0 means the message has no stored copy. loadHeader then gives null, yet the getters still
// work: a field that was set is kept, priority is 3, and the missing body counts as empty text
// rather than an error.
TEST_F(Load, AMessageNotOnTheServerKeepsItsFields) {
    IMAPMessage m(session.get(), inbox, 0, nullptr);
    m.setSubject("Local");
    EXPECT_EQ("Local", m.getSubject());
    EXPECT_EQ(nullptr, m.loadHeader());
    EXPECT_EQ(3, m.getPriority());
    EXPECT_FALSE(m.isSeen());
    std::string text;
    EXPECT_EQ(0, m.getTextBody(text));
    EXPECT_EQ("", text);
}

TEST_F(Load, APlaceholderIsAppendedSeen) {
    IMAPMessage m(session.get(), inbox, 0, nullptr);
    unsigned long uid = m.appendPlaceholder();
    ASSERT_NE(0u, uid);
    // Read back through a new object, so the subject, flag and text come from the server.
    auto s = Stored(uid);
    EXPECT_EQ("Place Holder", s->getSubject());
    EXPECT_TRUE(s->isSeen());
    std::string text;
    EXPECT_EQ(0, s->getTextBody(text));
    EXPECT_EQ("This is a placeholder message\r\n\r\n", text);
}

// Subjects and bodies come as hex so that tabs and line ends inside them cannot break the
// tab-separated lines. Two digits make one byte, "4142" gives "AB", and a single digit left at the
// end is ignored.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Lets a body with CRLF line ends be compared with oracle text that has plain "\n".
std::string NoCr(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

// Mail of a fixture PST as readpst exports it, appended as it stands and
// loaded back: subject, sender, recipients and plain text against what
// Python's email package reads from the same files.
TEST_F(Load, ExportedFixtureMailLoadsBack) {
    QB_REQUIRE_FIXTURES();
    if (system("command -v readpst >/dev/null 2>&1") != 0) {
        // Under CI a missing tool is a failure, since a skip there would hide that the test never
        // ran.
        if (getenv("CI"))
            FAIL() << "readpst (pst-utils) missing under CI";
        GTEST_SKIP() << "readpst (pst-utils) not installed";
    }
    std::string out = qbtest::TempDir();
    for (const char* name : {"drafts-sent-html", "mail-calendar-contacts", "body-types"}) {
        std::string pst = qbtest::FixturesDir() + "/pst/" + name + ".pst";
        std::string dir = out + "/" + name;
        std::filesystem::create_directories(dir);
        // No parallel jobs: they share the PST's file offset with readpst
        // itself and may still be writing when it exits.
        ASSERT_EQ(
            0,
            system(("readpst -j 0 -q -e -o '" + dir + "' '" + pst + "' >/dev/null 2>&1").c_str()));
    }
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().extension() == ".eml")
            files.push_back(e.path().string());
    // Directory iteration has no fixed order; sorting gives the same order of appends on each run.
    std::sort(files.begin(), files.end());
    // Keeps the test from passing on an export that produced few files or none.
    ASSERT_GE(files.size(), 50u);
    std::string cmd = "/usr/bin/python3 '" + qbtest::SourceDir() + "/tests/message/eml_oracle.py'";
    for (const std::string& f : files)
        cmd += " '" + f + "'";
    cmd += " > '" + out + "/oracle.txt'";
    ASSERT_EQ(0, system(cmd.c_str()));
    std::ifstream oracle(out + "/oracle.txt");
    std::string line;
    int checked = 0;
    // One line stands for one file: path, subject in hex, sender address, recipient addresses,
    // body in hex. "?" in the subject or sender column, or "-" for the body, means there is
    // nothing to compare.
    while (std::getline(oracle, line)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        // getline yields no field after a final tab, so an empty last column would leave four
        // fields and fail the count below.
        for (std::string field; std::getline(in, field, '\t');)
            f.push_back(field);
        ASSERT_EQ(5u, f.size()) << line;
        SCOPED_TRACE(f[0]);
        std::string text = qbtest::ReadFile(f[0]);
        unsigned long uid = session->appendMessage("INBOX", "\\Seen", nullptr, text.c_str());
        ASSERT_NE(0u, uid) << session->getErrorText();
        auto m = Stored(uid);
        if (f[1] != "?") {
            EXPECT_EQ(Unhex(f[1]), m->getSubject());
        }
        // The sender column decides for the recipients as well.
        if (f[2] != "?") {
            EXPECT_EQ(f[2], m->getSender(1));
            EXPECT_EQ(f[3], m->getToText(3));
        }
        std::string body;
        EXPECT_EQ(0, m->getTextBody(body));
        if (f[4] != "-") {
            EXPECT_EQ(Unhex(f[4]), NoCr(body));
        }
        ++checked;
    }
    // Shows that the oracle gave one line for each exported file, so none was passed over in
    // silence.
    EXPECT_EQ(static_cast<int>(files.size()), checked);
}

}  // namespace
