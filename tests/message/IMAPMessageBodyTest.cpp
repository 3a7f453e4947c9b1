/*
 * Composes messages through IMAPMessage and IMAPAttachment, renders them to text and compares the
 * MIME tree that Python's parser finds with the expected one. The last test has the toolkit's
 * parser read the same text and brings both trees into one line format. Attachment data is kept in
 * files under TMPDIR, so the fixture sets that variable before a message exists, and tests count
 * the files left there. Content is set first and rendered afterwards; section numbers are read
 * after that.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"
#include "mail/access/mail_stream.h"
#include "mail/rfc822/rfc822.h"
#include "message/IMAPAttachment.h"
#include "message/IMAPMessage.h"
#include "tests/message/support/MessageOracle.h"
#include "tests/support/TestSupport.h"

using msgtest::PythonTree;
using msgtest::Rendered;

namespace {

// Each test gets a temporary folder of its own, to see what is left in it.
class MessageBody : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp = qbtest::TempDir() + "/tmp";
        ASSERT_EQ(system(("mkdir -p " + tmp).c_str()), 0);
        // Must come before any appendData, which creates its file in this folder. The variable
        // outlives the test, so setting it here also undoes the missing folder that one test
        // leaves behind.
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    int FilesInTmp() {
        int n = 0;
        DIR* dir = opendir(tmp.c_str());
        // A folder that cannot be opened gives -1, so it cannot pass for an empty one.
        if (!dir)
            return -1;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                ++n;
        closedir(dir);
        return n;
    }
    std::string tmp;
};

// The tree without the decoded sizes of the texts: type, charset, encoding,
// disposition, name and filename of every part, one line each.
std::string Shape(const std::string& tree) {
    std::istringstream in(tree);
    std::string line, out;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            cells.push_back(cell);
        // The first seven cells are number, type, charset, encoding, disposition, name and
        // filename; what follows depends on the content.
        if (cells.size() > 7)
            cells.resize(7);
        std::string joined;
        // An empty cell still gets its blank, so a part without charset shows two blanks before
        // its encoding, as in "application/ms-tnef  base64".
        for (size_t i = 0; i < cells.size(); ++i)
            joined += (i ? " " : "") + cells[i];
        // Empty cells at the end would leave blanks behind; without them a part with no
        // disposition ends at its encoding.
        while (!joined.empty() && joined.back() == ' ')
            joined.pop_back();
        out += joined + "\n";
    }
    return out;
}

void AddTnef(IMAPMessage& message, const std::string& data) {
    IMAPAttachment* tnef = message.addAttachment(true);
    tnef->setFileName("winmail.dat");
    // Type and subtype are set outright, so the expected application/ms-tnef does not hang on what
    // the .dat extension maps to.
    tnef->setType(TYPEAPPLICATION);
    tnef->setSubtype("ms-tnef");
    tnef->appendData(data.data(), data.size());
}

std::string RandomBytes(size_t n, unsigned seed) {
    // The standard fixes this generator's output, so a seed gives the same bytes on each run and
    // platform.
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = static_cast<char>(rng() & 0xFF);
    return out;
}

}  // namespace

TEST_F(MessageBody, PartTreesOfTheTextsWithAndWithoutTnef) {
    QB_REQUIRE_PYTHON();
    // All eight combinations of the three flags. Text and HTML together make an alternative, and
    // TNEF puts a mixed level around whatever text there is. With neither text, a us-ascii
    // text/plain part stands in, so TNEF is still part 2.
    struct Case {
        bool text, html, tnef;
        const char* shape;
    } cases[] = {
        {true, true, false,
         "0 multipart/alternative\n1 text/plain utf-8 quoted-printable\n"
         "2 text/html utf-8 quoted-printable\n"},
        {true, false, false, "0 text/plain utf-8 quoted-printable\n"},
        {false, true, false, "0 text/html utf-8 quoted-printable\n"},
        {false, false, false, "0 text/plain us-ascii\n"},
        {true, true, true,
         "0 multipart/mixed\n1 multipart/alternative\n1.1 text/plain utf-8 quoted-printable\n"
         "1.2 text/html utf-8 quoted-printable\n"
         "2 application/ms-tnef  base64 attachment winmail.dat winmail.dat\n"},
        {true, false, true,
         "0 multipart/mixed\n1 text/plain utf-8 quoted-printable\n"
         "2 application/ms-tnef  base64 attachment winmail.dat winmail.dat\n"},
        {false, true, true,
         "0 multipart/mixed\n1 text/html utf-8 quoted-printable\n"
         "2 application/ms-tnef  base64 attachment winmail.dat winmail.dat\n"},
        {false, false, true,
         "0 multipart/mixed\n1 text/plain us-ascii\n"
         "2 application/ms-tnef  base64 attachment winmail.dat winmail.dat\n"},
    };
    for (const Case& c : cases) {
        IMAPMessage message(nullptr, nullptr, 0, nullptr);
        if (c.text)
            message.setTextBody("plain text\r\n", 12);
        if (c.html)
            message.setHtmlBody("<p>html</p>", 12);
        if (c.tnef)
            AddTnef(message, "TNEF data");
        std::string tree = PythonTree(Rendered(message));
        EXPECT_EQ(Shape(tree), c.shape) << c.text << c.html << c.tnef << "\n" << tree;
        // Building again gives the same tree.
        EXPECT_EQ(Shape(PythonTree(Rendered(message))), c.shape);
    }
    // Each message ended with its turn of the loop, so the files of the TNEF attachments must be
    // gone.
    EXPECT_EQ(FilesInTmp(), 0);
}

TEST_F(MessageBody, AttachmentsDecodeBackByteForByte) {
    QB_REQUIRE_PYTHON();
    // Lengths 1, 2 and 3 end in two, one and no base64 padding characters; 46 and 65537 go one
    // byte past the length before them.
    const size_t sizes[] = {0, 1, 2, 3, 45, 46, 65536, 65537, 3 * 1024 * 1024 + 17};
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setTextBody("see attachments", 15);
    std::vector<std::string> data;
    unsigned seed = 1;
    for (size_t size : sizes) {
        data.push_back(RandomBytes(size, seed++));
        IMAPAttachment* a = message.addAttachment(false);
        a->setFileName("file" + std::to_string(size) + ".bin");
        // Appended in uneven chunks, as the export copies a stream.
        for (size_t off = 0; off < size; off += 7000) {
            // 7000 is one more than a multiple of 3, so chunks end inside a base64 group, and the
            // encoder must not pad there. 65536 bytes take nine full chunks and one of 2536.
            size_t n = size - off < 7000 ? size - off : 7000;
            ASSERT_EQ(a->appendData(data.back().data() + off, n), 0);
        }
        // The loop does not run for size 0. This call makes the attachment one with empty data,
        // which is written as base64, unlike one that was never appended to.
        if (size == 0)
            a->appendData("", 0);
    }
    // A text attachment with 8-bit bytes travels quoted-printable.
    std::string text = "caf\xe9 line\r\n=equals and trailing blank \r\nlast";
    IMAPAttachment* t = message.addAttachment(false);
    // The type comes from the .txt extension. The content has what quoted-printable must escape: a
    // byte above 127, an equals sign and a blank before a line end.
    t->setFileName("notes.txt");
    t->appendData(text.data(), text.size());

    std::string dump = qbtest::TempDir() + "/dump";
    ASSERT_EQ(system(("mkdir -p " + dump).c_str()), 0);
    std::string tree = PythonTree(Rendered(message), dump);
    ASSERT_EQ(tree.find("defects"), std::string::npos) << tree;
    for (size_t i = 0; i < data.size(); ++i) {
        // The text body is part 1, so attachment i is part i + 2: the empty one is 2.bin and the
        // text attachment after the nine binary ones is 11.bin.
        std::string got = qbtest::ReadFile(dump + "/" + std::to_string(i + 2) + ".bin");
        EXPECT_EQ(got.size(), data[i].size()) << sizes[i];
        // Compared as a truth value, so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(got == data[i]) << "size " << sizes[i];
    }
    std::string got = qbtest::ReadFile(dump + "/" + std::to_string(data.size() + 2) + ".bin");
    // Python hands text back with its own line ends.
    std::string lf = text;
    // Erases the CR and leaves the LF, so each pass removes one pair and the loop ends when none
    // is left.
    for (size_t p; (p = lf.find("\r\n")) != std::string::npos;)
        lf.erase(p, 1);
    EXPECT_EQ(got, lf);
    // The empty cell between the tabs is the charset: none is declared for attached text, as its
    // bytes could be in any.
    EXPECT_NE(tree.find("text/plain\t\tquoted-printable\tattachment\tnotes.txt\tnotes.txt"),
              std::string::npos)
        << tree;
    EXPECT_NE(tree.find("application/octet-stream\t\tbase64\tattachment\tfile0.bin"),
              std::string::npos)
        << tree;
}

TEST_F(MessageBody, TypesNamesAndInlineParts) {
    QB_REQUIRE_PYTHON();
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    // The code page names the charset of the HTML part and of the encoded file name further down.
    message.setCodePage(1252);
    message.setHtmlBody("<img src=cid:logo>", 18);
    IMAPAttachment* image = message.addAttachment(false);
    image->setFileName("logo.PNG");
    // The content id is what makes this part inline and the root multipart/related, so that the
    // HTML can refer to it by cid. The upper-case extension still gives image/png.
    image->setContentId("logo");
    image->appendData("\x89PNG", 4);
    IMAPAttachment* noDot = message.addAttachment(false);
    // Without an extension the type falls back to application/octet-stream.
    noDot->setFileName("README");
    noDot->appendData("x", 1);
    IMAPAttachment* typed = message.addAttachment(false);
    typed->setFileName("data.png");
    // A type set by hand wins over the one the .png extension would give.
    typed->setType(TYPEAPPLICATION);
    typed->setSubtype("x-custom");
    typed->appendData("y", 1);
    IMAPAttachment* named = message.addAttachment(false);
    // These are bytes of the code page. The name cell comes back decoded as UTF-8, while the
    // filename cell shows the encoded word as it was written.
    named->setFileName("R\xe9sum\xe9.pdf");
    named->appendData("%PDF", 4);
    // Nothing is ever appended: the part is still written with the type from its name, but has no
    // encoding.
    IMAPAttachment* empty = message.addAttachment(false);
    empty->setFileName("never-written.doc");

    std::string tree = PythonTree(Rendered(message));
    EXPECT_EQ(Shape(tree),
              "0 multipart/related\n"
              "1 text/html windows-1252 quoted-printable\n"
              "2 image/png  base64 inline logo.PNG logo.PNG\n"
              "3 application/octet-stream  base64 attachment README README\n"
              "4 application/x-custom  base64 attachment data.png data.png\n"
              "5 application/pdf  base64 attachment R\xc3\xa9sum\xc3\xa9.pdf "
              "=?windows-1252?Q?R=E9sum=E9=2Epdf?=\n"
              "6 application/msword   attachment never-written.doc never-written.doc\n")
        << tree;
    // The brackets are added when writing; setContentId was given the bare id.
    EXPECT_NE(Rendered(message).find("Content-ID: <logo>"), std::string::npos);
}

TEST_F(MessageBody, AsciiCharsetTurnsToWindows1252ForEightBitText) {
    QB_REQUIRE_PYTHON();
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setCharset("us-ascii", 20127);
    // One byte above 127 is enough to give up us-ascii for the whole message: the HTML is plain
    // ASCII and is labelled windows-1252 too.
    message.setTextBody("na\xefve", 5);
    message.setHtmlBody("<b>x</b>", 8);
    std::string tree = PythonTree(Rendered(message));
    EXPECT_NE(tree.find("1\ttext/plain\twindows-1252"), std::string::npos) << tree;
    EXPECT_NE(tree.find("2\ttext/html\twindows-1252"), std::string::npos) << tree;
}

TEST_F(MessageBody, AttachedMessagesAreWrittenWhole) {
    QB_REQUIRE_PYTHON();
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setTextBody("outer", 5);
    IMAPAttachment* first = message.addAttachment(false);
    first->setFileName("a.txt");
    first->appendData("a", 1);
    IMAPAttachment* carrier = message.addAttachment(false);
    carrier->setFileName("Forwarded.msg");
    // The inner message names its carrier as parent and is then handed to it, so both directions
    // are linked; the test does not delete it.
    IMAPMessage* inner = new IMAPMessage(nullptr, nullptr, 0, carrier);
    carrier->setEmbeddedMessage(inner);
    inner->setSubject("Inner subject");
    inner->setSenderName("Inner");
    inner->setSenderAddress("inner@example.org");
    inner->setTextBody("inner text", 10);
    IMAPAttachment* deep = inner->addAttachment(false);
    deep->setFileName("deep.gif");
    std::string gif = RandomBytes(300, 9);
    deep->appendData(gif.data(), gif.size());
    IMAPAttachment* deeper = inner->addAttachment(false);
    deeper->setFileName("deeper.bin");
    deeper->appendData("z", 1);

    std::string dump = qbtest::TempDir() + "/dump";
    ASSERT_EQ(system(("mkdir -p " + dump).c_str()), 0);
    std::string tree = PythonTree(Rendered(message), dump);
    // The inner message's multipart has no line or number of its own, so its parts follow directly
    // below 3 as 3.1 to 3.3. The subject line shows that the inner header was written as well.
    EXPECT_EQ(Shape(tree),
              "0 multipart/mixed\n"
              "1 text/plain utf-8 quoted-printable\n"
              "2 text/plain  quoted-printable attachment a.txt a.txt\n"
              "3 message/rfc822   inline Forwarded.msg Forwarded.msg\n"
              "3.1 text/plain utf-8 quoted-printable\n"
              "3.2 image/gif  base64 attachment deep.gif deep.gif\n"
              "3.3 application/octet-stream  base64 attachment deeper.bin deeper.bin\n"
              "3.subject Inner subject\n")
        << tree;
    // Read after rendering; the sections must agree with the numbers in the parsed tree, through
    // the embedded message.
    EXPECT_EQ(deep->getSection(), "3.2");
    EXPECT_EQ(deeper->getSection(), "3.3");
    EXPECT_TRUE(qbtest::ReadFile(dump + "/3.2.bin") == gif);
}

TEST_F(MessageBody, TemporaryFilesGoWithTheirAttachments) {
    {
        IMAPMessage message(nullptr, nullptr, 0, nullptr);
        for (int i = 0; i < 3; ++i) {
            IMAPAttachment* a = message.addAttachment(i == 0);
            a->setFileName("f.bin");
            ASSERT_EQ(a->appendData("abc", 3), 0);
            // A match at position 0 means that the path starts with this test's folder.
            EXPECT_EQ(a->getTempFileName().rfind(tmp + "/", 0), 0u);
        }
        EXPECT_EQ(FilesInTmp(), 3);
        // Built twice to show that building neither uses up the attachments' files nor leaves new
        // ones beside them.
        ASSERT_TRUE(message.buildStructure());
        ASSERT_TRUE(message.buildStructure());
        EXPECT_EQ(FilesInTmp(), 3);
    }
    // The scope above ended the message, and its three files must have gone with it.
    EXPECT_EQ(FilesInTmp(), 0);

    // A folder that cannot be written: appendData fails, nothing is left.
    setenv("TMPDIR", (tmp + "/missing").c_str(), 1);
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    IMAPAttachment* a = message.addAttachment(false);
    EXPECT_EQ(a->appendData("abc", 3), -1);
    // After the failed append there is no data to encode, so the result is null, as for an
    // attachment never written to.
    EXPECT_EQ(a->readEncoded(), nullptr);
}

namespace {

// "number type/subtype encoding" of every part as the toolkit's own parser
// reads the text, numbered as IMAP numbers parts.
void ToolkitShape(BODY* body, const std::string& number, std::string& out) {
    // A part may lack a subtype, and a null pointer must not reach the string.
    std::string type =
        std::string(body_types[body->type]) + "/" + (body->subtype ? body->subtype : "");
    // Lowered to match Python's spelling. The cast keeps the argument in the range that tolower
    // accepts.
    for (char& c : type)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    out += (number.empty() ? "0" : number) + " " + type;
    // Encodings are compared for leaf parts and messages; PythonShape leaves them out for
    // multiparts too.
    if (body->type != TYPEMULTIPART)
        out += std::string(" ") + body_encodings[body->encoding];
    out += "\n";
    if (body->type == TYPEMULTIPART) {
        // Counting starts again at 1 on each level. Children of the root get a bare number, those
        // below 2 get 2.1, 2.2 and so on.
        int i = 1;
        for (PART* p = body->nested.part; p; p = p->next, ++i)
            ToolkitShape(&p->body,
                         number.empty() ? std::to_string(i) : number + "." + std::to_string(i),
                         out);
    } else if (body->type == TYPEMESSAGE && body->nested.msg && body->nested.msg->body) {
        // A multipart directly inside a message has no number in IMAP, so it is skipped and its
        // children count from the message: under 3 they are 3.1 and 3.2. A single body gets .1
        // itself.
        BODY* inner = body->nested.msg->body;
        if (inner->type == TYPEMULTIPART) {
            int i = 1;
            for (PART* p = inner->nested.part; p; p = p->next, ++i)
                ToolkitShape(&p->body, number + "." + std::to_string(i), out);
        } else {
            ToolkitShape(inner, number + ".1", out);
        }
    }
}

// The same lines from Python's tree.
std::string PythonShape(const std::string& tree) {
    std::istringstream in(tree);
    std::string line, out;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '\t'))
            cells.push_back(cell);
        // Subject lines and lines with too few cells describe no part, and the toolkit's side has
        // no counterpart for them.
        if (cells.size() < 4 || cells[0].find("subject") != std::string::npos)
            continue;
        out += cells[0] + " " + cells[1];
        // An empty cell means that the part names no encoding; MIME's default is 7bit, which is
        // what the toolkit's parser reports.
        if (cells[1].compare(0, 10, "multipart/") != 0)
            out += " " + (cells[3].empty() ? std::string("7bit") : cells[3]);
        out += "\n";
    }
    return out;
}

}  // namespace

TEST_F(MessageBody, TheToolkitsParserReadsTheSameTree) {
    QB_REQUIRE_PYTHON();
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setSubject("Tree \xc3\xa9");
    message.setSenderName("Ann");
    message.setSenderAddress("ann@example.org");
    message.setTextBody("text", 4);
    message.setHtmlBody("<p>html</p>", 11);
    AddTnef(message, RandomBytes(500, 2));
    IMAPAttachment* image = message.addAttachment(false);
    image->setFileName("logo.gif");
    image->setContentId("logo@x");
    image->appendData("GIF89a", 6);
    IMAPAttachment* carrier = message.addAttachment(false);
    carrier->setFileName("fwd.eml");
    IMAPMessage* inner = new IMAPMessage(nullptr, nullptr, 0, carrier);
    carrier->setEmbeddedMessage(inner);
    inner->setSubject("inner");
    inner->setHtmlBody("<b>in</b>", 9);

    // The parser reads this buffer in place, so the string must stay alive and unchanged until
    // parsing is done.
    std::string text = Rendered(message);
    // Adding 4 steps over the empty line, so the header length includes it and the body starts
    // right there.
    size_t header = text.find("\r\n\r\n") + 4;
    STRING bs;
    string_init(&bs, &mail_string, const_cast<char*>(text.data()), text.size());
    // The string spans the whole message, so it has to be moved past the header; otherwise the
    // header lines would be read as body.
    string_setpos(&bs, header);
    ENVELOPE* env = nullptr;
    BODY* body = nullptr;
    rfc822_parse_msg_full(&env, &body, text.data(), header, &bs, "default.host", 0, RFC822_CRLF);
    ASSERT_TRUE(env && body);
    // The envelope keeps the subject as it stands in the header: still encoded, its blank written
    // as an underscore.
    EXPECT_STREQ(env->subject, "=?utf-8?Q?Tree_=C3=A9?=");
    ASSERT_TRUE(env->from);
    // The default host given to the parser is for addresses that lack one and must not replace the
    // sender's.
    EXPECT_STREQ(env->from->host, "example.org");
    std::string shape;
    ToolkitShape(body, "", shape);
    // Both parsers read the same text, so a difference means that one of them understands the
    // structure otherwise.
    EXPECT_EQ(shape, PythonShape(PythonTree(text)));
    EXPECT_NE(shape.find("0 multipart/related\n"), std::string::npos) << shape;
    // The inner message has a single HTML body and no multipart, so that body is 4.1.
    EXPECT_NE(shape.find("4 message/rfc822 7bit\n4.1 text/html quoted-printable\n"),
              std::string::npos)
        << shape;
    mail_free_envelope(&env);
    mail_free_body(&body);
}
