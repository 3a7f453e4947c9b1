// The RFC 822 parser: header blocks into envelopes (with the unrecognised
// lines kept), address lists with their error placeholders, and MIME
// structures, checked against tables and against Python's email package.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mail/rfc822/rfc822.h"
#include "tests/mail/support/MemoryString.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/CodecOracle.h"
#include "tests/support/TestSupport.h"

namespace {

using Strings = std::vector<std::string>;

// Shared state for the tests: env, body and adr belong to the fixture, which frees them in
// TearDown. The Header and Message helpers free the previous result before parsing again, so a
// test may call them repeatedly. Anything a test allocates outside these three it has to free
// itself.
class Rfc822ParseTest : public testing::Test {
  protected:
    // Log comparisons need an empty record at the start. A test that compares logs over several
    // cases must call Reset again itself, as AddressLists does.
    void SetUp() override { mailtest::Reset(); }
    void TearDown() override {
        mail_free_envelope(&env);
        mail_free_body(&body);
        mail_free_address(&adr);
        // Checked after the frees, so that a fatal error raised while releasing a damaged
        // structure fails the test too.
        EXPECT_TRUE(mailtest::Record().fatals.empty());
    }

    // Parses a header alone (no body).
    void Header(const std::string& text, const char* host = "dflt") {
        mail_free_envelope(&env);
        // With no body pointer there is nowhere to put Content-* values, so those lines land in
        // other_headers instead. UnrecognisedLinesAreKeptAsTheyStood depends on this.
        rfc822_parse_msg_full(&env, nullptr, text.data(), text.size(), nullptr, host, 0, 0);
    }

    // Parses a whole message: header up to the first empty line, content from
    // a STRING over the whole text (handed out in chunks when chunk is set).
    void Message(const std::string& text, unsigned long flags = 0, unsigned long chunk = 0) {
        mail_free_envelope(&env);
        mail_free_body(&body);
        // The parsed body refers to its text by offset, so the fixture keeps a copy that outlives
        // the call. Contents and the substr checks cut from this copy.
        message = text;
        size_t hlen = HeaderLength(text);
        STRING bs;
        // The STRING covers the whole text but starts at hlen. Offsets in the body therefore count
        // from the start of the message, not from the start of its content.
        mailtest::MemoryString(&bs, message, chunk, hlen);
        rfc822_parse_msg_full(&env, &body, message.data(), hlen, &bs, "dflt", 0, flags);
    }

    // Length of the header including its empty line. For "Subject: s\n\nline one" the pair of line
    // ends is found at 10 and the result is 12. Without an empty line the whole text is header and
    // the content is empty.
    static size_t HeaderLength(const std::string& text) {
        size_t crlf = text.find("\r\n\r\n"), lf = text.find("\n\n");
        // Both forms may occur in one text, and the earlier one ends the header. In
        // "a\n\nb\r\n\r\n" lf is 1 and crlf is 4, so the test fails and the result is 3.
        if (crlf != std::string::npos && (lf == std::string::npos || crlf + 1 < lf))
            return crlf + 4;
        return lf == std::string::npos ? text.size() : lf + 2;
    }

    // The source text of a body's contents.
    std::string Contents(const BODY* b) const {
        // Valid for bodies from the latest Message call, at any nesting depth, since nested parts
        // also hold offsets into the whole message.
        return message.substr(b->contents.offset, b->contents.text.size);
    }

