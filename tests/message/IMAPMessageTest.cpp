/*
 * Checks IMAPMessage in two ways: directly through its fields and lists, and through the text a
 * commit would write. The header tests set values, turn the message into text with Rendered and
 * pick headers out of it with HeaderValue, so what they compare is the finished header, encoded
 * and unfolded. Rendered runs the build again at each call, so a test may change a message and
 * render it a second time. The messages here have neither session nor folder, so no server is
 * needed.
 */
#include "message/IMAPMessage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "foundation/List.h"
#include "mail/access/mail.h"
#include "message/IMAPAttachment.h"
#include "tests/message/support/MessageOracle.h"

using msgtest::HeaderValue;
using msgtest::Rendered;

namespace {

// Puts a semicolon after each name, so a list of One and Two gives "One;Two;" and an empty list
// gives "". One string comparison thus covers both order and count.
std::string Names(List* list) {
    std::string out;
    for (ListItem* item = list->GetHead(); item; item = item->GetNext())
        out += item->GetName() + ";";
    return out;
}

}  // namespace

TEST(IMAPMessage, SettersStoreWhatTheyAreGiven) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(message.priority, -1);
    // The date starts as the time of construction; five seconds leave room for a slow run.
    EXPECT_LE(std::labs(static_cast<long>(message.date - time(nullptr))), 5);
    // The length decides what is stored, not the first NUL: all four bytes a, b, NUL, c are kept.
    // The expected string needs its own length for the same reason.
    message.setTextBody("ab\0c", 4);
    EXPECT_EQ(message.textBody, std::string("ab\0c", 4));
    // The HTML setter differs from the text setter: a NUL at the end of the counted bytes is
    // dropped, so lengths 4 and 3 give the same body.
    message.setHtmlBody("<p>\0", 4);
    EXPECT_EQ(message.htmlBody, "<p>");
    message.setHtmlBody("<p>", 3);
    EXPECT_EQ(message.htmlBody, "<p>");
    EXPECT_EQ(message.setTransportHeaders("Received: x\r\n"), 0);

    unsigned char other[16] = {0};
    unsigned count = 0;
    // A new message already has a GUID. The caller owns the returned array and must free it with
    // delete[].
    unsigned char* bytes = message.getGuidData(&count);
    // matchesGuid takes only a pointer, so the size is settled before the bytes are compared.
    ASSERT_EQ(count, 16u);
    EXPECT_TRUE(message.matchesGuid(bytes));
    EXPECT_FALSE(message.matchesGuid(other));
    delete[] bytes;
}

TEST(IMAPMessage, RecipientListsCopyInOrderAndClear) {
    IMAPMessage a(nullptr, nullptr, 0, nullptr), b(nullptr, nullptr, 0, nullptr);
    a.addTo("One", "one@x");
    a.addTo("Two", "two@x");
    a.addCc("C", "c@x");
    a.addReplyTo("r@x");
    b.copyRecipients(&a);
    EXPECT_EQ(Names(b.toNames), "One;Two;");
    EXPECT_EQ(Names(b.toAddresses), "one@x;two@x;");
    EXPECT_EQ(Names(b.ccAddresses), "c@x;");
    // Reply-To is left out of the copy even though a has an entry there.
    EXPECT_EQ(b.replyTo->GetCount(), 0);
    a.clearRecipients();
    // Counts cannot be negative, so a zero sum means that each list is empty. Unlike the copy,
    // clearing includes Reply-To.
    EXPECT_EQ(a.toNames->GetCount() + a.replyTo->GetCount() + a.ccAddresses->GetCount(), 0);
}

TEST(IMAPMessage, TnefAttachmentIsSingleAndFirst) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    EXPECT_FALSE(message.hasAttachments());
    IMAPAttachment* plain = message.addAttachment(false);
    IMAPAttachment* tnef = message.addAttachment(true);
    IMAPAttachment* tnef2 = message.addAttachment(true);
    // Asking for a TNEF attachment again gives a new object, which becomes the current one. From
    // here on tnef serves only as a pointer value and is not dereferenced.
    EXPECT_EQ(message.getTnefAttachment(), tnef2);
    EXPECT_NE(tnef, tnef2);
    // Three calls to addAttachment leave one list entry, the plain attachment; the TNEF part is
    // reached through getTnefAttachment instead.
    EXPECT_EQ(message.getAttachments()->GetCount(), 1);
    EXPECT_EQ(message.findAttachment(plain->getBodyPart()), plain);
    tnef2->setType(TYPEAPPLICATION);
    tnef2->setSubtype("ms-tnef");
    tnef2->setFileName("winmail.dat");
    ASSERT_TRUE(message.buildStructure());
    // Outside the build the TNEF part is not a member of the list.
    EXPECT_EQ(message.getAttachments()->GetCount(), 1);
    // The build numbers the TNEF part before the plain one, although the plain one was added
    // first.
    EXPECT_EQ(tnef2->getSection(), "2");
    EXPECT_EQ(plain->getSection(), "3");
}

