// What the RFC 822 writer produces, read back by Python's email package:
// the same structure and the same decoded contents.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mail/rfc822_output.h"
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
    Message m;
    m.env.reset(mail_newenvelope());
    m.env->date = cpystr("Tue, 3 Jul 2007 14:05:09 +0200");
    m.env->from = Mailbox("Ann Example", "ann", "example.org");
    m.env->subject = cpystr("Quarterly report and minutes");
    ADDRESS** tail = &m.env->to;
    for (int i = 0; i < 12; ++i) {
        std::string personal =
            i % 3 ? "Person " + std::to_string(i) : "Doe, John " + std::to_string(i);
        std::string mailbox = "person" + std::to_string(i);
        *tail = Mailbox(personal.c_str(), mailbox.c_str(), "example.com");
        tail = &(*tail)->next;
        m.to.push_back(personal + " <" + mailbox + "@example.com>");
    }
    m.env->cc = Mailbox(nullptr, "carl", "example.net");
    m.env->message_id = cpystr("<3@example.org>");

    m.plain =
        "Caf\xe9 au lait at 10:00.\r\nA line that is long enough to need a soft break "
        "somewhere past the seventy-sixth column.\r\nTrailing blank \r\n";
    m.html = "<p>Caf\xe9 au lait</p>\r\n";
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i)
        m.binary += static_cast<char>(random() & 0xff);
    m.inner =
        "From: Carl <carl@example.net>\r\n"
        "Subject: Minutes\r\n"
        "\r\n"
        "Minutes of the meeting.\r\n";

    BODY* body = mail_newbody();
    m.body.reset(body);
    body->type = TYPEMULTIPART;
    body->subtype = cpystr("MIXED");
    BODY* alternative = AddPart(body);
    alternative->type = TYPEMULTIPART;
    alternative->subtype = cpystr("alternative");
    Fill(AddPart(alternative), TYPETEXT, "plain", ENC8BIT, m.plain)->parameter =
        Parameters({{"charset", "windows-1252"}});
    Fill(AddPart(alternative), TYPETEXT, "html", ENC8BIT, m.html)->parameter =
        Parameters({{"charset", "windows-1252"}});
    BODY* file = Fill(AddPart(body), TYPEAPPLICATION, "octet-stream", ENCBINARY, m.binary);
    file->parameter = Parameters({{"name", "Q3 report.bin"}});
    file->disposition.type = cpystr("attachment");
    file->disposition.parameter = Parameters({{"filename", "Q3 report.bin"}});
    BODY* message = Fill(AddPart(body), TYPEMESSAGE, "rfc822", ENC7BIT, m.inner);
    message->disposition.type = cpystr("inline");
    return m;
}

std::string Write(Message& m) {
    mailtest::Sink sink;
    EXPECT_EQ(1, rfc822_output(nullptr, m.env.get(), m.body.get(), mailtest::SinkWrite, &sink, 0));
    return sink.text;
}

TEST(Rfc822OutputReadBackTest, PythonEmailReadsTheSameMessage) {
    Message m = RichMessage();
    const std::string text = Write(m);
    // Seven bits and lines of at most 78 characters after encoding.
    size_t column = 0;
    for (unsigned char c : text) {
        ASSERT_LT(c, 0x80);
        column = c == '\n' ? 0 : column + 1;
        ASSERT_LE(column, 79u);
    }
    std::string expected = "From: Ann Example <ann@example.org>\n";
    for (const std::string& to : m.to)
        expected += "To: " + to + "\n";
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

}  // namespace