    std::string message;
    ENVELOPE* env = nullptr;
    BODY* body = nullptr;
    // rfc822_parse_adrlist appends to this list, so a test that wants a fresh list must free it
    // first.
    ADDRESS* adr = nullptr;
};

// One line per entry: "personal" <adl:mailbox@host>, group(name), end.
std::string Render(const ADDRESS* a) {
    std::string out;
    for (; a; a = a->next) {
        if (!out.empty())
            out += " | ";
        // An entry without a host is a group marker: with a mailbox it opens the group of that
        // name, without one it closes the innermost. "g: a@b;" thus renders as "group(g) | a@b |
        // end".
        if (!a->host) {
            out += a->mailbox ? "group(" + std::string(a->mailbox) + ")" : "end";
            continue;
        }
        if (a->personal)
            out += "\"" + std::string(a->personal) + "\" ";
        if (a->adl)
            out += std::string(a->adl) + ":";
        // A std::string must not be built from a null pointer, so a missing mailbox is printed as
        // visible text that fails the comparison instead of crashing.
        out += std::string(a->mailbox ? a->mailbox : "<null>") + "@" + a->host;
    }
    return out;
}

// Returns the kept lines in list order. A null envelope is not handled, so callers parse first.
Strings OtherHeaders(const ENVELOPE* e) {
    Strings lines;
    for (const STRINGLIST* sl = e->other_headers; sl; sl = sl->next) {
        // The stored size must agree with the terminating NUL, because callers may use the text
        // either as a C string or by its length.
        EXPECT_EQ(strlen(reinterpret_cast<char*>(sl->text.data)), sl->text.size);
        lines.emplace_back(reinterpret_cast<char*>(sl->text.data), sl->text.size);
    }
    return lines;
}

// Joins the list as ATTRIBUTE=value with semicolons and no quoting, so a semicolon inside a value
// looks like a separator: name="a b;c.txt" prints as NAME=a b;c.txt. The value must not be null;
// parameters without one carry a placeholder text.
std::string Parameters(const PARAMETER* p) {
    std::string out;
    for (; p; p = p->next)
        out += std::string(out.empty() ? "" : ";") + p->attribute + "=" + p->value;
    return out;
}

// ---------------------------------------------------------------------------
// Headers

TEST_F(Rfc822ParseTest, HeaderFieldsGoToTheEnvelope) {
    // Field names come in mixed case, one has a space before its colon, and To and Followup-To
    // occur twice. The last line follows the empty line and must leave no trace.
    Header(
        "From: Joe Doe <joe@example.com>\r\n"
        "To: a@b.c, d@e.f\r\n"
        "cc: g@h.i\r\n"
        "to: j@k.l\r\n"
        "BCC: m@n.o\r\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0100\r\n"
        "sUbJeCt : Hello   world  \r\n"
        "Message-ID: <1@example.com>\r\n"
        "In-Reply-To: <0@example.com>\r\n"
        "References: <a@x> <b@x>\r\n"
        "Newsgroups: comp.mail, comp.lang.c\r\n"
        "Followup-To: first\r\n"
        "Followup-To: comp.mail , poster\r\n"
        "\r\n"
        "Subject: not a header any more\r\n");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(Render(env->from), "\"Joe Doe\" joe@example.com");
    // The second "to" line adds to the first one's list, in the order of the header.
    EXPECT_EQ(Render(env->to), "a@b.c | d@e.f | j@k.l");
    EXPECT_EQ(Render(env->cc), "g@h.i");
    EXPECT_EQ(Render(env->bcc), "m@n.o");
    // Sender and Reply-To default to copies of From.
    EXPECT_EQ(Render(env->sender), Render(env->from));
    EXPECT_EQ(Render(env->reply_to), Render(env->from));
    // Equal content in separate lists: freeing the envelope frees from, sender and reply_to in
    // turn, so a shared list would be released twice.
    EXPECT_NE(env->sender, env->from);
    EXPECT_STREQ(env->date, "Mon, 1 Jan 2024 10:00:00 +0100");
    // Blanks between the colon and the text go, while inner and trailing blanks stay.
    EXPECT_STREQ(env->subject, "Hello   world  ");
    EXPECT_STREQ(env->message_id, "<1@example.com>");
    EXPECT_STREQ(env->in_reply_to, "<0@example.com>");
    EXPECT_STREQ(env->references, "<a@x> <b@x>");
    EXPECT_STREQ(env->newsgroups, "comp.mail,comp.lang.c");
    // Of the two Followup-To lines the second one's value is expected, with the blanks around its
    // comma removed.
    EXPECT_STREQ(env->followup_to, "comp.mail,poster");
    // This also shows that parsing stopped at the empty line: a second Subject would otherwise
    // have been kept here as a repeated field.
    EXPECT_TRUE(OtherHeaders(env).empty());
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

TEST_F(Rfc822ParseTest, UnrecognisedLinesAreKeptAsTheyStood) {
    // Repeated Subject, Date and Newsgroups lines leave the first value in the envelope and go to
    // the kept lines. Unfolding drops the line ends and turns a tab into a space, so "one", tab
    // "two", two blanks "three" becomes "one two  three". The line without a colon disappears, but
    // the one with an empty name before its colon is kept.
    Header(
        "Subject: first\r\n"
        "X-Priority: 3 (Normal)\r\n"
        "subject: second\r\n"
        "X-Folded: one\r\n\ttwo\r\n  three\n"
        "no colon here\r\n"
        "Date: d1\r\n"
        "Date: d2\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain\r\n"
        "Received: from a\tby b\r\n"
        "Newsgroups: a\r\n"
        "Newsgroups: b\r\n"
        "Reply-To: r@s\r\n"
        ": empty name\r\n");
    EXPECT_STREQ(env->subject, "first");
    EXPECT_STREQ(env->date, "d1");
    EXPECT_EQ(Render(env->reply_to), "r@s");
    // Content-* lines are kept when no body is parsed; address lines and
    // MIME-Version never are.
    EXPECT_EQ(OtherHeaders(env),
              (Strings{"X-Priority: 3 (Normal)", "subject: second", "X-Folded: one two  three",
                       "Date: d2", "Content-Type: text/plain", "Received: from a by b",
                       "Newsgroups: b", ": empty name"}));
}

TEST_F(Rfc822ParseTest, HeaderEndsAtTheFirstEmptyLine) {
    // The empty line may be LF alone, CR LF, or LF after a line that ended in CR LF. In each form
    // X-B lies beyond the header and must not be kept.
    for (const std::string& text :
         {std::string("X-A: 1\n\nX-B: 2\n"), std::string("X-A: 1\r\n\r\nX-B: 2"),
          std::string("X-A: 1\r\n\nX-B: 2")}) {
        Header(text);
        EXPECT_EQ(OtherHeaders(env), Strings{"X-A: 1"}) << text;
    }
    // An empty header still yields an envelope, just one with no fields set, so callers can read
    // it without a null check.
    Header("");
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->from, nullptr);
    EXPECT_EQ(env->other_headers, nullptr);
}

TEST_F(Rfc822ParseTest, MimeVersionIsCheckedAndNeverKept) {
    // Comments in parentheses are skipped on either side of the version number, so neither line
    // causes a warning.
    Header("MIME-Version: 1.0 (produced by us)\r\nMime-Version: (c) 1.0\r\n");
    EXPECT_TRUE(mailtest::Record().logs.empty());
    Header("MIME-Version: 2.0\r\n");
    // The record was not reset after the first header. The exact comparison works because that
    // header logged nothing.
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE),
              Strings{"Warning: message has unknown MIME version"});
    EXPECT_EQ(env->other_headers, nullptr);
}

TEST_F(Rfc822ParseTest, DefaultHostFillsAddressesWithoutOne) {
    // A null default host makes the parser fill in its own marker. Both a bare mailbox and one in
    // angle brackets take this path.
    Header("To: joe, <ann>\r\n", nullptr);
    EXPECT_EQ(Render(env->to), "joe@.MISSING-HOST-NAME. | ann@.MISSING-HOST-NAME.");
    Header("To: joe\r\n", "example.org");
    EXPECT_EQ(Render(env->to), "joe@example.org");
}

// Kept outside the fixture because the hook is a plain function pointer and cannot capture a test
// object.
std::vector<std::pair<std::string, std::string>> seenLines;
void RecordLine(ENVELOPE*, char* name, char* data, char*) {
    // The pair copies both strings, so the record does not depend on how long the parser's buffers
    // live.
    seenLines.emplace_back(name, data);
}

TEST_F(Rfc822ParseTest, ParseLineHookSeesEveryLine) {
    mail_parameters(nullptr, SET_PARSELINE, reinterpret_cast<void*>(RecordLine));
    Header("Subject:  hi\r\nX-Any : thing\r\n");
    // The hook is global to the mail library, so it is removed right after the parse; otherwise
    // later tests would go on filling seenLines.
    mail_parameters(nullptr, SET_PARSELINE, nullptr);
    // The hook gets the name in upper case without the blank before the colon, and the data
    // without its leading blanks.
    EXPECT_EQ(seenLines, (std::vector<std::pair<std::string, std::string>>{{"SUBJECT", "hi"},
                                                                           {"X-ANY", "thing"}}));
}

// ---------------------------------------------------------------------------
// Address lists

struct AddressCase {
    // The input, the list as Render prints it, and the parse reports in the order they are logged.
    const char* text;
    const char* parsed;
    Strings logs;
};

