// What the RFC 822 writer produces, read back by Python's email package and
// by the toolkit's own parser: the same structure and the same decoded
// contents.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/rfc822/rfc822_output.h"
#include "tests/mail/support/MessageRecords.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace {

using mailtest::AddPart;
using mailtest::BodyPtr;
using mailtest::EnvelopePtr;
using mailtest::Fill;
using mailtest::Hex;
using mailtest::Mailbox;
using mailtest::Parameters;

// One line per header that was asked for and per part: its type, charset
// and file name, any defects Python found, and the decoded data in hex.
const char kOracle[] = R"(import sys, email
from email import policy
from email.utils import getaddresses
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.compat32)
for name in ('From', 'To', 'Cc'):
    for real, addr in getaddresses(msg.get_all(name, [])):
        print(name + ': ' + real + ' <' + addr + '>')
print('Subject: ' + str(msg['Subject']))
def show(m, depth):
    line = '  ' * depth + m.get_content_type()
    if m.get_param('charset'):
        line += ' charset=' + m.get_param('charset')
    if m.get_filename():
        line += ' filename=' + m.get_filename()
    if m.defects:
        line += ' defects=' + ','.join(type(d).__name__ for d in m.defects)
    print(line)
    if m.is_multipart():
        for part in m.get_payload():
            show(part, depth + 1)
    else:
        print('  ' * depth + 'data=' + m.get_payload(decode=True).hex())
show(msg, 0)
)";

// One message together with the answers the tests expect: env and body own the trees handed to the
// writer, while the strings keep the raw contents, so both readers' results can be compared with
// the bytes before any transfer encoding.
struct Message {
    EnvelopePtr env;
    BodyPtr body;
    std::string plain, html, binary, inner;
    std::vector<std::string> to;  // "personal <mailbox@host>" as Python gives it
};

// A message with every kind of part the export writes and a few more:
// 8-bit texts and binary data that the 7-bit pass must encode, an included
// message, a file name that needs quoting and a To list that folds.
Message RichMessage() {
    // Built from constants and a fixed seed, so both read-back tests start from an identical
    // message.
    Message m;
    m.env.reset(mail_newenvelope());
    m.env->date = cpystr("Tue, 3 Jul 2007 14:05:09 +0200");
    m.env->from = Mailbox("Ann Example", "ann", "example.org");
    m.env->subject = cpystr("Quarterly report and minutes");
    // tail holds the address of the link to fill next, first env->to and then each new address's
    // next. The list therefore grows at its end, in the same order as m.to, and the first entry
    // needs no special case.
    ADDRESS** tail = &m.env->to;
    for (int i = 0; i < 12; ++i) {
        // Recipients 0, 3, 6 and 9 get a name with a comma, such as "Doe, John 0". Written without
        // quotes, that name would read back as two addresses.
        std::string personal =
            i % 3 ? "Person " + std::to_string(i) : "Doe, John " + std::to_string(i);
        std::string mailbox = "person" + std::to_string(i);
        *tail = Mailbox(personal.c_str(), mailbox.c_str(), "example.com");
        tail = &(*tail)->next;
        m.to.push_back(personal + " <" + mailbox + "@example.com>");
    }
    m.env->cc = Mailbox(nullptr, "carl", "example.net");
    m.env->message_id = cpystr("<3@example.org>");

    // Each line tests something different: a byte above 0x7f, a line over 76 characters, and a
    // blank just before CR LF, which a quoted-printable decoder would drop unless it was written
    // as =20.
    m.plain =
        "Caf\xe9 au lait at 10:00.\r\nA line that is long enough to need a soft break "
        "somewhere past the seventy-sixth column.\r\nTrailing blank \r\n";
    m.html = "<p>Caf\xe9 au lait</p>\r\n";
    // The default-constructed sequence of mt19937 is fixed by the standard for a given seed, so a
    // failure on these 1000 bytes can be repeated. They may include NUL, so the data must be
    // handled by length.
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i)
        m.binary += static_cast<char>(random() & 0xff);
    m.inner =
        "From: Carl <carl@example.net>\r\n"
        "Subject: Minutes\r\n"
        "\r\n"
        "Minutes of the meeting.\r\n";

    BODY* body = mail_newbody();
    // The root is handed to its owner before any part is added, so parts hung below it are
    // released with it.
    m.body.reset(body);
    body->type = TYPEMULTIPART;
    body->subtype = cpystr("MIXED");
    BODY* alternative = AddPart(body);
    alternative->type = TYPEMULTIPART;
    alternative->subtype = cpystr("alternative");
    // Fill returns the body it filled, which lets the parameters be attached in the same
    // statement.
    Fill(AddPart(alternative), TYPETEXT, "plain", ENC8BIT, m.plain)->parameter =
        Parameters({{"charset", "windows-1252"}});
    Fill(AddPart(alternative), TYPETEXT, "html", ENC8BIT, m.html)->parameter =
        Parameters({{"charset", "windows-1252"}});
    BODY* file = Fill(AddPart(body), TYPEAPPLICATION, "octet-stream", ENCBINARY, m.binary);
    // The name is given twice, as the type's "name" and the disposition's "filename". The parser
    // test checks them separately, so losing either one shows.
    file->parameter = Parameters({{"name", "Q3 report.bin"}});
    file->disposition.type = cpystr("attachment");
    file->disposition.parameter = Parameters({{"filename", "Q3 report.bin"}});
    BODY* message = Fill(AddPart(body), TYPEMESSAGE, "rfc822", ENC7BIT, m.inner);
    message->disposition.type = cpystr("inline");
    return m;
}

