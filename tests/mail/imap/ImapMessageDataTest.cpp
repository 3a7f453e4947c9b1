// Message data of untagged replies against the scripted server: counts,
// expunges, keyword names and FETCH items (flags, dates, UIDs, envelopes,
// body structures and sections), literals and NILs included.
#include <string>

#include "mail/rfc822/rfc822.h"
#include "tests/mail/support/ImapDataFixture.h"

namespace {

using mailtest::ImapDataTest;

// The replies are scripted first and read while Noop waits for its own completion. Bad ones are
// reported through Notified and skipped, so the good ones around them still count and the command
// itself ends in OK.
TEST_F(ImapDataTest, CountsAndExpunges) {
    Serve({"S: * 3 EXISTS", "S: * 1 RECENT", "S: * 5 EXPUNGE", "S: * 2 expunge", "S: * 1 COPY",
           "S: * 0 FETCH (FLAGS ())", "S: * 1 FOO", "S: * 1", "S: * 1x EXISTS"});
    EXPECT_EQ("OK", Noop());
    // EXISTS sets 3. The 5 EXPUNGE names a message beyond those three and is refused, while the
    // lower-case "2 expunge" is accepted, so 3 - 1 leaves 2.
    EXPECT_EQ(2UL, stream_->nmsgs);
    EXPECT_EQ(1UL, stream_->recent);
    EXPECT_TRUE(Notified("Unknown message data: 5 EXPUNGE")) << Notes();
    EXPECT_EQ(1U, mailtest::Record().expunged.size());
    EXPECT_EQ(2UL, mailtest::Record().expunged[0].second);
    // Message numbers start at 1, so a FETCH for 0 is refused although FETCH itself is a known
    // name.
    EXPECT_TRUE(Notified("Unknown message data: 0 FETCH")) << Notes();
    EXPECT_TRUE(Notified("Unknown message data: 1 FOO")) << Notes();
    EXPECT_TRUE(Notified("Missing message data")) << Notes();
    // A word that is not purely digits is not taken as a message number. It is treated as the name
    // of the reply, and the report shows it in upper case.
    EXPECT_TRUE(Notified("Unexpected untagged message: 1X")) << Notes();
}

// The FLAGS reply assigns keyword slots in order, leaving out system flags such as \Seen. A FETCH
// then turns each known keyword into the bit of its slot, here $Forwarded into slot 0 and bit 1.
TEST_F(ImapDataTest, KeywordNamesAndFetchedFlags) {
    Serve({"S: * FLAGS (\\Seen $Forwarded)", "S: * 1 FETCH (FLAGS (\\Seen \\Flagged $forwarded x))",
           "S: * 1 FETCH (FLAGS (\\Seen \\Flagged $Forwarded))",
           "S: * 2 FETCH (FLAGS (\\Deleted \\Answered \\Draft \\Recent))"});
    // The script sends no EXISTS, so the messages it names must be set up before Noop reads the
    // replies.
    Messages(2);
    EXPECT_EQ("OK", Noop());
    EXPECT_STREQ("$Forwarded", stream_->user_flags[0]);
    EXPECT_EQ(nullptr, stream_->user_flags[1]);
    MESSAGECACHE* e1 = Elt(1);
    EXPECT_TRUE(e1->valid && e1->seen && e1->flagged && !e1->deleted);
    // "$forwarded" matches slot 0 whatever its case, giving 1 << 0. The keyword x was never
    // announced in FLAGS and leaves no bit.
    EXPECT_EQ(1UL, e1->user_flags);
    MESSAGECACHE* e2 = Elt(2);
    EXPECT_TRUE(e2->deleted && e2->answered && e2->draft && e2->recent && !e2->seen);
    // The repeated, unchanged FETCH of message 1 is not reported again.
    std::vector<std::pair<MAILSTREAM*, unsigned long>> want = {{stream_, 1}, {stream_, 2}};
    EXPECT_EQ(want, mailtest::Record().flags);
}

// NUSERFLAGS slots are filled from k0 on, so k29 takes the last one and k30 to k39 find no room. A
// dropped name must not write past the array or set a bit when a message carries it.
TEST_F(ImapDataTest, KeywordNamesBeyondTheSlotsAreDropped) {
    std::string list;
    for (int i = 0; i < 40; ++i)
        list += " k" + std::to_string(i);
    Serve({"S: * FLAGS (\\Seen" + list + ")", "S: * 1 FETCH (FLAGS (k29 k35))"});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    EXPECT_STREQ("k0", stream_->user_flags[0]);
    EXPECT_STREQ("k29", stream_->user_flags[NUSERFLAGS - 1]);
    // k29 gives bit 29. k35 has no slot and adds nothing, so the value is exactly 1 << 29.
    EXPECT_EQ(1UL << 29, Elt(1)->user_flags);
}

// A date that cannot be parsed is reported but does not end the item list: the UID 18 that follows
// "no date" in the second reply is still stored.
TEST_F(ImapDataTest, DatesUidsAndSizes) {
    Serve({"S: * 1 FETCH (UID 17 RFC822.SIZE 4321 INTERNALDATE \"13-Feb-2009 23:31:30 -0800\")",
           "S: * 2 FETCH (INTERNALDATE \"no date\" UID 18)", "S: * 3 FETCH (INTERNALDATE NIL)"});
    Messages(3);
    EXPECT_EQ("OK", Noop());
    char date[MAILTMPLEN];
    EXPECT_STREQ("13-Feb-2009 23:31:30 -0800", mail_date(date, Elt(1)));
    EXPECT_EQ(17UL, Elt(1)->private_.uid);
    EXPECT_EQ(4321UL, Elt(1)->rfc822_size);
    // The refused date leaves the date fields zero, which mail_date prints as the start of 1970.
    // The day is padded with a blank to two characters.
    EXPECT_STREQ(" 1-Jan-1970 00:00:00 +0000", mail_date(date, Elt(2)));
    EXPECT_TRUE(Notified("Bogus date: no date")) << Notes();
    EXPECT_TRUE(Notified("Bogus date: NIL")) << Notes();
    // The stream remembers the last UID it was told together with its message number. Message 3
    // brought no UID, so the pair from message 2 stays.
    EXPECT_EQ(18UL, Local()->lastuid.uid);
    EXPECT_EQ(2UL, Local()->lastuid.msgno);
    // Noop returns OK, yet the bogus dates leave the stream marked unhealthy. Well-formed replies,
    // as in the envelope test below, do not.
    EXPECT_TRUE(stream_->unhealthy);
}

// The value after an unknown item has to be skipped whole, nested lists included. If the skip
// stopped inside (\"a b\" (c)), the following items would be misread; the final UID 5 proves that
// the parser kept its place.
TEST_F(ImapDataTest, UnknownItemsAreSkipped) {
    Serve({"S: * 1 FETCH (X-GM-LABELS (\"a b\" (c)) RFC822.FOO \"x\" BODY.PEEK \"y\" UID 5)"});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    EXPECT_TRUE(Notified("Unknown message property: X-GM-LABELS")) << Notes();
    EXPECT_TRUE(Notified("Unknown RFC822 message property: RFC822.FOO")) << Notes();
    EXPECT_TRUE(Notified("Unknown body message property: BODY.PEEK")) << Notes();
    EXPECT_EQ(5UL, Elt(1)->private_.uid);
}

TEST_F(ImapDataTest, EnvelopeWithLiteralsNilsAndGroups) {
    // The R: pieces carry their own line ends and the S: piece finishes the line, so a literal can
    // sit in the middle of one reply. The 12 bytes are "two", CR, LF, "lines", TAB and "!".
    Serve({"R: * 1 FETCH (ENVELOPE (\"Fri, 13 Feb 2009 23:31:30 -0800\" {12}\r\n",
           "R: two\r\nlines\t! ((\"Ann \\\"A\\\"\" NIL \"ann\" \"a.example\")) NIL NIL ",
           "R: ((NIL NIL \"team\" NIL)(NIL NIL \"bob\" \"b.example\")(NIL NIL NIL NIL)) NIL NIL ",
           "S: NIL \"<id@a.example>\"))"});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    ENVELOPE* env = Elt(1)->private_.msg.env;
    ASSERT_NE(nullptr, env);
    EXPECT_STREQ("Fri, 13 Feb 2009 23:31:30 -0800", env->date);
    EXPECT_STREQ("two  lines !", env->subject);  // CR, LF and TAB become blanks
    ASSERT_NE(nullptr, env->from);
    EXPECT_STREQ("Ann \"A\"", env->from->personal);
    EXPECT_STREQ("ann", env->from->mailbox);
    // A NIL address list stays null; the sender is not filled in from the From list.
    EXPECT_EQ(nullptr, env->sender);
    ASSERT_NE(nullptr, env->to);
    EXPECT_STREQ("team", env->to->mailbox);
    // A group opens with an address that has a mailbox but no host. The members follow it, and an
    // address with neither closes the group.
    EXPECT_EQ(nullptr, env->to->host);
    EXPECT_STREQ("bob", env->to->next->mailbox);
    EXPECT_EQ(nullptr, env->to->next->next->mailbox);
    EXPECT_EQ(nullptr, env->in_reply_to);
    EXPECT_STREQ("<id@a.example>", env->message_id);
    EXPECT_TRUE(env->flags & ENV_IMAPONLY);
    EXPECT_FALSE(stream_->unhealthy) << Notes();
}

// The From list holds a group start and a group end that each carry a personal name, which neither
// may have. Both are reported and left out, and the proper address between them survives alone.
TEST_F(ImapDataTest, FaultyAddressesAreDropped) {
    Serve(
        {"S: * 1 FETCH (ENVELOPE (NIL NIL ((\"pn\" NIL \"grp\" NIL)(NIL NIL \"a\" \"h\")"
         "(\"x\" NIL NIL NIL)) NIL NIL x NIL NIL NIL NIL))"});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    ENVELOPE* env = Elt(1)->private_.msg.env;
    ASSERT_NE(nullptr, env);
    ASSERT_NE(nullptr, env->from);
    EXPECT_STREQ("a", env->from->mailbox);
    EXPECT_EQ(nullptr, env->from->next);
    EXPECT_TRUE(Notified("Junk in start of group: pn=pn al=")) << Notes();
    EXPECT_TRUE(Notified("Junk in end of group: pn=x al= dn=")) << Notes();
    // The bare x stands where the To list is expected. The report quotes the rest of the line from
    // that point.
    EXPECT_TRUE(Notified("Not an address: x NIL NIL NIL NIL))")) << Notes();
}

// One multipart of three parts: a text with its extension fields, an attachment whose file name
// arrives as a literal, and an enclosed message with its own envelope and body. The unknown
// extension (1 (2 \"x\")) must be skipped for the third part to be found.
TEST_F(ImapDataTest, BodyStructureTypesEncodingsAndExtensions) {
    Serve(
        {"R: * 1 FETCH (BODYSTRUCTURE ((\"TeXt\" \"plain\" (\"CHARSET\" \"us-ascii\") NIL NIL "
         "\"Quoted-Printable\" 120 4 \"md5sum\" (\"inline\" NIL) \"en\" \"loc\")",
         "R: (\"application\" \"OCTET-STREAM\" (\"name\" {4}\r\n",
         "R: a.gz) \"<cid>\" \"desc\" \"BASE64\" 400 NIL (\"attachment\" (\"filename\" \"a.gz\")) "
         "(\"en\" \"de\") NIL (1 (2 \"x\")) NIL)",
         "R: (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 300 (NIL \"sub\" NIL NIL NIL NIL NIL "
         "NIL NIL NIL) (\"text\" \"html\" NIL NIL NIL \"8bit\" 10 2) 9) ",
         "S: \"Mixed\" (\"boundary\" \"b1\") NIL NIL))"});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    BODY* body = Elt(1)->private_.msg.body;
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(TYPEMULTIPART, body->type);
    // Subtypes are stored in upper case whatever the server sends: "Mixed" becomes MIXED and
    // "html" becomes HTML. Parameter names and values keep their spelling.
    EXPECT_STREQ("MIXED", body->subtype);
    ASSERT_NE(nullptr, body->parameter);
    EXPECT_STREQ("boundary", body->parameter->attribute);
    BODY* text = &body->nested.part->body;
    EXPECT_EQ(TYPETEXT, text->type);
    EXPECT_EQ(ENCQUOTEDPRINTABLE, text->encoding);
    EXPECT_STREQ("PLAIN", text->subtype);
    EXPECT_EQ(120UL, text->size.bytes);
    EXPECT_EQ(4UL, text->size.lines);
    EXPECT_STREQ("md5sum", text->md5);
    EXPECT_STREQ("inline", text->disposition.type);
    // The language may be a single string or a list. A single one becomes a list of one entry, so
    // readers can treat both alike.
    ASSERT_NE(nullptr, text->language);
    EXPECT_STREQ("en", reinterpret_cast<char*>(text->language->text.data));
    EXPECT_STREQ("loc", text->location);
    BODY* app = &body->nested.part->next->body;
    EXPECT_EQ(TYPEAPPLICATION, app->type);
    EXPECT_EQ(ENCBASE64, app->encoding);
    EXPECT_STREQ("OCTET-STREAM", app->subtype);
    EXPECT_STREQ("a.gz", app->parameter->value);
    EXPECT_STREQ("<cid>", app->id);
    EXPECT_STREQ("desc", app->description);
    EXPECT_STREQ("filename", app->disposition.parameter->attribute);
    EXPECT_STREQ("de", reinterpret_cast<char*>(app->language->next->text.data));
    BODY* msg = &body->nested.part->next->next->body;
    EXPECT_EQ(TYPEMESSAGE, msg->type);
    ASSERT_NE(nullptr, msg->nested.msg);
    EXPECT_STREQ("sub", msg->nested.msg->env->subject);
    EXPECT_EQ(TYPETEXT, msg->nested.msg->body->type);
    EXPECT_STREQ("HTML", msg->nested.msg->body->subtype);
    // For message/rfc822 the line count stands after the nested envelope and body, so a 9 here
    // also shows that both were read to their ends.
    EXPECT_EQ(9UL, msg->size.lines);
    EXPECT_GE(Local()->cap.extlevel, 1UL);
    EXPECT_FALSE(stream_->unhealthy) << Notes();
}

// Types and encodings are looked up without regard to case, so messages 1 and 2 must give equal
// codes. Message 3 has an unknown type and no subtype.
TEST_F(ImapDataTest, MixedCaseNamesGiveTheLowerCaseCodes) {
    Serve({"S: * 1 FETCH (BODY (\"ViDeO\" \"mp4\" NIL NIL NIL \"BiNaRy\" 5))",
           "S: * 2 FETCH (BODY (\"video\" \"MP4\" NIL NIL NIL \"binary\" 5))",
           "S: * 3 FETCH (BODY (\"x-odd\" NIL NIL NIL NIL \"x-enc\" 5))"});
    Messages(3);
    EXPECT_EQ("OK", Noop());
    BODY* a = Elt(1)->private_.msg.body;
    BODY* b = Elt(2)->private_.msg.body;
    EXPECT_EQ(TYPEVIDEO, a->type);
    EXPECT_EQ(b->type, a->type);
    EXPECT_EQ(ENCBINARY, a->encoding);
    EXPECT_EQ(b->encoding, a->encoding);
    EXPECT_STREQ("MP4", a->subtype);
    BODY* c = Elt(3)->private_.msg.body;
    EXPECT_GT(c->type, TYPEOTHER);  // a free slot of the type table
    // A NIL subtype is reported and replaced by the default for the type, so the field is not left
    // null.
    EXPECT_STREQ(rfc822_default_subtype(c->type), c->subtype);
    EXPECT_TRUE(Notified("Missing body subtype")) << Notes();
}

TEST_F(ImapDataTest, HostileBodyStructures) {
    // Each parenthesis opens another multipart level, so 200 of them must reach the nesting limit
    // before the parser recurses that far.
    std::string deep(200, '(');
    Serve({"S: * 1 FETCH (BODYSTRUCTURE " + deep + "\"a\" \"b\")", "S: * 1 FETCH (BODY \"x\")",
           "S: * 1 FETCH (BODY ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)))",
           "S: * 1 FETCH (BODY (\"text\" \"plain\" (\"a\") NIL NIL \"7bit\" 1 1 junk))"});
    // The four broken replies name the same message, and each must be given up without stopping
    // the next one from being read.
    Messages(1);
    EXPECT_EQ("OK", Noop());
    EXPECT_TRUE(Notified("Body structure nested too deeply")) << Notes();
    EXPECT_TRUE(Notified("Bogus body structure: \"x\")")) << Notes();
    EXPECT_TRUE(Notified("Missing multipart subtype")) << Notes();
    EXPECT_TRUE(Notified("Missing value for parameter a")) << Notes();
}

// Section contents are stored by section number in the message's body tree. Message 2 therefore
// gets its BODYSTRUCTURE ahead of the numbered sections; without the tree there would be no part
// to attach them to.
TEST_F(ImapDataTest, SectionsGoToTheirCacheSlots) {
    Serve(
        {"R: * 1 FETCH (BODY[HEADER.FIELDS (Date X-Priority)] {41}\r\n"
         "Date: Fri, 13 Feb 2009\r\nX-Priority: 1\r\n\r\n",
         "S:  BODY[TEXT] \"the text\" RFC822.SIZE 10)",
         "R: * 2 FETCH (ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) BODYSTRUCTURE "
         "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)"
         "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 30 NIL (\"text\" \"plain\" NIL NIL NIL "
         "\"7bit\" 1 1) 3) \"mixed\") BODY[1] \"one\" BODY[1.MIME] \"Content-Type: text/plain\" "
         "BODY[2.HEADER] {14}\r\nSubject: y\r\n\r\n",
         "S:  BODY[2.TEXT] \"t\" BODY[3] \"x\" BODY[1.FOO] \"y\" BODY[] \"whole\" "
         "BODY[TEXT]<5> \"partial\")"});
    Messages(2);
    EXPECT_EQ("OK", Noop());
    MESSAGE* m1 = &Elt(1)->private_.msg;
    ASSERT_NE(nullptr, m1->header.text.data);
    // 24 bytes for the Date line, 15 for X-Priority and 2 for the empty line make 41, the size of
    // the literal.
    EXPECT_EQ(41UL, m1->header.text.size);
    ASSERT_NE(nullptr, m1->lines);
    // The field names asked for are kept beside the header text, so a partial header can be told
    // from a full one.
    EXPECT_STREQ("Date", reinterpret_cast<char*>(m1->lines->text.data));
    ASSERT_NE(nullptr, m1->env);
    // The envelope was parsed from two header fields, so it is marked incomplete. Fields without a
    // place of their own, such as X-Priority, go to other_headers.
    EXPECT_TRUE(m1->env->flags & ENV_INCOMPLETE);
    ASSERT_NE(nullptr, m1->env->other_headers);
    EXPECT_EQ(0, strncmp(reinterpret_cast<char*>(m1->env->other_headers->text.data),
                         "X-Priority: 1", 13));
    EXPECT_STREQ("the text", reinterpret_cast<char*>(m1->text.text.data)) << Notes();

    MESSAGE* m2 = &Elt(2)->private_.msg;
    BODY* p1 = &m2->body->nested.part->body;
    BODY* p2 = &m2->body->nested.part->next->body;
    EXPECT_STREQ("one", reinterpret_cast<char*>(p1->contents.text.data));
    EXPECT_STREQ("Content-Type: text/plain", reinterpret_cast<char*>(p1->mime.text.data));
    // The structure gave NIL for the enclosed envelope, so this subject can only come from parsing
    // BODY[2.HEADER].
    EXPECT_STREQ("y", p2->nested.msg->env->subject);
    EXPECT_STREQ("t", reinterpret_cast<char*>(p2->nested.msg->text.text.data));
    EXPECT_STREQ("whole", reinterpret_cast<char*>(m2->full.text.data));
    EXPECT_EQ(nullptr, m2->text.text.data);  // a partial fetch is not cached
    // The structure has two parts, so section 3 has nowhere to go. It is reported, and the
    // sections after it are still stored.
    EXPECT_TRUE(Notified("Unknown section number: 3")) << Notes();
    EXPECT_TRUE(Notified("Unknown section specifier: 1.FOO")) << Notes();
}

// Each reply breaks the section syntax at a different point: the field list, the closing bracket,
// the partial offset, or what comes after. The reports quote the unread remainder, which shows
// where parsing stopped.
TEST_F(ImapDataTest, MalformedSections) {
    Serve({"S: * 1 FETCH (BODY[HEADER.FIELDS (a b] \"x\")",
           "S: * 1 FETCH (BODY[HEADER.FIELDS x] \"y\")", "S: * 1 FETCH (BODY[TEXT \"z\")",
           "S: * 1 FETCH (BODY[TEXT]<5 \"w\")", "S: * 1 FETCH (BODY[TEXT]junk)",
           "S: * 1 FETCH (BODY[HEADER.FIELDS (a)x \"v\")"});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    for (const char* text :
         {"Unterminated header section: ", "Bogus header field list: x] \"y\")",
          "Unterminated section: TEXT \"z\")", "Unterminated partial data:  \"w\")",
          "Junk after section: junk)", "Unterminated header section: x \"v\")"})
        EXPECT_TRUE(Notified(text)) << text << "\n" << Notes();
    EXPECT_EQ(nullptr, Elt(1)->private_.msg.text.text.data);
    // What follows a broken section cannot be followed and is not read.
    EXPECT_EQ(std::string::npos, Notes().find("Unknown message property")) << Notes();
}

// A string reader registered by the application receives non-header data.
char* KeepGets(readfn_t f, void* stream, unsigned long size, GETS_DATA* md) {
    // The extra byte holds the terminator, so the text can be logged as a C string. The buffer is
    // returned rather than freed here, and the test below finds it as the cached text.
    char* s = static_cast<char*>(fs_get(size + 1));
    f(stream, size, s);
    s[size] = '\0';
    mailtest::Record().dlogs.push_back(std::string("reader ") + md->what + " " + s);
    return s;
}

// Both TEXT items pass through the reader, the partial one included, while the header does not.
// The partial "ll" must not replace the cached "hello".
TEST_F(ImapDataTest, StringReaderGetsTextsAndPartials) {
    Serve({"R: * 1 FETCH (BODY[TEXT] {5}\r\nhello",
           "S:  BODY[HEADER] \"H: x\" "
           "BODY[TEXT]<2> \"ll\")"});
    mail_parameters(nullptr, SET_GETS, reinterpret_cast<void*>(KeepGets));
    Messages(1);
    EXPECT_EQ("OK", Noop());
    // The reader is set without a stream and so applies to the whole process. It is removed here
    // to keep later tests on the built-in reading.
    mail_parameters(nullptr, SET_GETS, nullptr);
    std::vector<std::string> want = {"reader TEXT hello", "reader TEXT ll"};
    EXPECT_EQ(want, mailtest::Record().dlogs);
    EXPECT_STREQ("hello", reinterpret_cast<char*>(Elt(1)->private_.msg.text.text.data));
}

// Covers escapes, 8-bit characters, a missing closing quote, NIL in mixed case, and lines that
// stop where a value is due.
TEST_F(ImapDataTest, QuotedStringOddities) {
    Serve(
        {"S: * 1 FETCH (ENVELOPE (\"d\\\"q\\\\\" \"caf\xc3\xa9\" NIL NIL NIL NIL NIL NIL NIL "
         "\"unterminated))",
         "S: * 1 FETCH (ENVELOPE (nil Nil NIL NIL NIL NIL NIL NIL NIL NIL))",
         "S: * 1 FETCH (INTERNALDATE", "S: * 1 FETCH (BODY (\"text\" \"plain\""});
    Messages(1);
    EXPECT_EQ("OK", Noop());
    EXPECT_TRUE(Notified("Invalid CHAR in quoted string: c3")) << Notes();
    EXPECT_TRUE(Notified("Unterminated quoted string")) << Notes();
    // A value missing at the end of the line: the character is the end itself.
    EXPECT_TRUE(Notified("Not a string: ")) << Notes();
    EXPECT_TRUE(Notified("Bogus body parameter: ")) << Notes();
    ENVELOPE* env = Elt(1)->private_.msg.env;
    ASSERT_NE(nullptr, env);
    EXPECT_EQ(nullptr, env->date);
}

}  // namespace