// AddressLists passes "dflt" as default host, so "joe" becomes joe@dflt. A comment names an
// address only when no phrase did: "joe@x (Joe Doe)" takes it, "Name <joe@x> (ignored)" does not.
// The word "at" in any case stands for the @ sign. After data that fits nowhere, one placeholder
// replaces the rest: "a@b c@d" gives a@b and the placeholder, never c@d. A bad host spoils its own
// address alone, so "a@[], b@c" still yields b@c.
const AddressCase addressCases[] = {
    {"a@b.c", "a@b.c", {}},
    {"Joe Doe <joe@x.y>", "\"Joe Doe\" joe@x.y", {}},
    {"\"Doe, Joe\" <joe@x>", "\"Doe, Joe\" joe@x", {}},
    {"Joe \"the\" Doe<joe@x>", "\"Joe the Doe\" joe@x", {}},
    {"joe@x (Joe Doe)", "\"Joe Doe\" joe@x", {}},
    {"joe@x (  Joe (jr) )", "\"Joe (jr)\" joe@x", {}},
    {"Name <joe@x> (ignored)", "\"Name\" joe@x", {}},
    {"joe", "joe@dflt", {}},
    {"joe at x.y", "joe@x.y", {}},
    {"joe AT x.y, ann At(c) z", "joe@x.y | ann@z", {}},
    {"atom@x", "atom@x", {}},
    {"<@r1,@r2:joe@x>", "@r1,@r2:joe@x", {}},
    {"Joe <@r1: joe@x>", "\"Joe\" @r1:joe@x", {}},
    {"a@b, c@d ,e@f", "a@b | c@d | e@f", {}},
    {"\"q\\\"uote\"@x", "q\"uote@x", {}},
    {"\"a b\".c@x", "a b.c@x", {}},
    {"a . b@c", "a.b@c", {}},
    {"a@b . c", "a@b.c", {}},
    {"a (comment) @ b", "a@b", {}},
    {"a@[1.2.3.4]", "a@[1.2.3.4]", {}},
    {"\x1b$B$3$s\x1b(B <j@x>", "\"\x1b$B$3$s\x1b(B\" j@x", {}},
    {"g: a@b, c@d;", "group(g) | a@b | c@d | end", {}},
    {"g: a@b;, e@f", "group(g) | a@b | end | e@f", {}},
    {"undisclosed-recipients:;", "group(undisclosed-recipients) | end", {}},
    {"\"My group\": x@y", "group(My group) | x@y | end", {}},
    {"outer: inner: a@b; ;", "group(outer) | group(inner) | a@b | end | end", {}},
    {"", "", {}},
    {"  (only a comment) ", "", {}},
    // Broken syntax: a report and a placeholder at the error host.
    {"a@b c@d",
     "a@b | UNEXPECTED_DATA_AFTER_ADDRESS@.SYNTAX-ERROR.",
     {"Must use comma to separate addresses: c@d"}},
    {"Joe Doe",
     "Joe@dflt | UNEXPECTED_DATA_AFTER_ADDRESS@.SYNTAX-ERROR.",
     {"Must use comma to separate addresses: Doe"}},
    {"a@b ;",
     "a@b | UNEXPECTED_DATA_AFTER_ADDRESS@.SYNTAX-ERROR.",
     {"Unexpected characters at end of address: ;"}},
    {"a@b,", "a@b | INVALID_ADDRESS@.SYNTAX-ERROR.", {"Missing address after comma"}},
    {"a@b, ,c", "a@b | INVALID_ADDRESS@.SYNTAX-ERROR.", {"Invalid mailbox list: ,c"}},
    {"\"open", "INVALID_ADDRESS@.SYNTAX-ERROR.", {"Invalid mailbox list: \"open"}},
    {"a@", "a@.SYNTAX-ERROR.", {"Missing or invalid host name after @"}},
    {"a@[1.2", "a@.SYNTAX-ERROR.", {"Unterminated domain literal"}},
    {"a@[], b@c", "a@.SYNTAX-ERROR. | b@c", {"Empty domain literal"}},
    {"a@b . ",
     "a@b | UNEXPECTED_DATA_AFTER_ADDRESS@.SYNTAX-ERROR.",
     {"Invalid domain part after .", "Unexpected characters at end of address: . "}},
    {"a . @b",
     "a@dflt | UNEXPECTED_DATA_AFTER_ADDRESS@.SYNTAX-ERROR.",
     {"Invalid mailbox part after .", "Unexpected characters at end of address: . @b"}},
    {"<a@b", "a@b | MISSING_MAILBOX_TERMINATOR@.SYNTAX-ERROR.", {"Unterminated mailbox: a@b"}},
    {"<@r1 a@b>",
     "INVALID_ADDRESS@.SYNTAX-ERROR.",
     {"Unterminated at-domain-list: @r1a@b>", "Invalid mailbox list: <@r1 a@b>"}},
    {"a (open", "a@dflt", {"Unterminated comment: (open"}},
    {"g: a@b c@d; e@f",
     "group(g) | a@b | UNEXPECTED_DATA_AFTER_ADDRESS_IN_GROUP@.SYNTAX-ERROR. | end",
     {"Unexpected characters after address in group: c@d; e@f"}},
    {"g: , a@b;",
     "group(g) | INVALID_ADDRESS_IN_GROUP@.SYNTAX-ERROR. | end",
     {"Invalid group mailbox list: , a@b;"}},
};

TEST_F(Rfc822ParseTest, AddressLists) {
    for (const AddressCase& c : addressCases) {
        // The logs are compared exactly, so reports from the previous case must be gone.
        mailtest::Reset();
        mail_free_address(&adr);
        rfc822_parse_adrlist(&adr, c.text, "dflt");
        EXPECT_EQ(Render(adr), c.parsed) << c.text;
        EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE), c.logs) << c.text;
        // LoggedTexts looks at parse reports alone; the total count also catches a message logged
        // at some other level.
        EXPECT_EQ(mailtest::Record().logs.size(), c.logs.size()) << c.text;
    }
}

TEST_F(Rfc822ParseTest, AddressListsAppendToTheListGiven) {
    rfc822_parse_adrlist(&adr, "a@b, c@d", "dflt");
    rfc822_parse_adrlist(&adr, "e@f", "dflt");
    // A list of nothing but blanks adds no entry and no placeholder to the list already there.
    rfc822_parse_adrlist(&adr, "   ", "dflt");
    EXPECT_EQ(Render(adr), "a@b | c@d | e@f");
}

