// The RFC 822 writer: whole messages byte for byte, the header's order and
// spelling, address folding, body headers, body preparation and refusals by
// the output callback.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "mail/rfc822/rfc822_output.h"
#include "tests/mail/support/MessageRecords.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace {

using mailtest::AddPart;
using mailtest::Addresses;
using mailtest::BodyPtr;
using mailtest::EnvelopePtr;
using mailtest::Fill;
using mailtest::GroupEnd;
using mailtest::GroupStart;
using mailtest::Mailbox;
using mailtest::Parameters;
using mailtest::Sink;
using mailtest::SinkWrite;

// One fixed date keeps the expected headers constant, so whole messages can be compared byte for
// byte.
const char kDate[] = "Tue, 3 Jul 2007 14:05:09 +0200";

// Runs the complete writer into an in-memory sink. A caller that passes result gets the return
// value to judge itself; otherwise anything but 1 fails the test. The writer prepares the body in
// place first, so afterwards the caller's body holds the new encodings, the lower-case tokens and
// any generated boundary.
std::string Output(ENVELOPE* env, BODY* body, long ok8bit = 0, long* result = nullptr) {
    Sink sink;
    long r = rfc822_output(nullptr, env, body, SinkWrite, &sink, ok8bit);
    if (result)
        *result = r;
    else
        EXPECT_EQ(1, r);
    return sink.text;
}

// Writes the header alone, up to and including its closing empty line. With a null body the MIME
// lines are left out, which lets the envelope tests compare nothing but envelope lines.
std::string Header(ENVELOPE* env, BODY* body = nullptr) {
    Sink sink;
    EXPECT_EQ(1, rfc822_output_header_stream(env, body, SinkWrite, &sink));
    return sink.text;
}

// The value of the first boundary parameter (any case), checked to be a
// generated one.
std::string GeneratedBoundary(BODY* body) {
    // compare_cstring ignores case and gives 0 on a match. The case must not matter here, because
    // the preparation pass adds "BOUNDARY" while the writing step adds "boundary".
    for (PARAMETER* p = body->parameter; p; p = p->next)
        if (!compare_cstring(p->attribute, "BOUNDARY")) {
            // regex_match has to cover the entire value: four digit groups joined by hyphens, such
            // as 12-345-678-9. Such a value holds no character that needs quoting, so the expected
            // Content-Type lines show the boundary bare.
            EXPECT_TRUE(std::regex_match(p->value, std::regex("[0-9]+-[0-9]+-[0-9]+-[0-9]+")))
                << p->value;
            return p->value;
        }
    ADD_FAILURE() << "no boundary";
    return "";
}

// Swaps every occurrence of a text for another. The tests use it to turn boundaries that differ
// from run to run into fixed words before comparing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The smallest envelope the message tests share. The caller owns the result and normally hands it
// to an EnvelopePtr. Texts go in through cpystr because freeing an envelope also frees its
// strings, so a literal must not be stored directly.
ENVELOPE* BasicEnvelope(const char* subject) {
    ENVELOPE* env = mail_newenvelope();
    env->date = cpystr(kDate);
    env->from = Mailbox("Ann Example", "ann", "example.org");
    env->subject = cpystr(subject);
    return env;
}

// An eight-bit text sent with ok8bit 0 has to come out quoted-printable: the byte E9 becomes the
// three characters =E9.
TEST(Rfc822OutputTest, PlainMessage) {
    EnvelopePtr env(BasicEnvelope("Greetings"));
    env->to = Mailbox(nullptr, "bob", "example.com");
    env->message_id = cpystr("<1@example.org>");
    BodyPtr body(mail_newbody());
    Fill(body.get(), TYPETEXT, "PLAIN", ENC8BIT, "Caf\xe9 au lait\r\nsee you\r\n");
    body->parameter = Parameters({{"CHARSET", "ISO-8859-1"}});

    // The writer ends non-empty contents with a CRLF of its own. These contents already end in
    // one, hence the empty line at the end of the message.
    EXPECT_EQ(
        "Date: Tue, 3 Jul 2007 14:05:09 +0200\r\n"
        "From: Ann Example <ann@example.org>\r\n"
        "Subject: Greetings\r\n"
        "To: bob@example.com\r\n"
        "Message-ID: <1@example.org>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=ISO-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Caf=E9 au lait\r\n"
        "see you\r\n"
        "\r\n",
        Output(env.get(), body.get()));
    // The 7-bit pass left the record quoted-printable, its tokens lower case.
    EXPECT_EQ(ENCQUOTEDPRINTABLE, body->encoding);
    // The upper-case names were lowered in the body record itself, not merely in the output. The
    // parameter's value keeps its case, as ISO-8859-1 shows above.
    EXPECT_STREQ("plain", body->subtype);
    EXPECT_STREQ("charset", body->parameter->attribute);
}