TEST(IMAPMessage, EnvelopeHeaders) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setSenderName("Ann Example");
    message.setSenderAddress("ann@example.org");
    message.addTo("Bob", "bob@example.org");
    // An empty name gives the bare address, without angle brackets.
    message.addTo("", "carol@example.org");
    message.addBcc("Hidden", "h@example.org");
    message.setSubject("plain subject");
    std::string text = Rendered(message);
    EXPECT_EQ(HeaderValue(text, "From"), "Ann Example <ann@example.org>");
    EXPECT_EQ(HeaderValue(text, "To"), "Bob <bob@example.org>, carol@example.org");
    EXPECT_EQ(HeaderValue(text, "Bcc"), "Hidden <h@example.org>");
    EXPECT_EQ(HeaderValue(text, "Subject"), "plain subject");
    // A priority that was never set is still written, as its initial -1.
    EXPECT_EQ(HeaderValue(text, "X-Priority"), "-1");
    EXPECT_EQ(HeaderValue(text, "X-Mailer"), "Telvane Arcwell Connector 3.1.5-1112228");
    // The return path comes from the sender address, split at the @ into mailbox and host.
    ASSERT_NE(message.getEnvelope()->return_path, nullptr);
    EXPECT_STREQ(message.getEnvelope()->return_path->host, "example.org");
    EXPECT_EQ(HeaderValue(text, "Disposition-Notification-To"), "");
    std::string id = HeaderValue(text, "Message-ID");
    // Only the end of the identifier is fixed: the sender's domain. "@example.org>" is 13
    // characters long.
    EXPECT_EQ(id.substr(id.size() - 13), "@example.org>");

    // A second build keeps the Message-ID.
    message.setPriority(1);
    // The changed priority shows that the headers really were built again, so the unchanged
    // Message-ID was kept on purpose and not merely left over in old text.
    std::string again = Rendered(message);
    EXPECT_EQ(HeaderValue(again, "Message-ID"), id);
    EXPECT_EQ(HeaderValue(again, "X-Priority"), "1");
}

TEST(IMAPMessage, FlagStatusAndReceipts) {
    struct Case {
        int status;
        unsigned colour;
        const char* flag;
        const char* completed;
        const char* colourName;
    } cases[] = {
        {0, 0, "", "", ""},
        {1, 0, "Follow Up", "Completed", ""},
        {2, 6, "Follow Up", "", "Red"},
        {2, 1, "Follow Up", "", "Purple"},
        {2, 7, "Follow Up", "", ""},
    };
    // A fresh message for each row keeps one status from showing up in the next. Status 1 gives
    // the flag and the completed header, status 2 the flag and a colour where the number has a
    // name: 6 is Red, 1 is Purple, 7 has none.
    for (const Case& c : cases) {
        IMAPMessage message(nullptr, nullptr, 0, nullptr);
        message.setFlagStatus(c.status, c.colour);
        std::string text = Rendered(message);
        EXPECT_EQ(HeaderValue(text, "X-Message-Flag"), c.flag) << c.status;
        EXPECT_EQ(HeaderValue(text, "X-Message-Completed"), c.completed) << c.status;
        EXPECT_EQ(HeaderValue(text, "X-Message-Followup-Color"), c.colourName) << c.colour;
    }
    // Return-Receipt-To even without an address; Disposition-Notification-To
    // only with one.
    IMAPMessage receipts(nullptr, nullptr, 0, nullptr);
    receipts.setReadReceipt(true);
    receipts.setDeliveryReceipt(true);
    std::string text = Rendered(receipts);
    // HeaderValue returns "" both for a missing header and for an empty one, so presence is
    // checked in the raw text.
    EXPECT_EQ(text.find("Disposition-Notification-To"), std::string::npos);
    EXPECT_NE(text.find("Return-Receipt-To"), std::string::npos);
    receipts.setSenderAddress("me@x.org");
    text = Rendered(receipts);
    EXPECT_EQ(HeaderValue(text, "Disposition-Notification-To"), "me@x.org");
}