// Each address line appends to its list without walking it from the head:
// a hostile header of many short lines takes linear time, not minutes.
TEST_F(Rfc822ParseTest, ManyAddressLinesAppendInLinearTime) {
    // Odd lines give To two addresses, 100000 times 2, which equals lines; even lines give From
    // one each, lines / 2. Walking To from its head for each append would visit an average of
    // 100000 entries 100000 times, about ten billion steps.
    const int lines = 200000;
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += i % 2 ? "To: a@b, c@d\r\n" : "From: e@f\r\n";
    // clock() counts processor time of this process, so waiting for other programs does not add to
    // the result.
    clock_t start = clock();
    Header(text);
    double seconds = double(clock() - start) / CLOCKS_PER_SEC;
    size_t to = 0, from = 0;
    for (const ADDRESS* a = env->to; a; a = a->next)
        ++to;
    for (const ADDRESS* a = env->from; a; a = a->next)
        ++from;
    EXPECT_EQ(to, size_t(lines));
    EXPECT_EQ(from, size_t(lines / 2));
    // A wide limit: it is there to tell linear from quadratic growth, not to measure speed, and
    // must also hold on slow machines.
    EXPECT_LT(seconds, 20.0);
}

TEST_F(Rfc822ParseTest, GroupsNestedTooDeepAreCutOff) {
    std::string text;
    // Opens 60 groups and closes none, so the end markers counted below have to come from the
    // parser itself.
    for (int i = 0; i < 60; ++i)
        text += "g" + std::to_string(i) + ": ";
    text += "a@b";
    rfc822_parse_adrlist(&adr, text.c_str(), "dflt");
    EXPECT_TRUE(mailtest::Logged("Ignoring excessively deep group recursion", MM_PARSE));
    // Whatever was taken, every group that was opened is closed.
    long open = 0, starts = 0;
    for (const ADDRESS* a = adr; a; a = a->next) {
        if (!a->host) {
            // A marker with a mailbox opens a group, one without closes it. The check below would
            // catch an end marker that came before its start.
            a->mailbox ? (++open, ++starts) : --open;
            EXPECT_GE(open, 0);
        }
    }
    EXPECT_EQ(open, 0);
    // The outermost group counts as depth 0, so depths 0 to MAXGROUPDEPTH give one group more than
    // the limit. This needs the 60 groups above to exceed the limit.
    EXPECT_EQ(starts, MAXGROUPDEPTH + 1);
}

TEST_F(Rfc822ParseTest, AddrSpecAndItsCursor) {
    const char* end = nullptr;
    // Empty input and input of blanks and comments alone hold no address, which is reported by a
    // null result rather than a placeholder.
    EXPECT_EQ(rfc822_parse_addrspec("", &end, nullptr), nullptr);
    EXPECT_EQ(rfc822_parse_addrspec("  (c) ", &end, nullptr), nullptr);
    const char* text = "joe@example.org (Joe) , rest";
    adr = rfc822_parse_addrspec(text, &end, nullptr);
    ASSERT_NE(adr, nullptr);
    EXPECT_EQ(Render(adr), "\"Joe\" joe@example.org");
    // The cursor has passed the trailing comment and the blanks around it, and stands on the comma
    // for the caller to judge.
    EXPECT_STREQ(end, ", rest");
    // The returned address belongs to the caller, and the next line overwrites the pointer.
    mail_free_address(&adr);
    adr = rfc822_parse_addrspec("local", &end, nullptr);
    EXPECT_EQ(Render(adr), "local@.MISSING-HOST-NAME.");
}

TEST_F(Rfc822ParseTest, WordsQuotingAndComments) {
    // Null means that no word starts here: the text is empty, begins with a delimiter, or opens a
    // quote that is never closed.
    EXPECT_EQ(rfc822_parse_word("", nullptr), nullptr);
    EXPECT_EQ(rfc822_parse_word("<x", nullptr), nullptr);
    EXPECT_EQ(rfc822_parse_word("\"open", nullptr), nullptr);
    const char* s = "ab\"c d\"e\\ f g";
    EXPECT_STREQ(rfc822_parse_word(s, nullptr), " g");
    // The delimiter set decides where a word ends: in mimespecials the slash is a delimiter and
    // the dot is not, so "a.b" is taken.
    EXPECT_STREQ(rfc822_parse_word("a.b/c=d", mimespecials), "/c=d");
    // A phrase runs over atoms, quoted words and comments, and the result points just behind its
    // last word, before the blank.
    EXPECT_STREQ(rfc822_parse_phrase("one \"two\" (c) three <x>"), " <x>");
    // True when nothing but blanks precedes a comma or the end of the text, so that the phrase
    // stands there without an address.
    EXPECT_TRUE(rfc822_phraseonly("   , x"));
    EXPECT_TRUE(rfc822_phraseonly("  "));
    EXPECT_FALSE(rfc822_phraseonly(" <x>"));
    // A writable array, because the quoting is removed in place. Quotes vanish, a backslash yields
    // the character after it, and a lone backslash at the very end is dropped.
    char quoted[] = "\"a\\\"b\" c\\\\d\\";
    EXPECT_STREQ(rfc822_quote(quoted), "a\"b c\\d");
    char* copy = rfc822_cpy("\"x y\"");
    EXPECT_STREQ(copy, "x y");
    fs_give(&copy);
    // The escaped parenthesis does not count towards nesting: the inner comment closes at the
    // second one, the outer at the one before "rest". The returned text loses its outer blanks but
    // keeps its backslash, and the cursor moves past the comment.
    const char* c = "( a (b\\)) c )rest";
    char* text = rfc822_skip_comment(&c, 1);
    EXPECT_STREQ(text, "a (b\\)) c");
    EXPECT_STREQ(c, "rest");
    fs_give(&text);
    const char* ws = " \t\r\n(x(y)) (z)  end";
    rfc822_skipws(&ws);
    EXPECT_STREQ(ws, "end");
}