// The export's usual message: plain and HTML text as alternatives, then the
// TNEF attachment, boundaries generated.
TEST(Rfc822OutputTest, AlternativeTextsWithAttachment) {
    // The tree is a mixed multipart holding an alternative multipart (plain, html) and then an
    // attachment. Parts are written in the order in which AddPart appended them.
    EnvelopePtr env(BasicEnvelope("Report"));
    env->message_id = cpystr("<2@example.org>");
    env->x_priority = cpystr("3");
    BodyPtr body(mail_newbody());
    body->type = TYPEMULTIPART;
    body->subtype = cpystr("MIXED");
    BODY* alternative = AddPart(body.get());
    alternative->type = TYPEMULTIPART;
    alternative->subtype = cpystr("alternative");
    // Contents marked quoted-printable count as already encoded and are written as they stand.
    BODY* plain = Fill(AddPart(alternative), TYPETEXT, "plain", ENCQUOTEDPRINTABLE,
                       "Hello\r\nSee the report.\r\n");
    plain->parameter = Parameters({{"charset", "windows-1252"}});
    BODY* html =
        Fill(AddPart(alternative), TYPETEXT, "html", ENCQUOTEDPRINTABLE, "<p>Hello</p>\r\n");
    html->parameter = Parameters({{"charset", "windows-1252"}});
    // 48 bytes are chosen to spill over one base64 line: 60 characters carry the first 45 bytes,
    // and the last three, 2D 2E 2F, become "LS4v" on a second line.
    std::string tnef;
    for (int i = 0; i < 48; ++i)
        tnef += static_cast<char>(i);
    BODY* attachment = Fill(AddPart(body.get()), TYPEAPPLICATION, "ms-tnef", ENCBINARY, tnef);
    attachment->parameter = Parameters({{"name", "winmail.dat"}});
    attachment->disposition.type = cpystr("attachment");
    attachment->disposition.parameter = Parameters({{"filename", "winmail.dat"}});

    std::string text = Output(env.get(), body.get());
    // The boundaries can be read only after Output, since that call is what adds them to the two
    // multipart bodies.
    std::string outer = GeneratedBoundary(body.get());
    std::string inner = GeneratedBoundary(alternative);
    // The two must differ, or a reader could not tell the end of the inner multipart from a
    // delimiter of the outer one.
    EXPECT_NE(outer, inner);
    text = Replace(Replace(text, outer, "OUTER"), inner, "INNER");
    // Multiparts carry no Content-Transfer-Encoding line. winmail.dat is quoted because of its
    // dot, while windows-1252 has no character that needs it.
    EXPECT_EQ(
        "Date: Tue, 3 Jul 2007 14:05:09 +0200\r\n"
        "From: Ann Example <ann@example.org>\r\n"
        "Subject: Report\r\n"
        "Message-ID: <2@example.org>\r\n"
        "X-Priority: 3\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=OUTER\r\n"
        "\r\n"
        "--OUTER\r\n"
        "Content-Type: multipart/alternative; boundary=INNER\r\n"
        "\r\n"
        "--INNER\r\n"
        "Content-Type: text/plain; charset=windows-1252\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "Hello\r\n"
        "See the report.\r\n"
        "\r\n"
        "--INNER\r\n"
        "Content-Type: text/html; charset=windows-1252\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "<p>Hello</p>\r\n"
        "\r\n"
        "--INNER--\r\n"
        "--OUTER\r\n"
        "Content-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"winmail.dat\"\r\n"
        "\r\n"
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKiss\r\n"
        "LS4v\r\n"
        "\r\n"
        "--OUTER--\r\n",
        text);
}

// An included message is written from its contents text; a boundary that
// the body already has is kept, quoted where its characters need it.
TEST(Rfc822OutputTest, NestedMessage) {
    const std::string innerText =
        "From: Carl <carl@example.net>\r\n"
        "Subject: Inner\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=us-ascii\r\n"
        "\r\n"
        "Inner body\r\n";
    EnvelopePtr env(BasicEnvelope("Fwd: Inner"));
    env->to = Mailbox(nullptr, "bob", "example.com");
    BodyPtr body(mail_newbody());
    body->type = TYPEMULTIPART;
    body->subtype = cpystr("MIXED");
    // The equals sign makes the value need quotes in the Content-Type line, but the delimiter
    // lines in the body use it bare: --=_outer.
    body->parameter = Parameters({{"BOUNDARY", "=_outer"}});
    // The null subtype makes the writer fall back to text/PLAIN with charset=us-ascii. The default
    // keeps its upper case, because only names held by the body are lowered.
    Fill(AddPart(body.get()), TYPETEXT, nullptr, ENC7BIT, "See attached.\r\n");
    // The included header lines are part of the contents and pass through untouched, so innerText
    // must reappear unchanged in the expected output.
    BODY* message = Fill(AddPart(body.get()), TYPEMESSAGE, "RFC822", ENC7BIT, innerText);
    message->description = cpystr("Forwarded Message");
    message->disposition.type = cpystr("INLINE");

    EXPECT_EQ(
        "Date: Tue, 3 Jul 2007 14:05:09 +0200\r\n"
        "From: Ann Example <ann@example.org>\r\n"
        "Subject: Fwd: Inner\r\n"
        "To: bob@example.com\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"=_outer\"\r\n"
        "\r\n"
        "--=_outer\r\n"
        "Content-Type: text/PLAIN; charset=us-ascii\r\n"
        "\r\n"
        "See attached.\r\n"
        "\r\n"
        "--=_outer\r\n"
        "Content-Type: message/rfc822\r\n"
        "Content-Description: Forwarded Message\r\n"
        "Content-Disposition: inline\r\n"
        "\r\n" +
            innerText +
            "\r\n"
            "--=_outer--\r\n",
        Output(env.get(), body.get()));
    // The given parameter is named BOUNDARY in upper case. A search that respected case would miss
    // it and append a generated one behind it.
    EXPECT_EQ(nullptr, body->parameter->next) << "a second boundary was added";
}

// An envelope with all the fields that EveryExtendedHeader expects a line for. Other tests also
// build on it and swap single address lists, so a change here alters the expected text in several
// places.
ENVELOPE* FullEnvelope() {
    ENVELOPE* env = BasicEnvelope("All of them");
    // This text is copied as is in front of the generated lines, so it has to bring its own CRLFs.
    // The second line begins with a tab, which makes it a continuation of the Received line.
    env->extra_headers = cpystr(
        "Received: from a.example.org by b.example.org;\r\n"
        "\tTue, 3 Jul 2007 14:00:00 +0200\r\n"
        "X-Original: yes\r\n");
    env->newsgroups = cpystr("comp.mail.misc");
    env->sender = Mailbox("Sam", "sam", "example.org");
    env->reply_to = Mailbox(nullptr, "list", "example.org");
    env->to = Mailbox(nullptr, "bob", "example.com");
    env->cc = Mailbox(nullptr, "carl", "example.net");
    env->bcc = Mailbox(nullptr, "dana", "example.net");
    // Without this flag the bcc list is kept out of the header.
    env->write_bcc = 1;
    env->in_reply_to = cpystr("<0@example.org>");
    env->message_id = cpystr("<1@example.org>");
    env->followup_to = cpystr("comp.mail.misc");
    env->references = cpystr("<0@example.org>");
    env->x_priority = cpystr("1");
    env->x_message_flag = cpystr("Follow up");
    env->x_message_followup_color = cpystr("Red");
    env->x_message_completed = cpystr("Yes");
    env->organization = cpystr("Example Org");
    env->x_ms_tnef_correlator = cpystr("<tnef@example.org>");
    env->disposition_notification_to = cpystr("ann@example.org");
    env->return_receipt_to = cpystr("ann@example.org");
    env->x_mailer = cpystr("Quickbind");
    return env;
}