// Collects the whole output in memory. The result is checked with EXPECT because an ASSERT macro
// returns without a value and can't be used in a function that returns a string.
std::string Write(Message& m) {
    mailtest::Sink sink;
    EXPECT_EQ(1, rfc822_output(nullptr, m.env.get(), m.body.get(), mailtest::SinkWrite, &sink, 0));
    return sink.text;
}

TEST(Rfc822OutputReadBackTest, PythonEmailReadsTheSameMessage) {
    Message m = RichMessage();
    const std::string text = Write(m);
    // Seven bits only, and no line past the 998 characters a line may hold.
    size_t column = 0;
    // The loop variable must be unsigned: where plain char is signed, a byte such as 0xe9 would be
    // negative and pass the test against 0x80.
    for (unsigned char c : text) {
        ASSERT_LT(c, 0x80);
        // Only LF restarts the count, so the CR before it counts as a column: 998 characters plus
        // CR give the limit of 999.
        column = c == '\n' ? 0 : column + 1;
        ASSERT_LE(column, 999u);  // the CR counted
    }
    // The lines follow the script's printing order: From, To, Cc and Subject, then the parts depth
    // first with two blanks for each level. A defect would add " defects=..." to a part's line, so
    // the comparison also demands that Python finds none.
    std::string expected = "From: Ann Example <ann@example.org>\n";
    for (const std::string& to : m.to)
        expected += "To: " + to + "\n";
    // Python gives types in lower case, so "MIXED" appears as multipart/mixed. It treats
    // message/rfc822 as a container, which is why that part has no data line of its own and its
    // inner message is shown one level deeper, as text/plain by default.
    expected +=
        "Cc:  <carl@example.net>\n"
        "Subject: Quarterly report and minutes\n"
        "multipart/mixed\n"
        "  multipart/alternative\n"
        "    text/plain charset=windows-1252\n"
        "    data=" +
        Hex(m.plain) +
        "\n"
        "    text/html charset=windows-1252\n"
        "    data=" +
        Hex(m.html) +
        "\n"
        "  application/octet-stream filename=Q3 report.bin\n"
        "  data=" +
        Hex(m.binary) +
        "\n"
        "  message/rfc822\n"
        "    text/plain\n"
        "    data=" +
        Hex("Minutes of the meeting.\r\n") + "\n";
    EXPECT_EQ(expected, mailtest::RunPython(kOracle, text));
}

// The decoded contents of a part that the parser located in text.
std::string Contents(const std::string& text, BODY* body) {
    // The offset counts from the start of the whole message, not from the body or the enclosing
    // part, so callers pass the full text at every nesting depth.
    std::string raw = text.substr(body->contents.offset, body->contents.text.size);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(raw.data());
    unsigned long len = 0;
    unsigned char* decoded = nullptr;
    if (body->encoding == ENCBASE64)
        decoded = rfc822_base64(data, raw.size(), &len);
    else if (body->encoding == ENCQUOTEDPRINTABLE)
        decoded = rfc822_qprint(data, raw.size(), &len);
    else
        return raw;
    // The copy goes by the returned length, since decoded binary data can contain NUL. The
    // decoder's buffer belongs to the caller and is released once copied.
    std::string out(reinterpret_cast<char*>(decoded), len);
    fs_give(&decoded);
    return out;
}

std::string Param(PARAMETER* p, const char* attribute) {
    for (; p; p = p->next)
        if (!strcmp(p->attribute, attribute))
            return p->value;
    return "<none>";
}