TEST_F(Rfc822ParseTest, CopiesOfAddressLists) {
    rfc822_parse_adrlist(&adr, "Joe <@r:j@x>, g: a@b;", "dflt");
    ADDRESS* copy = rfc822_cpy_adr(adr);
    EXPECT_EQ(Render(copy), Render(adr));
    // The strings are copied as well as the entries, so freeing the copy leaves the original for
    // the comparison and for TearDown.
    EXPECT_NE(copy->mailbox, adr->mailbox);
    mail_free_address(&copy);
    EXPECT_EQ(rfc822_cpy_adr(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Content headers and parameters

struct ParameterCase {
    // The text starts at the semicolon that follows the type or disposition, or is empty when
    // there are no parameters.
    const char* text;
    const char* parsed;
    Strings logs;
};

TEST_F(Rfc822ParseTest, ParameterLists) {
    // Names are turned to upper case and values keep theirs. A name without an equals sign gets
    // the placeholder value silently, while "a=" with nothing behind it gets the same placeholder
    // and a report.
    const ParameterCase cases[] = {
        {"", "", {}},
        {"; charset=us-ascii", "CHARSET=us-ascii", {}},
        {";Format=Flowed ; DelSp = yes", "FORMAT=Flowed;DELSP=yes", {}},
        {"; name=\"a b;c.txt\"; x=\"q\\\"d\"", "NAME=a b;c.txt;X=q\"d", {}},
        {"; a=1.2.3", "A=1.2.3", {}},
        {"; name=\"\"", "NAME=", {}},
        {"; flag", "FLAG=UNKNOWN_PARAMETER_VALUE", {}},
        {"; a=; b=2", "A=UNKNOWN_PARAMETER_VALUE;B=2", {"Missing parameter value: A"}},
        {"; a=1;", "A=1", {"Missing parameter value: A"}},
        {";", "", {"Missing parameter"}},
        {"; a=\"open", "A=UNKNOWN_PARAMETER_VALUE", {"Missing parameter value: A"}},
        {"; a=1 junk", "A=1", {"Unexpected characters at end of parameters: junk"}},
    };
    for (const ParameterCase& c : cases) {
        mailtest::Reset();
        // Starts from null for each case, and the list is freed at the end of the loop body
        // because the fixture does not know about it.
        PARAMETER* par = nullptr;
        rfc822_parse_parameter(&par, c.text);
        EXPECT_EQ(Parameters(par), c.parsed) << c.text;
        EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE), c.logs) << c.text;
        mail_free_body_parameter(&par);
    }
}

TEST_F(Rfc822ParseTest, ContentHeadersFillTheBody) {
    // Stored in the fixture so that TearDown frees it. The field names passed below are upper case
    // and lack the "Content-" prefix.
    body = mail_newbody();
    rfc822_parse_content_header(body, "TYPE", "(c) TEXT/html; Charset=\"Utf-8\"");
    rfc822_parse_content_header(body, "TYPE", "image/png");  // too late
    rfc822_parse_content_header(body, "TRANSFER-ENCODING", " Quoted-Printable (c)");
    rfc822_parse_content_header(body, "ID", "<part1@x>");
    rfc822_parse_content_header(body, "ID", "<second@x>");
    rfc822_parse_content_header(body, "DESCRIPTION", "A Page");
    rfc822_parse_content_header(body, "DISPOSITION", "Inline; filename=\"p.html\"");
    rfc822_parse_content_header(body, "LANGUAGE", "en-GB, de");
    rfc822_parse_content_header(body, "LANGUAGE", "fr");
    rfc822_parse_content_header(body, "LOCATION", "http://x/P");
    rfc822_parse_content_header(body, "MD5", "Q2hlY2s=");
    rfc822_parse_content_header(body, "UNKNOWN", "ignored");
    // The first TYPE, ID and LANGUAGE win and the repeats leave no trace. Type words, language
    // tags and parameter names end up in upper case; parameter values, the id, the location and
    // the checksum keep their case, since it can matter there.
    EXPECT_EQ(body->type, TYPETEXT);
    EXPECT_STREQ(body->subtype, "HTML");
    EXPECT_EQ(Parameters(body->parameter), "CHARSET=Utf-8");
    EXPECT_EQ(body->encoding, ENCQUOTEDPRINTABLE);
    EXPECT_STREQ(body->id, "<part1@x>");
    EXPECT_STREQ(body->description, "A Page");
    EXPECT_STREQ(body->disposition.type, "INLINE");
    EXPECT_EQ(Parameters(body->disposition.parameter), "FILENAME=p.html");
    Strings languages;
    for (STRINGLIST* sl = body->language; sl; sl = sl->next)
        languages.emplace_back(reinterpret_cast<char*>(sl->text.data), sl->text.size);
    EXPECT_EQ(languages, (Strings{"EN-GB", "DE"}));
    EXPECT_STREQ(body->location, "http://x/P");
    EXPECT_STREQ(body->md5, "Q2hlY2s=");
}

TEST_F(Rfc822ParseTest, TypeAndEncodingNamesAreLookedUpAndRegistered) {
    EXPECT_EQ(rfc822_type_code("Application"), TYPEAPPLICATION);
    EXPECT_EQ(rfc822_encoding_code("BASE64"), ENCBASE64);
    // An encoding name starting with "x-" is answered with ENCOTHER and takes no slot, which the
    // count of slots below relies on.
    EXPECT_EQ(rfc822_encoding_code("x-unknown"), ENCOTHER);
    unsigned short fresh = rfc822_type_code("x-Fresh");
    // An unknown type name takes a free slot behind the built-in ones and is stored in upper case.
    // Looking it up again in another case must find that slot, not take a second one.
    ASSERT_GT(fresh, TYPEOTHER);
    EXPECT_STREQ(body_types[fresh], "X-FRESH");
    EXPECT_EQ(rfc822_type_code("X-FRESH"), fresh);
    // The type table is full after its 16 slots; so is the encoding table
    // after 11.
    for (int i = 0; i < 20; ++i)
        rfc822_type_code(("t" + std::to_string(i)).c_str());
    // With no slot left, a new name falls back to the catch-all code rather than to an index
    // outside the table.
    EXPECT_EQ(rfc822_type_code("one-too-many"), TYPEOTHER);
    EXPECT_NE(body_types[TYPEMAX], nullptr);
    for (int i = 0; i < 20; ++i)
        rfc822_encoding_code(("e" + std::to_string(i)).c_str());
    EXPECT_EQ(rfc822_encoding_code("one-too-many"), ENCOTHER);
    // The six built-in encodings hold slots 0 to 5, so e0 to e4 take slots 6 to 10 and E4 is the
    // last name stored.
    EXPECT_STREQ(body_encodings[ENCMAX], "E4");
    EXPECT_STREQ(rfc822_default_subtype(TYPEAUDIO), "BASIC");
    EXPECT_STREQ(rfc822_default_subtype(TYPEVIDEO), "UNKNOWN");
}

// ---------------------------------------------------------------------------
// MIME structures

TEST_F(Rfc822ParseTest, PlainTextBody) {
    Message("Subject: s\n\nline one\nline two\n");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->type, TYPETEXT);
    EXPECT_STREQ(body->subtype, "PLAIN");
    EXPECT_EQ(Parameters(body->parameter), "CHARSET=US-ASCII");
    EXPECT_EQ(Contents(body), "line one\nline two\n");
    // Lines are counted by their line ends, so text after the last one does not add to the count.
    EXPECT_EQ(body->size.lines, 2u);
    EXPECT_EQ(body->contents.text.size, 18u);
    // Two lines of 9 bytes make 18 in the text; each bare LF counts one byte more, which gives 20.
    // The flag used next turns this off.
    EXPECT_EQ(body->size.bytes, 20u);  // LF counted as CR LF
    Message("Subject: s\n\nline one\nline two\n", RFC822_CRLF);
    EXPECT_EQ(body->size.bytes, 18u);
    // The content is 6 bytes long and comes in chunks of 3, so it spans more than one. The CR LF
    // counts as it is and the bare LF as two, hence 7 bytes.
    Message("Subject: s\r\n\r\na\r\nb\nc", 0, 3);
    EXPECT_EQ(Contents(body), "a\r\nb\nc");
    EXPECT_EQ(body->size.bytes, 7u);
    EXPECT_EQ(body->size.lines, 2u);
}