// Every line the envelope can give, in the fixed order and spelling; with
// resent, each name carries "ReSent-" and the MIME block is left out.
TEST(Rfc822OutputTest, EveryExtendedHeader) {
    // The lines are kept apart from the extra text and the MIME block because the same list is
    // checked three ways: with a body, without one, and with every name prefixed.
    const char* kLines =
        "Newsgroups: comp.mail.misc\r\n"
        "Date: Tue, 3 Jul 2007 14:05:09 +0200\r\n"
        "From: Ann Example <ann@example.org>\r\n"
        "Sender: Sam <sam@example.org>\r\n"
        "Reply-To: list@example.org\r\n"
        "Subject: All of them\r\n"
        "To: bob@example.com\r\n"
        "cc: carl@example.net\r\n"
        "bcc: dana@example.net\r\n"
        "In-Reply-To: <0@example.org>\r\n"
        "Message-ID: <1@example.org>\r\n"
        "Followup-to: comp.mail.misc\r\n"
        "References: <0@example.org>\r\n"
        "X-Priority: 1\r\n"
        "X-Message-Flag: Follow up\r\n"
        "X-Message-Followup-Color: Red\r\n"
        "X-Message-Completed: Yes\r\n"
        "Organization: Example Org\r\n"
        "X-MS-TNEF-Correlator: <tnef@example.org>\r\n"
        "Disposition-Notification-To: ann@example.org\r\n"
        "Return-Receipt-To: ann@example.org\r\n"
        "X-Mailer: Quickbind\r\n";
    const std::string extra =
        "Received: from a.example.org by b.example.org;\r\n"
        "\tTue, 3 Jul 2007 14:00:00 +0200\r\n"
        "X-Original: yes\r\n";
    EnvelopePtr env(FullEnvelope());
    // A new body is 7-bit text with no subtype or parameters, so the writer fills in the defaults
    // and leaves out the transfer encoding line.
    BodyPtr body(mail_newbody());
    mailtest::SetContents(body.get(), "Body\r\n");
    EXPECT_EQ(extra + kLines +
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: text/PLAIN; charset=us-ascii\r\n"
                  "\r\n"
                  "Body\r\n"
                  "\r\n",
              Output(env.get(), body.get()));
    EXPECT_EQ(extra + kLines + "\r\n", Header(env.get()));

    // A non-null remail text is what switches the writer to resent names. It is written first,
    // without its final empty line, which would otherwise end the header too early.
    env->remail = cpystr("Return-Path: <ann@example.org>\r\n\r\n");
    std::string resent;
    // Walks kLines one CRLF at a time. end + 2 takes the CRLF into the copied line and starts the
    // next round behind it; at the end strstr finds nothing and the loop stops. This works because
    // no line in kLines is folded: a continuation line would get a prefix too.
    for (const char *line = kLines, *end; (end = strstr(line, "\r\n")); line = end + 2)
        resent += "ReSent-" + std::string(line, end + 2);
    // The extra headers keep their names even in a resent message. The body is still written,
    // though its MIME lines are gone.
    EXPECT_EQ("Return-Path: <ann@example.org>\r\n" + extra + resent + "\r\nBody\r\n\r\n",
              Output(env.get(), body.get()));
}

TEST(Rfc822OutputTest, RemailTextLosesOnlyAFinalEmptyLine) {
    // The final CRLF is dropped only if the text is longer than four bytes and ends in two CRLFs:
    // "ab" plus two CRLFs is six bytes and loses two. The empty text writes nothing but still
    // counts as remail, so Subject gets its prefix in that row as well.
    const struct {
        const char* remail;
        const char* written;
    } cases[] = {
        {"X: 1\r\n\r\n", "X: 1\r\n"},
        {"X: 1\r\n", "X: 1\r\n"},
        {"ab\r\n\r\n", "ab\r\n"},
        {"\r\n\r\n", "\r\n\r\n"},  // four bytes: not cut
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remail);
        EnvelopePtr env(mail_newenvelope());
        env->remail = cpystr(c.remail);
        env->subject = cpystr("s");
        EXPECT_EQ(std::string(c.written) + "ReSent-Subject: s\r\n\r\n", Header(env.get()));
    }
}

// Shows when the placeholder recipient line appears: there is a bcc list but neither to nor cc. It
// does not depend on whether the bcc list itself is written.
TEST(Rfc822OutputTest, BlindCopiesOnly) {
    EnvelopePtr env(mail_newenvelope());
    env->bcc = Mailbox(nullptr, "dana", "example.net");
    EXPECT_EQ("To: undisclosed recipients: ;\r\n\r\n", Header(env.get()));
    env->write_bcc = 1;
    EXPECT_EQ("To: undisclosed recipients: ;\r\nbcc: dana@example.net\r\n\r\n", Header(env.get()));
    // The undisclosed line never takes the resent prefix.
    env->remail = cpystr("");
    EXPECT_EQ("To: undisclosed recipients: ;\r\nReSent-bcc: dana@example.net\r\n\r\n",
              Header(env.get()));
    // fs_give also sets the pointer to null, which turns the resent names off again for the next
    // check.
    fs_give(&env->remail);
    // A cc list alone is enough to make the placeholder line disappear.
    env->cc = Mailbox(nullptr, "carl", "example.net");
    EXPECT_EQ("cc: carl@example.net\r\nbcc: dana@example.net\r\n\r\n", Header(env.get()));
}