void ExpectPart(BODY* body, unsigned short type, const char* subtype, unsigned short encoding) {
    EXPECT_EQ(type, body->type);
    EXPECT_STREQ(subtype, body->subtype);
    EXPECT_EQ(encoding, body->encoding);
}

TEST(Rfc822OutputReadBackTest, ToolkitParserReadsTheSameMessage) {
    Message m = RichMessage();
    const std::string text = Write(m);
    // The first empty line ends the outer headers, because a folded header continues with white
    // space after its CR LF. Adding 4 keeps that empty line in the header and makes header the
    // offset of the body's first byte.
    const size_t header = text.find("\r\n\r\n") + 4;
    STRING bs;
    // The string covers the whole text and is then moved to the body, rather than starting there.
    // Part offsets thus count from the start of text, as Contents needs. text must outlive bs.
    string_init(&bs, mailtest::MemoryStringDriver(), const_cast<char*>(text.data()), text.size());
    string_setpos(&bs, header);
    ENVELOPE* parsedEnv = nullptr;
    BODY* parsedBody = nullptr;
    rfc822_parse_msg_full(&parsedEnv, &parsedBody, text.data(), header, &bs, "default.host", 0,
                          RFC822_CRLF);
    // Ownership is taken before the first ASSERT, which may leave the test early, so the parsed
    // trees are freed on that path too.
    EnvelopePtr env(parsedEnv);
    BodyPtr body(parsedBody);
    ASSERT_TRUE(env && body);
    EXPECT_TRUE(mailtest::LoggedTexts(MM_PARSE).empty());

    EXPECT_STREQ("Tue, 3 Jul 2007 14:05:09 +0200", env->date);
    EXPECT_STREQ("Quarterly report and minutes", env->subject);
    EXPECT_STREQ("<3@example.org>", env->message_id);
    // Each header written for this message has its own envelope field, so nothing may be left
    // among the unrecognised lines.
    EXPECT_EQ(nullptr, env->other_headers);
    ASSERT_TRUE(env->from);
    EXPECT_STREQ("Ann Example", env->from->personal);
    std::vector<std::string> to;
    for (ADDRESS* a = env->to; a; a = a->next)
        to.push_back(std::string(a->personal) + " <" + a->mailbox + "@" + a->host + ">");
    // Comparing whole lists catches a recipient lost, split or reordered where the To header
    // folds.
    EXPECT_EQ(m.to, to);
    ASSERT_TRUE(env->cc);
    EXPECT_STREQ("carl", env->cc->mailbox);
    EXPECT_STREQ("example.net", env->cc->host);

    // Subtypes read back in upper case however they were set: "MIXED" and "alternative" both do.
    ExpectPart(body.get(), TYPEMULTIPART, "MIXED", ENC7BIT);
    PART* part = body->nested.part;
    ASSERT_TRUE(part);
    ExpectPart(&part->body, TYPEMULTIPART, "ALTERNATIVE", ENC7BIT);
    PART* text1 = part->body.nested.part;
    ASSERT_TRUE(text1 && text1->next);
    // The part was set up as ENC8BIT. The writer turned it into quoted-printable, and decoding
    // must give back the original bytes, including the blank before the line end.
    ExpectPart(&text1->body, TYPETEXT, "PLAIN", ENCQUOTEDPRINTABLE);
    EXPECT_EQ("windows-1252", Param(text1->body.parameter, "CHARSET"));
    EXPECT_EQ(m.plain, Contents(text, &text1->body));
    ExpectPart(&text1->next->body, TYPETEXT, "HTML", ENCQUOTEDPRINTABLE);
    EXPECT_EQ(m.html, Contents(text, &text1->next->body));
    EXPECT_EQ(nullptr, text1->next->next);

    part = part->next;
    ASSERT_TRUE(part);
    // ENCBINARY data comes out as base64, unlike the 8-bit texts.
    ExpectPart(&part->body, TYPEAPPLICATION, "OCTET-STREAM", ENCBASE64);
    EXPECT_EQ("Q3 report.bin", Param(part->body.parameter, "NAME"));
    EXPECT_STREQ("ATTACHMENT", part->body.disposition.type);
    EXPECT_EQ("Q3 report.bin", Param(part->body.disposition.parameter, "FILENAME"));
    EXPECT_EQ(m.binary, Contents(text, &part->body));

    part = part->next;
    ASSERT_TRUE(part);
    ExpectPart(&part->body, TYPEMESSAGE, "RFC822", ENC7BIT);
    // The contents of a message part are the entire inner message, headers included, while
    // inner->body below locates only the text after its empty line.
    EXPECT_EQ(m.inner, Contents(text, &part->body));
    MESSAGE* inner = part->body.nested.msg;
    ASSERT_TRUE(inner && inner->env && inner->body);
    EXPECT_STREQ("Minutes", inner->env->subject);
    ExpectPart(inner->body, TYPETEXT, "PLAIN", ENC7BIT);
    EXPECT_EQ("Minutes of the meeting.\r\n", Contents(text, inner->body));
    EXPECT_EQ(nullptr, part->next);
}