TEST_F(Rfc822ParseTest, ContentTypeNeedsMimeVersion) {
    Message("Content-Type: image/png\r\n\r\nx");
    EXPECT_EQ(body->type, TYPETEXT);
    EXPECT_STREQ(body->subtype, "PLAIN");
    EXPECT_EQ(env->other_headers, nullptr);  // ignored, not kept
    // A MIME-Version line later in the header counts too.
    Message("Content-Type: TEXT/html; charset=Utf-8\r\nX-A: b\r\nmime-version: 1.0\r\n\r\nx");
    EXPECT_EQ(body->type, TYPETEXT);
    EXPECT_STREQ(body->subtype, "HTML");
    EXPECT_EQ(Parameters(body->parameter), "CHARSET=Utf-8");
    // When a body is parsed, Content-* lines go to the body and are not kept, while other unknown
    // fields still are.
    EXPECT_EQ(OtherHeaders(env), Strings{"X-A: b"});
    // So does one on the very next line.
    Message(
        "Content-Type: multipart/mixed; boundary=x\r\nMIME-Version: 1.0\r\n\r\n"
        "--x\r\nContent-Type: image/png\r\n\r\np\r\n--x--\r\n");
    EXPECT_EQ(body->type, TYPEMULTIPART);
    ASSERT_NE(body->nested.part, nullptr);
    EXPECT_EQ(body->nested.part->body.type, TYPEIMAGE);
}

// A mixed multipart holding an alternative (plain, html) and an attachment. It has text before the
// first and after the last delimiter, blanks behind one delimiter, and a folded lower-case header.
// Line ends are CR LF throughout, from which the tests derive an LF variant.
const char* alternativeWithAttachment =
    "From: a@b\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
    "\r\n"
    "This is a preamble.\r\n"
    "--outer\r\n"
    "Content-Type: multipart/alternative; boundary=inner\r\n"
    "\r\n"
    "--inner\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "Gr=C3=BC=C3=9Fe\r\n"
    "--inner   \r\n"
    "content-type: text/html;\r\n"
    "\tcharset=utf-8\r\n"
    "\r\n"
    "<p>Hi</p>\r\n"
    "--inner--\r\n"
    "--outer\r\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
    "\r\n"
    "AAEC/w==\r\n"
    "--outer--\r\n"
    "epilogue\r\n";

TEST_F(Rfc822ParseTest, NestedMultiparts) {
    Message(alternativeWithAttachment, RFC822_CRLF);
    ASSERT_EQ(body->type, TYPEMULTIPART);
    EXPECT_STREQ(body->subtype, "MIXED");
    PART* alt = body->nested.part;
    ASSERT_NE(alt, nullptr);
    ASSERT_EQ(alt->body.type, TYPEMULTIPART);
    EXPECT_STREQ(alt->body.subtype, "ALTERNATIVE");
    PART* plain = alt->body.nested.part;
    ASSERT_NE(plain, nullptr);
    PART* html = plain->next;
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->next, nullptr);
    EXPECT_STREQ(plain->body.subtype, "PLAIN");
    EXPECT_EQ(plain->body.encoding, ENCQUOTEDPRINTABLE);
    // The line end before a delimiter belongs to the delimiter. The part therefore ends without
    // one, and its line count is 0.
    EXPECT_EQ(Contents(&plain->body), "Gr=C3=BC=C3=9Fe");
    EXPECT_EQ(plain->body.size.lines, 0u);
    EXPECT_STREQ(html->body.subtype, "HTML");
    EXPECT_EQ(Parameters(html->body.parameter), "CHARSET=utf-8");
    EXPECT_EQ(Contents(&html->body), "<p>Hi</p>");
    // The mime range is the part's header exactly as it stood, fold and case included, together
    // with the empty line that ends it.
    EXPECT_EQ(message.substr(html->body.mime.offset, html->body.mime.text.size),
              "content-type: text/html;\r\n\tcharset=utf-8\r\n\r\n");
    PART* att = alt->next;
    ASSERT_NE(att, nullptr);
    EXPECT_EQ(att->next, nullptr);
    EXPECT_EQ(att->body.type, TYPEAPPLICATION);
    EXPECT_EQ(att->body.encoding, ENCBASE64);
    EXPECT_STREQ(att->body.disposition.type, "ATTACHMENT");
    EXPECT_EQ(Contents(&att->body), "AAEC/w==");
    // Sizes describe the encoded text: 8 characters here, although they decode to 4 bytes.
    EXPECT_EQ(att->body.size.bytes, 8u);
    EXPECT_TRUE(mailtest::Record().logs.empty());
    // Handed out in small chunks, and with LF line ends, the structure is the same.
    std::string lf = alternativeWithAttachment;
    for (size_t p; (p = lf.find("\r\n")) != std::string::npos;)
        lf.erase(p, 1);
    // A delimiter such as "--outer" is longer than a chunk of 5, so it has to be recognised across
    // chunk borders.
    Message(lf, 0, 5);
    ASSERT_EQ(body->type, TYPEMULTIPART);
    PART* att2 = body->nested.part->next;
    ASSERT_NE(att2, nullptr);
    EXPECT_EQ(Contents(&att2->body), "AAEC/w==");
    EXPECT_EQ(Contents(&body->nested.part->body.nested.part->next->body), "<p>Hi</p>");
}