// Empty texts are written as empty values; null fields are left out.
TEST(Rfc822OutputTest, EmptyTextsAreWritten) {
    EnvelopePtr env(mail_newenvelope());
    // cpystr of an empty literal still gives an allocated string, so the field is not null and its
    // line is written with nothing after the blank.
    env->subject = cpystr("");
    env->x_mailer = cpystr("");
    EXPECT_EQ("Subject: \r\nX-Mailer: \r\n\r\n", Header(env.get()));
    EnvelopePtr none(mail_newenvelope());
    // An envelope with no fields still gives the empty line that separates header from body.
    EXPECT_EQ("\r\n", Header(none.get()));
}

// Ten addresses of 20 characters: three fit the first line; once the running
// length passed 78 every further address begins a continuation line.
TEST(Rfc822OutputTest, LongAddressListFolds) {
    EnvelopePtr env(mail_newenvelope());
    // tail points at the link to fill next, so each address is appended without walking the list
    // again.
    ADDRESS** tail = &env->to;
    std::string expected = "To: ";
    for (int i = 0; i < 10; ++i) {
        // Each address is 8 + 1 + 11 = 20 characters, 22 with its comma and blank. After "To: "
        // three of them reach 4 + 66 = 70, and a fourth would go past 78.
        std::string mailbox = "abcdefg" + std::to_string(i);
        *tail = Mailbox(nullptr, mailbox.c_str(), "example.org");
        tail = &(*tail)->next;
        if (i >= 3)
            expected += "\r\n    ";
        expected += mailbox + "@example.org" + (i < 9 ? ", " : "");
    }
    EXPECT_EQ(expected + "\r\n\r\n", Header(env.get()));
}