namespace {

using mailtest::ImapDataTest;

// With the short cache only the last message's envelope and body are kept.
TEST_F(ImapDataTest, ShortCacheKeepsOneMessage) {
    Serve(
        {"S: * 1 FETCH (ENVELOPE (NIL \"one\" NIL NIL NIL NIL NIL NIL NIL NIL) "
         "BODY (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))",
         "S: * 2 FETCH (ENVELOPE (NIL \"two\" NIL NIL NIL NIL NIL NIL NIL NIL))"});
    // Has to be set before Noop, because it decides where the parsed envelopes are put: on the
    // stream instead of in each message's cache entry.
    stream_->scache = 1;
    Messages(2);
    EXPECT_EQ("OK", Noop());
    EXPECT_EQ(2UL, stream_->msgno);
    ASSERT_NE(nullptr, stream_->env);
    EXPECT_STREQ("two", stream_->env->subject);
    // Message 2 came without a structure. The body of message 1 was dropped when the stream moved
    // on, so it cannot be mistaken for that of message 2.
    EXPECT_EQ(nullptr, stream_->body);
    EXPECT_EQ(nullptr, Elt(1)->private_.msg.env);
}

}  // namespace

namespace {

using mailtest::ImapDataTest;

// A global because the handler is a plain function without an argument for data of the caller.
std::vector<unsigned long> g_progress;
void Progress(GETS_DATA* md, unsigned long count) {
    // Reads that belong to no section, or to another one, are ignored, so the list holds the steps
    // of the TEXT literal alone.
    if (md && md->what && !strcmp(md->what, "TEXT"))
        g_progress.push_back(count);
}

// A literal is read in blocks of 2048 bytes while a read-progress handler is
// set, and the handler hears of each.
TEST_F(ImapDataTest, ReadProgressOfALiteral) {
    std::string data(5000, 'x');
    Serve({"R: * 1 FETCH (BODY[TEXT] {5000}\r\n" + data + ")\r\n"});
    mail_parameters(nullptr, SET_READPROGRESS, reinterpret_cast<void*>(Progress));
    Messages(1);
    EXPECT_EQ("OK", Noop());
    mail_parameters(nullptr, SET_READPROGRESS, nullptr);
    // The counts are running totals, not block sizes: 2048, then 4096, then the last 904 bytes
    // make 5000.
    EXPECT_EQ((std::vector<unsigned long>{2048, 4096, 5000}), g_progress);
    EXPECT_EQ(5000UL, Elt(1)->private_.msg.text.text.size);
}

}  // namespace