TEST_F(Rfc822ParseTest, EncapsulatedMessages) {
    Message(
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=b\n"
        "\n"
        "--b\n"
        "Content-Type: message/rfc822\n"
        "\n"
        "Subject: inner\n"
        "From: in@side\n"
        "X-Inner: kept\n"
        "MIME-Version: 1.0\n"
        "Content-Type: text/plain; charset=iso-8859-1\n"
        "\n"
        "inner text\n"
        "--b\n"
        "Content-Type: message/rfc822\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "U3ViamVjdDogeA==\n"
        "--b--\n");
    ASSERT_EQ(body->type, TYPEMULTIPART);
    BODY* first = &body->nested.part->body;
    ASSERT_EQ(first->type, TYPEMESSAGE);
    EXPECT_STREQ(first->subtype, "RFC822");
    MESSAGE* msg = first->nested.msg;
    ASSERT_NE(msg, nullptr);
    ASSERT_NE(msg->env, nullptr);
    EXPECT_STREQ(msg->env->subject, "inner");
    EXPECT_EQ(Render(msg->env->from), "in@side");
    EXPECT_EQ(OtherHeaders(msg->env), Strings{"X-Inner: kept"});
    ASSERT_NE(msg->body, nullptr);
    EXPECT_EQ(Parameters(msg->body->parameter), "CHARSET=iso-8859-1");
    EXPECT_EQ(Contents(msg->body), "inner text");
    // The nested header and text ranges also count from the start of the outermost message, so the
    // same source string serves all levels.
    EXPECT_EQ(message.substr(msg->header.offset, msg->header.text.size),
              "Subject: inner\nFrom: in@side\nX-Inner: kept\nMIME-Version: 1.0\n"
              "Content-Type: text/plain; charset=iso-8859-1\n\n");
    EXPECT_EQ(message.substr(msg->text.offset, msg->text.text.size), "inner text");
    // Five header lines and the empty one. "inner text" adds none, because its line end belongs to
    // the delimiter.
    EXPECT_EQ(first->size.lines, 6u);
    // One report, for the second part alone: a message is parsed as it stands, so a transfer
    // encoding on the whole of it cannot be applied.
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE),
              Strings{"Ignoring nested encoding of message contents"});
}

TEST_F(Rfc822ParseTest, DigestPartsAreMessages) {
    Message(
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/digest; boundary=d\n"
        "\n"
        "--d\n"
        "\n"
        "Subject: one\n"
        "\n"
        "first\n"
        "--d\n"
        "--d\n"
        "Content-Type: text/plain\n"
        "\n"
        "plain\n"
        "--d--\n");
    // The first part has an empty header, and inside a digest the default type is message/rfc822
    // instead of text/plain.
    PART* p = body->nested.part;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->body.type, TYPEMESSAGE);
    EXPECT_STREQ(p->body.subtype, "RFC822");
    ASSERT_NE(p->body.nested.msg, nullptr);
    EXPECT_STREQ(p->body.nested.msg->env->subject, "one");
    // An empty part keeps its default type and gets an empty nested message.
    PART* empty = p->next;
    // Two delimiters in a row enclose a part with neither header nor content.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->body.type, TYPEMESSAGE);
    ASSERT_NE(empty->body.nested.msg, nullptr);
    EXPECT_NE(empty->body.nested.msg->env, nullptr);
    EXPECT_EQ(empty->body.contents.text.size, 0u);
    ASSERT_NE(empty->next, nullptr);
    // An explicit Content-Type overrides the default of the digest.
    EXPECT_EQ(empty->next->body.type, TYPETEXT);
}

TEST_F(Rfc822ParseTest, DelimiterRules) {
    // Without a boundary parameter the delimiter is "-": lines of three hyphens.
    Message(
        "MIME-Version: 1.0\nContent-Type: multipart/mixed\n\n---\n\na\n---\n\nb\n-----\nafter\n");
    ASSERT_NE(body->nested.part, nullptr);
    ASSERT_NE(body->nested.part->next, nullptr);
    EXPECT_EQ(Contents(&body->nested.part->body), "a");
    EXPECT_EQ(Contents(&body->nested.part->next->body), "b");
    // "-----" is two hyphens, the boundary "-" and two closing hyphens, so it ends the multipart
    // and "after" does not become a part.
    EXPECT_EQ(body->nested.part->next->next, nullptr);
    // No delimiter at all: one empty part.
    Message("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=x\n\nno parts here\n");
    // Code that walks a multipart reads its first part, so the parser supplies an empty text part
    // when no delimiter was found.
    ASSERT_NE(body->nested.part, nullptr);
    EXPECT_EQ(body->nested.part->next, nullptr);
    EXPECT_EQ(body->nested.part->body.contents.text.size, 0u);
    EXPECT_STREQ(body->nested.part->body.subtype, "PLAIN");
    // "--x--x" neither closes nor delimits; "--xy" is another boundary; a part
    // left open runs to the end.
    Message(
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=x\n\n"
        "--x\t \n\nA\n--x--x\n--xy\nB\n--x\n\nC");
    PART* a = body->nested.part;
    ASSERT_NE(a, nullptr);
    // The tab and blank behind the first "--x" do not stop it from being a delimiter, and the
    // look-alike lines stay in the content.
    EXPECT_EQ(Contents(&a->body), "A\n--x--x\n--xy\nB");
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(Contents(&a->next->body), "C");
}

TEST_F(Rfc822ParseTest, ExcessiveMimeNestingIsCutOff) {
    // Builds 61 nested multiparts with boundaries b0x to b60x. The trailing x keeps one boundary
    // from being the beginning of another, as b1 would be of b10.
    std::string text = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b0x\n\n";
    for (int i = 0; i < 60; ++i)
        text += "--b" + std::to_string(i) + "x\nContent-Type: multipart/mixed; boundary=b" +
                std::to_string(i + 1) + "x\n\n";
    text += "--b60x\n\nbottom\n";
    Message(text);
    // Exactly one report: the parser stops at the limit and does not look at the levels below.
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE), Strings{"Ignoring excessively deep MIME recursion"});
    unsigned long depth = 0;
    const BODY* b = body;
    // Follows the first part at each level and counts the multiparts passed. The outermost is at
    // depth 0, hence one more than the limit.
    while (b->type == TYPEMULTIPART && b->nested.part) {
        b = &b->nested.part->body;
        ++depth;
    }
    EXPECT_EQ(depth, MAXMIMEDEPTH + 1u);
    // The descent ends in an ordinary text leaf, not in a multipart without parts.
    EXPECT_EQ(b->type, TYPETEXT);
    EXPECT_EQ(b->nested.part, nullptr);
}