// Each row becomes the From line of a fresh envelope, so one table covers groups, display names
// and the quoting of local parts.
TEST(Rfc822OutputTest, AddressPiecesAndQuoting) {
    // In a header a group shows only its name and an empty member list. The "personal with quotes"
    // row holds Say "Hi\" as its value: inside the quotes each quote mark and each backslash gets
    // a backslash in front. A local part is quoted for a leading, trailing or doubled dot, but
    // a.b.c stays bare. A host beginning with @ suppresses the whole host part.
    const struct {
        const char* name;
        ADDRESS* list;
        const char* written;
    } cases[] = {
        {"group members are left out",
         Addresses({GroupStart("Team"), Mailbox(nullptr, "a", "x.org"),
                    Mailbox(nullptr, "b", "x.org"), GroupEnd(), Mailbox(nullptr, "c", "x.org")}),
         "Team: ;, c@x.org"},
        {"nested groups",
         Addresses({GroupStart("A"), GroupStart("B"), GroupEnd(), GroupEnd(),
                    Mailbox(nullptr, "c", "x.org")}),
         "A: B: ;;, c@x.org"},
        {"stray group end", Addresses({GroupEnd(), Mailbox(nullptr, "c", "x.org")}), "c@x.org"},
        {"group name quoted", Addresses({GroupStart("Team A.B"), GroupEnd()}), "\"Team A.B\": ;"},
        {"personal with comma", Mailbox("Bob, Jr.", "bob", "x.org"), "\"Bob, Jr.\" <bob@x.org>"},
        {"personal with quotes", Mailbox("Say \"Hi\\\"", "a", "x.org"),
         "\"Say \\\"Hi\\\\\\\"\" <a@x.org>"},
        {"empty personal", Mailbox("", "a", "x.org"), "a@x.org"},
        {"eight-bit personal", Mailbox("J\xf6rg", "j", "x.org"), "J\xf6rg <j@x.org>"},
        {"two dots in a row", Mailbox(nullptr, "a..b", "x.org"), "\"a..b\"@x.org"},
        {"leading dot", Mailbox(nullptr, ".a", "x.org"), "\".a\"@x.org"},
        {"trailing dot", Mailbox(nullptr, "a.", "x.org"), "\"a.\"@x.org"},
        {"dotted atoms", Mailbox(nullptr, "a.b.c", "x.org"), "a.b.c@x.org"},
        {"blank in local part", Mailbox(nullptr, "john doe", "x.org"), "\"john doe\"@x.org"},
        {"control character", Mailbox(nullptr, "a\tb", "x.org"), "\"a\tb\"@x.org"},
        {"host beginning with @", Mailbox(nullptr, "undisclosed", "@"), "undisclosed"},
        {"empty local part", Mailbox(nullptr, "", "x.org"), "\"\"@x.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopePtr env(mail_newenvelope());
        // The envelope takes over the list and frees it at the end of this round, so each list in
        // the table can be used only once.
        env->from = c.list;
        EXPECT_EQ(std::string("From: ") + c.written + "\r\n\r\n", Header(env.get()));
    }
}

// The third argument chooses which characters force quotes. With tspecials the dot, equals sign,
// slash and question mark do. With ptspecials the dot does but a blank does not. With a null set
// a.b stays bare and a@b is quoted. An empty or null word becomes a pair of quotes, so that
// something stands in its place.
TEST(Rfc822OutputTest, WordQuoting) {
    const struct {
        const char* word;
        const char* specials;
        const char* written;
    } cases[] = {
        {"", tspecials, "\"\""},
        {nullptr, nullptr, "\"\""},
        {"us-ascii", tspecials, "us-ascii"},
        {"a.txt", tspecials, "\"a.txt\""},
        {"a=b", tspecials, "\"a=b\""},
        {"a/b?", tspecials, "\"a/b?\""},
        {"a.b", ptspecials, "\"a.b\""},
        {"a b", ptspecials, "a b"},
        {"del\x7f", ptspecials, "\"del\x7f\""},
        {"a\\b", tspecials, "\"a\\\\b\""},
        {"a.b", nullptr, "a.b"},
        {"a@b", nullptr, "\"a@b\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word ? c.word : "<null>");
        // Starting with a character already in the string shows that rfc822_cat appends and does
        // not overwrite.
        std::string out = "x";
        rfc822_cat(out, c.word, c.specials);
        EXPECT_EQ(std::string("x") + c.written, out);
    }
}

// Sets every optional body field at once to fix the order of the lines and to show which parts of
// them change case.
TEST(Rfc822OutputTest, BodyHeaderLines) {
    BodyPtr body(mail_newbody());
    body->type = TYPEIMAGE;
    body->subtype = cpystr("PNG");
    body->parameter = Parameters({{"NAME", "Logo image.png"}});
    body->encoding = ENCBASE64;
    body->id = cpystr("<Logo@Example.org>");
    body->description = cpystr("Company Logo");
    body->md5 = cpystr("Q2hlY2sgSW50ZWdyaXR5IQ==");
    STRINGLIST* en = mail_newstringlist();
    // cpytxt takes the length separately, so the number must match the literal: 2 for EN and 5 for
    // DE-CH.
    cpytxt(&en->text, "EN", 2);
    en->next = mail_newstringlist();
    cpytxt(&en->next->text, "DE-CH", 5);
    body->language = en;
    body->location = cpystr("http://Example.org/Logo.PNG");
    body->disposition.type = cpystr("INLINE");
    body->disposition.parameter = Parameters({{"FILENAME", "Logo.png"}, {"SIZE", "12"}});
    std::string head;
    rfc822_write_body_header(head, body.get());
    // Lowered are the type's subtype, the names of its parameters and the disposition type. The
    // names of disposition parameters keep their case, as FILENAME and SIZE show, and so do all
    // values. 12 needs no quotes, but Logo.png does because of its dot.
    EXPECT_EQ(
        "Content-Type: image/png; name=\"Logo image.png\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-ID: <Logo@Example.org>\r\n"
        "Content-Description: Company Logo\r\n"
        "Content-MD5: Q2hlY2sgSW50ZWdyaXR5IQ==\r\n"
        "Content-Language: EN, DE-CH\r\n"
        "Content-Location: http://Example.org/Logo.PNG\r\n"
        "Content-Disposition: inline; FILENAME=\"Logo.png\"; SIZE=12\r\n",
        head);
    // As in the whole-message test, the lowering is done in the record, so a second write gives
    // the same text.
    EXPECT_STREQ("png", body->subtype);
    EXPECT_STREQ("name", body->parameter->attribute);
    EXPECT_STREQ("inline", body->disposition.type);
}

TEST(Rfc822OutputTest, TypeAndEncodingNames) {
    // Indexed by type code, so the order has to follow the TYPE constants from TYPETEXT to
    // TYPEOTHER. Only text gets a default parameter as well.
    const char* const defaults[] = {
        "text/PLAIN; charset=us-ascii",
        "multipart/MIXED",
        "message/RFC822",
        "application/OCTET-STREAM",
        "audio/BASIC",
        "image/UNKNOWN",
        "video/UNKNOWN",
        "model/UNKNOWN",
        "x-unknown/UNKNOWN",
    };
    // Indexed by encoding code. The entry for 7-bit is null because that is the default encoding
    // and gets no line.
    const char* const encodings[] = {nullptr,    "8bit", "binary", "base64", "quoted-printable",
                                     "x-unknown"};
    for (unsigned short type = TYPETEXT; type <= TYPEOTHER; ++type) {
        BodyPtr body(mail_newbody());
        body->type = type;
        // The loop counter doubles as the encoding while it is in range, so one loop covers both
        // tables. Later types use 7-bit and expect no encoding line.
        body->encoding = type <= ENCOTHER ? type : ENC7BIT;
        std::string head;
        rfc822_write_body_header(head, body.get());
        std::string expected = std::string("Content-Type: ") + defaults[type] + "\r\n";
        if (type <= ENCOTHER && encodings[type])
            expected += std::string("Content-Transfer-Encoding: ") + encodings[type] + "\r\n";
        EXPECT_EQ(expected, head);
    }
    // A name the parser registered is written as the slot holds it; a free
    // slot or a code past the table is written as unknown.
    unsigned short registered = rfc822_type_code("x-vendor");
    BodyPtr body(mail_newbody());
    body->type = registered;
    // The subtype is lowered to "thing" while the registered type name comes out in upper case, so
    // the two halves of the line follow different rules.
    body->subtype = cpystr("Thing");
    body->encoding = ENCMAX;
    std::string head;
    rfc822_write_body_header(head, body.get());
    EXPECT_EQ(
        "Content-Type: X-VENDOR/thing\r\n"
        "Content-Transfer-Encoding: x-unknown\r\n",
        head);
    body->type = TYPEMAX;
    body->encoding = 99;
    // The function appends, so the text of the previous call has to be cleared first.
    head.clear();
    rfc822_write_body_header(head, body.get());
    EXPECT_EQ("Content-Type: x-unknown/thing\r\nContent-Transfer-Encoding: x-unknown\r\n", head);
}

// Runs both preparation passes over the same three parts. Only the eight-bit text differs between
// them: it stays as it is when ok8bit is set and turns into quoted-printable otherwise.
TEST(Rfc822OutputTest, SevenAndEightBitPasses) {
    const std::string eight = "na\xefve\r\n";
    // The length is given explicitly because the first byte is a NUL, at which a plain literal
    // would end.
    const std::string binary("\x00\x01\xff", 3);
    for (long ok8bit : {0L, 1L}) {
        SCOPED_TRACE(ok8bit);
        BodyPtr body(mail_newbody());
        body->type = TYPEMULTIPART;
        Fill(AddPart(body.get()), TYPETEXT, "plain", ENC8BIT, eight);
        Fill(AddPart(body.get()), TYPEAPPLICATION, "octet-stream", ENCBINARY, binary);
        Fill(AddPart(body.get()), TYPEAUDIO, "basic", ENCBASE64, "AAE=\r\n");
        (ok8bit ? rfc822_encode_body_8bit : rfc822_encode_body_7bit)(nullptr, body.get());
        BODY* text = &body->nested.part->body;
        BODY* app = &body->nested.part->next->body;
        BODY* audio = &body->nested.part->next->next->body;
        if (ok8bit) {
            EXPECT_EQ(ENC8BIT, text->encoding);
            EXPECT_EQ(eight, reinterpret_cast<char*>(text->contents.text.data));
        } else {
            EXPECT_EQ(ENCQUOTEDPRINTABLE, text->encoding);
            EXPECT_STREQ("na=EFve\r\n", reinterpret_cast<char*>(text->contents.text.data));
            // The one byte EF grew to three characters, so the size must follow the new text:
            // na=EFve and CRLF make 9.
            EXPECT_EQ(9u, text->contents.text.size);
        }
        EXPECT_EQ(ENCBASE64, app->encoding);
        // Binary data becomes base64 in both passes: 00 01 FF splits into the six-bit values 0, 0,
        // 7 and 63, which are written AAH/.
        EXPECT_STREQ("AAH/\r\n", reinterpret_cast<char*>(app->contents.text.data));
        // Contents that are already base64 must not be encoded a second time.
        EXPECT_EQ(ENCBASE64, audio->encoding);
        EXPECT_STREQ("AAE=\r\n", reinterpret_cast<char*>(audio->contents.text.data));
        // The multipart got a boundary, appended after its parameters.
        ASSERT_NE(nullptr, body->parameter);
        EXPECT_STREQ("BOUNDARY", body->parameter->attribute);
        // Called only for its check of the value's form; the returned text is not needed.
        GeneratedBoundary(body.get());
    }
}

// An included message is never re-encoded, since its encoding belongs to the parts inside it. The
// passes only report what does not fit the transport, and the test checks that encoding and
// contents stay as they were.
TEST(Rfc822OutputTest, IncludedMessageEncodings) {
    // Each row expects at most one report. An encoding too wide for the pass is logged: 8-bit is
    // accepted with ok8bit 1 but logged with 0. Base64 and quoted-printable are fatal, and the
    // text names the 7-bit function in both passes.
    const struct {
        unsigned short encoding;
        long ok8bit;
        const char* logged;  // at MM_PARSE
        const char* fatal;
    } cases[] = {
        {ENC7BIT, 0, nullptr, nullptr},
        {ENC8BIT, 0, "8-bit included message in 7-bit message body", nullptr},
        {ENCBINARY, 0, "Binary included message in 7-bit message body", nullptr},
        {ENC8BIT, 1, nullptr, nullptr},
        {ENCBINARY, 1, "Binary included message in 8-bit message body", nullptr},
        {ENCBASE64, 0, nullptr, "Invalid rfc822_encode_body_7bit message encoding"},
        {ENCQUOTEDPRINTABLE, 1, nullptr, "Invalid rfc822_encode_body_7bit message encoding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + (c.ok8bit ? " 8-bit" : " 7-bit"));
        // The recorder is shared between rounds and the checks below count its entries, so it has
        // to start empty each time.
        mailtest::Reset();
        BodyPtr body(mail_newbody());
        body->type = TYPEMULTIPART;
        const std::string inner = "Subject: x\r\n\r\nna\xefve\r\n";
        BODY* message = Fill(AddPart(body.get()), TYPEMESSAGE, "rfc822", c.encoding, inner);
        (c.ok8bit ? rfc822_encode_body_8bit : rfc822_encode_body_7bit)(nullptr, body.get());
        EXPECT_EQ(c.encoding, message->encoding);
        EXPECT_EQ(inner, reinterpret_cast<char*>(message->contents.text.data));
        EXPECT_EQ(c.logged ? 1u : 0u, mailtest::LoggedTexts(MM_PARSE).size());
        if (c.logged) {
            EXPECT_TRUE(mailtest::Logged(c.logged, MM_PARSE));
        }
        EXPECT_EQ(c.fatal ? 1u : 0u, mailtest::Record().fatals.size());
        if (c.fatal) {
            EXPECT_TRUE(mailtest::FatalReported(c.fatal));
        }
    }
}

TEST(Rfc822OutputTest, BoundaryInAnyCaseIsKept) {
    BodyPtr body(mail_newbody());
    body->type = TYPEMULTIPART;
    // The boundary stands second, so the search has to go past the first parameter to find it.
    body->parameter = Parameters({{"type", "text/html"}, {"boundary", "b1"}});
    Fill(AddPart(body.get()), TYPETEXT, "plain", ENC7BIT, "x");
    rfc822_encode_body_7bit(nullptr, body.get());
    // Still two parameters after the preparation, so nothing was appended.
    EXPECT_EQ(nullptr, body->parameter->next->next);
    Sink sink;
    EXPECT_EQ(1, rfc822_output_body(body.get(), SinkWrite, &sink));
    // The contents "x" have no line end, so the CRLF the writer adds is what puts the closing
    // delimiter on its own line.
    EXPECT_EQ("--b1\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nx\r\n--b1--\r\n",
              sink.text);
}

// Written without preparation, a multipart without boundary gets one at the
// head of its parameters.
TEST(Rfc822OutputTest, BodyWithoutBoundaryGetsOneWhenWritten) {
    BodyPtr body(mail_newbody());
    body->type = TYPEMULTIPART;
    body->parameter = Parameters({{"TYPE", "x"}});
    Fill(AddPart(body.get()), TYPETEXT, "plain", ENC7BIT, "one");
    Fill(AddPart(body.get()), TYPETEXT, "plain", ENC7BIT, "");
    Sink sink;
    EXPECT_EQ(1, rfc822_output_body(body.get(), SinkWrite, &sink));
    // Unlike the preparation pass, which spells it BOUNDARY, the writing step uses lower case and
    // puts the parameter before the existing TYPE.
    ASSERT_STREQ("boundary", body->parameter->attribute);
    std::string b = GeneratedBoundary(body.get());
    // An empty part writes nothing after its header.
    EXPECT_EQ("--" + b + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\none\r\n--" + b +
                  "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n--" + b + "--\r\n",
              sink.text);
}

// Contents end at their size or at a NUL inside, whichever comes first.
TEST(Rfc822OutputTest, ContentsEndAtTheirSize) {
    BodyPtr body(mail_newbody());
    mailtest::SetContents(body.get(), "abcdef");
    // The stored text stays six bytes long; only the size says three, so the output must stop at
    // "abc" before its CRLF.
    body->contents.text.size = 3;
    Sink sink;
    EXPECT_EQ(1, rfc822_output_body(body.get(), SinkWrite, &sink));
    EXPECT_EQ("abc\r\n", sink.text);
}

// Values far past the 2048 bytes a work buffer would hold come out whole.
TEST(Rfc822OutputTest, LongValuesAreWrittenWhole) {
    EnvelopePtr env(mail_newenvelope());
    const std::string subject(5000, 's');
    std::string extra;
    for (int i = 0; i < 300; ++i)
        extra += "Received: from host" + std::to_string(i) + ".example.org\r\n";
    env->subject = cpystr(subject.c_str());
    env->extra_headers = cpystr(extra.c_str());
    ADDRESS** tail = &env->to;
    std::string to = "To: ";
    for (int i = 0; i < 300; ++i) {
        std::string personal = "Person Number " + std::to_string(i);
        *tail = Mailbox(personal.c_str(), "p", "example.org");
        tail = &(*tail)->next;
        if (i >= 2)  // pieces of 33: the third passes 78
            to += "\r\n    ";
        to += personal + " <p@example.org>" + (i < 299 ? ", " : "");
    }
    // Only the letter f, so that the value needs no quotes and can be compared bare.
    const std::string filename(3000, 'f');
    BodyPtr body(mail_newbody());
    body->type = TYPEAPPLICATION;
    body->subtype = cpystr("octet-stream");
    body->parameter = Parameters({{"name", filename.c_str()}});
    // The body has no contents, so the message ends with the empty line after the header. The long
    // subject is not folded.
    EXPECT_EQ(extra + "Subject: " + subject + "\r\n" + to +
                  "\r\n"
                  "MIME-Version: 1.0\r\n"
                  "Content-Type: application/octet-stream; name=" +
                  filename + "\r\n\r\n",
              Output(env.get(), body.get()));
}

// Refuses each piece of the output in turn and checks that every write in the chain passes the
// failure on and stops.
TEST(Rfc822OutputTest, RefusedPieceFailsTheOutput) {
    EnvelopePtr env(FullEnvelope());
    mail_free_address(&env->to);
    env->to = Addresses({Mailbox(nullptr, "bob", "example.com"), Mailbox("C", "c", "x.org")});
    BodyPtr body(mail_newbody());
    body->type = TYPEMULTIPART;
    Fill(AddPart(body.get()), TYPETEXT, "plain", ENC8BIT, "caf\xe9\r\n");
    Fill(AddPart(body.get()), TYPEAPPLICATION, "pdf", ENCBINARY, "%PDF");
    Sink whole;
    // This first run also prepares the body in place. Its boundary and encodings then stay the
    // same for the runs below, which is what makes their output comparable with this text.
    ASSERT_EQ(1, rfc822_output(nullptr, env.get(), body.get(), SinkWrite, &whole, 0));
    const long pieces = whole.calls;
    // Guards against an output that arrives in a few large pieces, where the loop below would
    // prove little.
    ASSERT_GT(pieces, 10);
    for (long k = 0; k < pieces; ++k) {
        SCOPED_TRACE(k);
        Sink sink;
        sink.refuseAt = k;
        // The refused call has index k counted from 0 and is itself counted, so exactly k + 1
        // calls are expected. What was accepted before it must be the beginning of the full text.
        EXPECT_EQ(0, rfc822_output(nullptr, env.get(), body.get(), SinkWrite, &sink, 0));
        // Nothing is written after the refusal.
        EXPECT_EQ(k + 1, sink.calls);
        EXPECT_EQ(whole.text.substr(0, sink.text.size()), sink.text);
    }
    Sink header;
    // The header writer used alone has to stop in the same way: index 2 is the third call.
    header.refuseAt = 2;
    EXPECT_EQ(0, rfc822_output_header_stream(env.get(), body.get(), SinkWrite, &header));
    EXPECT_EQ(3, header.calls);
}

// Set by the test before each call and handed back by Replacement, so the test can follow the
// result through rfc822_output.
long ReplacementResult = 0;
// Keeps the arguments of the latest call, to show that they reach the replacement unchanged.
struct ReplacementCall {
    char* t;
    ENVELOPE* env;
    BODY* body;
    soutr_t f;
    void* s;
    long ok8bit;
} lastCall;
long Replacement(char* t, ENVELOPE* env, BODY* body, soutr_t f, void* s, long ok8bit) {
    lastCall = {t, env, body, f, s, ok8bit};
    return ReplacementResult;
}

TEST(Rfc822OutputTest, ReplacementWriterTakesOver) {
    // The replacement is a process-wide setting, so every later rfc822_output call would go to it
    // until it is cleared at the end of the test. The checks in between use EXPECT and not ASSERT,
    // because a failed ASSERT would leave the test before that point.
    mail_parameters(nullptr, SET_RFC822OUTPUT, reinterpret_cast<void*>(Replacement));
    EnvelopePtr env(BasicEnvelope("x"));
    BodyPtr body(mail_newbody());
    Fill(body.get(), TYPETEXT, "PLAIN", ENC8BIT, "caf\xe9");
    // Only the address of this buffer is compared; nothing reads its contents.
    char buffer[16];
    Sink sink;
    // Two values other than 1 show that the result is handed through as it is, failure or not.
    for (long result : {0L, 7L}) {
        ReplacementResult = result;
        EXPECT_EQ(result, rfc822_output(buffer, env.get(), body.get(), SinkWrite, &sink, 1));
    }
    EXPECT_EQ(buffer, lastCall.t);
    EXPECT_EQ(env.get(), lastCall.env);
    EXPECT_EQ(body.get(), lastCall.body);
    EXPECT_EQ(&SinkWrite, lastCall.f);
    EXPECT_EQ(&sink, lastCall.s);
    EXPECT_EQ(1, lastCall.ok8bit);
    // The body was left as it was and nothing was written.
    EXPECT_EQ(ENC8BIT, body->encoding);
    EXPECT_STREQ("PLAIN", body->subtype);
    EXPECT_EQ(0, sink.calls);
    mail_parameters(nullptr, SET_RFC822OUTPUT, nullptr);
}

// The string form: no extra header text, no X-Mailer, address lines folded
// at 78 columns from the line's start.
TEST(Rfc822OutputTest, HeaderAsText) {
    EnvelopePtr env(FullEnvelope());
    ADDRESS** tail = &env->cc;
    // Frees the old cc list and sets the field to null, so the loop can build the new list from
    // the same link.
    mail_free_address(tail);
    std::string cc = "cc: ";
    for (int i = 0; i < 6; ++i) {
        std::string mailbox = "recipient" + std::to_string(i);
        *tail = Mailbox(nullptr, mailbox.c_str(), "example.org");
        tail = &(*tail)->next;
        // 10 + 1 + 11 characters and the separator make 24.
        std::string piece = mailbox + "@example.org" + (i < 5 ? ", " : "");
        // "cc: " and three pieces of 24 make 76; a fourth would end at 100.
        if (i == 3)
            cc += "\r\n    ";
        // Here the count starts again with each continuation line. Four blanks and the last three
        // addresses come to 4 + 24 + 24 + 22 = 74, so there is no second fold, unlike in the
        // stream form, where each later address gets its own line.
        cc += piece;
    }
    BodyPtr body(mail_newbody());
    // Text already in the string must survive, since rfc822_header appends to it.
    std::string text = "kept";
    rfc822_header(text, env.get(), body.get());
    EXPECT_EQ(
        "kept"
        "Newsgroups: comp.mail.misc\r\n"
        "Date: Tue, 3 Jul 2007 14:05:09 +0200\r\n"
        "From: Ann Example <ann@example.org>\r\n"
        "Sender: Sam <sam@example.org>\r\n"
        "Reply-To: list@example.org\r\n"
        "Subject: All of them\r\n"
        "To: bob@example.com\r\n" +
            cc +
            "\r\n"
            "bcc: dana@example.net\r\n"
            "In-Reply-To: <0@example.org>\r\n"
            "Message-ID: <1@example.org>\r\n"
            "Followup-to: comp.mail.misc\r\n"
            "References: <0@example.org>\r\n"
            "X-Priority: 1\r\n"
            "X-Message-Flag: Follow up\r\n"
            "X-Message-Followup-Color: Red\r\n"
            "X-Message-Completed: Yes\r\n"
            "Organization: Example Org\r\n"
            "X-MS-TNEF-Correlator: <tnef@example.org>\r\n"
            "Disposition-Notification-To: ann@example.org\r\n"
            "Return-Receipt-To: ann@example.org\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/PLAIN; charset=us-ascii\r\n"
            "\r\n",
        text);
}

// The same list written in both modes. Passing a line base selects the header form, which folds
// long lines and hides group members; without one the full list comes out on a single line.
TEST(Rfc822OutputTest, AddressListAsText) {
    ADDRESS* list =
        Addresses({GroupStart("Team"), Mailbox("A", "a", "x.org"), Mailbox(nullptr, "b", "x.org"),
                   GroupEnd(), Mailbox(nullptr, "c", "x.org")});
    // Without a line base group members are written and nothing is folded.
    std::string text;
    rfc822_write_address(text, list);
    EXPECT_EQ("Team: A <a@x.org>, b@x.org;, c@x.org", text);
    text.clear();
    // The base is the offset in text at which the current line starts, 0 for a fresh string.
    size_t base = 0;
    rfc822_write_address_full(text, list, &base);
    EXPECT_EQ("Team: ;, c@x.org", text);
    mail_free_address(&list);

    // A piece too long for any line stays right after the indentation
    // instead of leaving a line of blanks.
    const std::string longBox(90, 'l');
    list = Addresses({Mailbox(nullptr, "a", "x.org"), Mailbox(nullptr, longBox.c_str(), "x.org"),
                      Mailbox(nullptr, "b", "x.org")});
    text = "To: ";
    // Must be reset together with text, since the earlier call worked on a different string.
    base = 0;
    rfc822_write_address_full(text, list, &base);
    // The first line is 13 characters, so the 96-character address moves to a new line. It is too
    // long there as well, but it already follows the indentation and is not moved again. The last
    // address then needs a third line.
    EXPECT_EQ("To: a@x.org, \r\n    " + longBox + "@x.org, \r\n    b@x.org", text);
    // The writer moves the base to the start of the last line, counting its indentation, so a
    // further call could go on folding from there: 15 for the first line with its CRLF plus 104
    // for the second gives 119.
    EXPECT_EQ(text.rfind("    b@"), base);
    // No envelope owns this list, so the test has to free it itself.
    mail_free_address(&list);
}

}  // namespace