TEST(IMAPMessage, NamesAndSubjectsBecomeEncodedWordsWithACharset) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setCodePage(1252);
    // In code page 1252 the byte F6 is an o with umlaut.
    message.setSenderName("J\xf6rg");
    message.setSenderAddress("joerg@example.org");
    message.addTo("tab\there", "t@example.org");
    message.addTo("same@example.org", "same@example.org");
    // The literal is split because the e would otherwise be read as another hex digit of \xdf.
    message.setSubject(
        "Gr\xfc\xdf"
        "e a b=c");
    std::string text = Rendered(message);
    // In Q encoding the bytes FC and DF become =FC and =DF, a space becomes an underscore, and the
    // equals sign itself must be written =3D.
    EXPECT_EQ(HeaderValue(text, "Subject"), "=?windows-1252?Q?Gr=FC=DFe_a_b=3Dc?=");
    EXPECT_EQ(HeaderValue(text, "From"), "=?windows-1252?Q?J=F6rg?= <joerg@example.org>");
    // A tab leads to a quoted string, not an encoded word. A name equal to its address is dropped,
    // leaving the address alone.
    EXPECT_EQ(HeaderValue(text, "To"), "\"tab\there\" <t@example.org>, same@example.org");

    // Without a code page the words are UTF-8, never "=??Q?".
    IMAPMessage utf8(nullptr, nullptr, 0, nullptr);
    utf8.setSubject("\xc3\xa9t\xc3\xa9");
    text = Rendered(utf8);
    EXPECT_EQ(HeaderValue(text, "Subject"), "=?utf-8?Q?=C3=A9t=C3=A9?=");

    std::string word;
    // The last argument picks the form: false gives Q, true gives B (Base64). Plain ASCII is
    // encoded too, so the choice to leave a plain subject as it is lies with the caller.
    utf8.encodeWord("a b=c", word, false);
    EXPECT_EQ(word, "=?utf-8?Q?a_b=3Dc?=");
    utf8.encodeWord("\xc3\xa9", word, true);
    EXPECT_EQ(word, "=?utf-8?B?w6k=?=");
    // word still holds the previous result here, so empty input has to clear it.
    utf8.encodeWord("", word, false);
    EXPECT_EQ(word, "");
    // A literal underscore must be escaped because a bare one stands for a space, and a question
    // mark because it separates the fields of the word.
    utf8.encodeWord("(x)_?", word, false);
    EXPECT_EQ(word, "=?utf-8?Q?=28x=29=5F=3F?=");
}

TEST(IMAPMessage, NoHeaderInjectionThroughSetters) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    // Each value below carries a line break followed by something that reads like a header.
    message.setSubject("hello\r\nBcc: victim@example.org");
    message.setSenderName("Evil\nX-Injected: 1");
    message.setSenderAddress("a@example.org");
    message.addTo("To\r\nX-Other: 2", "b@example.org\r\nX-Third: 3");
    IMAPAttachment* a = message.addAttachment(false);
    a->setType(TYPEAPPLICATION);
    a->setSubtype("pdf\r\nX-Part: 4");
    a->setContentId("id\r\nX-Id: 5");
    a->setFileName("f\r\nX-Name: 6.pdf");
    a->appendData("x", 1);
    std::string text = Rendered(message);
    std::string header = msgtest::HeaderBlock(text);
    // The search includes the line break, because the words may stay in the value as long as they
    // do not start a line.
    EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nX-Injected"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nX-Other"), std::string::npos) << header;
    EXPECT_EQ(header.find("\r\nX-Third"), std::string::npos) << header;
    // Part headers come after the first empty line, outside the header block, so these names are
    // looked for in the whole text.
    for (const char* name : {"\r\nX-Part", "\r\nX-Id", "\r\nX-Name"})
        EXPECT_EQ(text.find(name), std::string::npos) << name << "\n" << text;
    // CR and LF each turn into one space, hence the two spaces.
    EXPECT_EQ(HeaderValue(text, "Subject"), "hello  Bcc: victim@example.org");
}

TEST(IMAPMessage, AddressWithoutAtIsAPlainAddress) {
    IMAPMessage message(nullptr, nullptr, 0, nullptr);
    message.setSenderName("SMTP Delivery Error");
    message.setSenderAddress("smtp_error");
    message.addTo("Error", "Error");
    std::string text = Rendered(message);
    EXPECT_EQ(HeaderValue(text, "From"), "SMTP Delivery Error <smtp_error>");
    EXPECT_EQ(HeaderValue(text, "To"), "Error");
    std::string id = HeaderValue(text, "Message-ID");
    // With no domain in the sender address, the Message-ID ends in "server" instead.
    EXPECT_EQ(id.substr(id.size() - 8), "@server>");
}

TEST(IMAPMessage, DatesUnderAFixedZone) {
    struct Case {
        const char* zone;
        time_t when;
        const char* date;
    } cases[] = {
        // 2026-12-31 23:30:00 UTC, across the year end in a zone with minutes.
        {"Asia/Kolkata", 1798759800, "Fri, 01 Jan 2027 05:00:00 +0530"},
        {"UTC", 1798759800, "Thu, 31 Dec 2026 23:30:00 +0000"},
        {"America/St_Johns", 1798759800, "Thu, 31 Dec 2026 20:00:00 -0330"},
        {"XYZ0:30", 1798759800, "Thu, 31 Dec 2026 23:00:00 -0030"},
    };
    // All rows use one instant, 23:30 UTC. Kolkata adds 5:30 and lands at 05:00 on the next day,
    // in the next year. In a POSIX zone string a positive offset lies west of UTC, so XYZ0:30
    // gives -0030, where the sign must survive an hour part of zero.
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        // The C library is told to read the changed TZ before a date is formatted.
        tzset();
        IMAPMessage message(nullptr, nullptr, 0, nullptr);
        message.date = c.when;
        EXPECT_EQ(HeaderValue(Rendered(message), "Date"), c.date) << c.zone;
    }
}