TEST_F(Rfc822ParseTest, NestedEncodingOfMultipartsIsReported) {
    Message(
        "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=a\n"
        "Content-Transfer-Encoding: base64\n\n--a\n\nx\n--a--\n");
    EXPECT_EQ(mailtest::LoggedTexts(MM_PARSE),
              Strings{"Ignoring nested encoding of multipart contents"});
    // The encoding is reported and then ignored, so the parts are still found in the text as it
    // stands.
    EXPECT_EQ(Contents(&body->nested.part->body), "x");
}

// ---------------------------------------------------------------------------
// Python's email package as an oracle

// The structure as lines "depth type/subtype raw-hex decoded-hex" in walk
// order; payloads only for leaves.
std::string Walk(const BODY* b, int depth, const std::string& source) {
    // A type code without a registered name prints as "?", since a null pointer cannot become a
    // std::string.
    std::string type = body_types[b->type] ? body_types[b->type] : "?";
    std::string line = std::to_string(depth) + " " + type + "/" + b->subtype;
    // The library stores type names in upper case while Python reports them in lower case. The
    // cast is needed because tolower takes unsigned char values, not negative ones.
    for (char& c : line)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (b->type == TYPEMULTIPART) {
        std::string out = line + "\n";
        for (const PART* p = b->nested.part; p; p = p->next)
            out += Walk(&p->body, depth + 1, source);
        return out;
    }
    // Python treats message/rfc822 as a container with one payload, so the nested body is printed
    // one level deeper without any payload of its own.
    if (b->type == TYPEMESSAGE && b->nested.msg)
        return line + "\n" + Walk(b->nested.msg->body, depth + 1, source);
    // source must be the very text that was parsed, since the offsets refer to it.
    std::string raw = source.substr(b->contents.offset, b->contents.text.size);
    std::string decoded = raw;
    unsigned long len = 0;
    unsigned char* d = nullptr;
    const unsigned char* r = reinterpret_cast<const unsigned char*>(raw.data());
    if (b->encoding == ENCBASE64)
        d = rfc822_base64(r, raw.size(), &len);
    if (b->encoding == ENCQUOTEDPRINTABLE)
        d = rfc822_qprint(r, raw.size(), &len);
    // For the other encodings d stays null and the decoded column repeats the raw text, as
    // Python's decoding does.
    if (d)
        decoded.assign(reinterpret_cast<char*>(d), len);
    fs_give(&d);
    return line + " " + qbtest::ToHex(raw) + " " + qbtest::ToHex(decoded) + "\n";
}

TEST_F(Rfc822ParseTest, StructureAgreesWithPythonEmail) {
    std::string lf = alternativeWithAttachment;
    for (size_t p; (p = lf.find("\r\n")) != std::string::npos;)
        lf.erase(p, 1);
    // The third message nests an alternative inside an encapsulated message, with a soft line
    // break in its quoted-printable part and base64 spread over two lines. The digest checks the
    // default type of its parts.
    const std::string messages[] = {
        alternativeWithAttachment,
        lf,
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n"
        "--o\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n\r\none\r\n--i\r\n"
        "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        "<b>=3D</b>=\r\nx\r\n--i--\r\n\r\n--o\r\nContent-Type: image/gif\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nR0lG\r\nODlh\r\n--o--\r\n",
        "MIME-Version: 1.0\nContent-Type: multipart/digest; boundary=d\n\n--d\n\nSubject: a\n\n"
        "A\n--d\nContent-Type: text/plain\n\nB\n--d--\n",
        "Subject: plain\n\njust text\n",
    };
    std::string inputs, ours;
    for (const std::string& m : messages) {
        Message(m);
        // The "-" line ends each message in both outputs, so a part missing from one message
        // cannot be made up for by the next.
        ours += Walk(body, 0, m) + "-\n";
        // Hex puts each message on one line of the file, whatever line ends it contains.
        inputs += qbtest::ToHex(m) + "\n";
    }
    std::string path = qbtest::TempDir() + "/messages.txt";
    qbtest::WriteFile(path, inputs);
    // The script prints in the format of Walk: containers as a line alone, leaves with raw and
    // decoded bytes in hex.
    std::string theirs = qbtest::RunPython(
        "import email\n"
        "from email import policy\n"
        "def walk(m, depth):\n"
        "    line = '%d %s' % (depth, m.get_content_type())\n"
        "    if m.is_multipart():\n"
        "        print(line)\n"
        "        for p in m.get_payload(): walk(p, depth + 1)\n"
        "        return\n"
        "    raw = m.get_payload(decode=False).encode('latin-1')\n"
        "    print(line, raw.hex(), m.get_payload(decode=True).hex())\n"
        "for line in open('" +
        path +
        "'):\n"
        "    m = email.message_from_bytes(bytes.fromhex(line.strip()), policy=policy.compat32)\n"
        "    walk(m, 0)\n"
        "    print('-')\n");
    EXPECT_EQ(ours, theirs);
}

TEST_F(Rfc822ParseTest, AddressesAgreeWithPythonEmail) {
    // Well-formed lists only, since error placeholders are particular to this parser. "Pat at
    // Work" checks that "at" inside a display name is not taken for the @ sign, and the encoded
    // word must stay undecoded on both sides.
    const char* lists[] = {
        "Joe Doe <joe@x.y>",
        "\"Doe, Joe\" <joe@x>, ann@example.org",
        "joe@x (Joe Doe)",
        "a@b.c, c@d.e,f@g.h",
        "g: a@b, c@d;, e@f",
        "a . b@c",
        "a@[1.2.3.4]",
        "Pat at Work <pat@w>",
        "=?utf-8?q?J=C3=B6rg?= <j@x>",
    };
    std::string inputs, ours;
    for (const char* text : lists) {
        mail_free_address(&adr);
        rfc822_parse_adrlist(&adr, text, "dflt");
        // Python returns the members of a group but no group markers, so entries without a host
        // are skipped here.
        for (const ADDRESS* a = adr; a; a = a->next)
            if (a->host)
                ours += std::string(a->personal ? a->personal : "") + "|" + a->mailbox + "@" +
                        a->host + "\n";
        ours += "-\n";
        inputs += qbtest::ToHex(text) + "\n";
    }
    std::string path = qbtest::TempDir() + "/lists.txt";
    qbtest::WriteFile(path, inputs);
    std::string theirs = qbtest::RunPython(
        "from email.utils import getaddresses\n"
        "for line in open('" +
        path +
        "'):\n"
        "    for name, addr in getaddresses([bytes.fromhex(line.strip()).decode()]):\n"
        "        print(name + '|' + addr)\n"
        "    print('-')\n");
    // One comparison over all lists; the order of the addresses within each list counts too.
    EXPECT_EQ(ours, theirs);
}

}  // namespace