// The extended headers come back among the unrecognised lines, in order and
// as written; the rest fill their envelope fields again.
TEST(Rfc822OutputReadBackTest, ExtendedHeadersComeBack) {
    EnvelopePtr env(mail_newenvelope());
    // The value is a complete header, folded and with its own line end. Reading it back joins the
    // fold, so CR LF and the tab become one space in the expected list.
    env->extra_headers = cpystr(
        "Received: from a.example.org by b.example.org;\r\n"
        "\tTue, 3 Jul 2007 14:00:00 +0200\r\n");
    env->newsgroups = cpystr("comp.mail.misc");
    env->from = Mailbox("Ann", "ann", "example.org");
    env->sender = Mailbox(nullptr, "sam", "example.org");
    env->reply_to = Mailbox(nullptr, "list", "example.org");
    env->bcc = Mailbox(nullptr, "dana", "example.net");
    env->write_bcc = 1;
    env->in_reply_to = cpystr("<0@example.org>");
    env->references = cpystr("<0@example.org>");
    env->followup_to = cpystr("comp.mail.misc");
    env->x_priority = cpystr("1");
    env->x_message_flag = cpystr("Follow up");
    env->x_message_followup_color = cpystr("Red");
    env->x_message_completed = cpystr("Yes");
    env->organization = cpystr("Example Org");
    env->x_ms_tnef_correlator = cpystr("<tnef@example.org>");
    env->disposition_notification_to = cpystr("ann@example.org");
    env->return_receipt_to = cpystr("ann@example.org");
    env->x_mailer = cpystr("Quickbind");
    mailtest::Sink sink;
    // With no body only headers are written, so the parser can take the whole output as header
    // text and needs neither a body pointer nor a string to read from.
    ASSERT_EQ(1, rfc822_output(nullptr, env.get(), nullptr, mailtest::SinkWrite, &sink, 0));

    ENVELOPE* parsed = nullptr;
    rfc822_parse_msg_full(&parsed, nullptr, sink.text.data(), sink.text.size(), nullptr,
                          "default.host", 0, 0);
    EnvelopePtr back(parsed);
    ASSERT_TRUE(back);
    std::vector<std::string> other;
    for (STRINGLIST* l = back->other_headers; l; l = l->next)
        other.emplace_back(reinterpret_cast<char*>(l->text.data), l->text.size);
    const std::vector<std::string> expected = {
        "Received: from a.example.org by b.example.org; Tue, 3 Jul 2007 14:00:00 +0200",
        "X-Priority: 1",
        "X-Message-Flag: Follow up",
        "X-Message-Followup-Color: Red",
        "X-Message-Completed: Yes",
        "Organization: Example Org",
        "X-MS-TNEF-Correlator: <tnef@example.org>",
        "Disposition-Notification-To: ann@example.org",
        "Return-Receipt-To: ann@example.org",
        "X-Mailer: Quickbind",
    };
    EXPECT_EQ(expected, other);
    EXPECT_STREQ("comp.mail.misc", back->newsgroups);
    EXPECT_STREQ("comp.mail.misc", back->followup_to);
    EXPECT_STREQ("<0@example.org>", back->in_reply_to);
    EXPECT_STREQ("<0@example.org>", back->references);
    // These pointers are checked together first, because the lines below read through them.
    ASSERT_TRUE(back->from && back->sender && back->reply_to && back->bcc);
    EXPECT_STREQ("sam", back->sender->mailbox);
    EXPECT_STREQ("list", back->reply_to->mailbox);
    EXPECT_STREQ("dana", back->bcc->mailbox);
    // The undisclosed-recipients line reads back as an empty group.
    ASSERT_TRUE(back->to && back->to->next);
    // A group is a start entry with a name but no host, closed by an entry with no mailbox. With
    // no members, the closing entry follows at once and ends the list.
    EXPECT_STREQ("undisclosed recipients", back->to->mailbox);
    EXPECT_EQ(nullptr, back->to->host);
    EXPECT_EQ(nullptr, back->to->next->mailbox);
    EXPECT_EQ(nullptr, back->to->next->next);
}

}  // namespace
