// The short criteria language: each word, the three forms of a string
// argument, dates as day numbers, and what is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "mail/access/mail_search.h"
#include "tests/mail/support/RecordingCallbacks.h"

using namespace mailtest;

namespace {

// Feeds criteria texts to mail_criteria and compares the search program it builds, or the error it
// logs, with what each text should give. Text turns a node of a string list into a comparable
// string, with a marker for an absent list so that it differs from an empty argument. Program
// parses in its constructor and frees the result when its scope ends. Refusals are seen through
// the shared record of callbacks, which has to be reset before each text whose log entries are
// counted.
std::string Text(const STRINGLIST* s) {
    return s ? std::string(reinterpret_cast<char*>(s->text.data), s->text.size) : "<none>";
}

// Owns the parsed program. A copy would hold the same pointer and free it a second time, so keep
// one object per parse.
struct Program {
    SEARCHPGM* pgm;
    explicit Program(const char* criteria) : pgm(mail_criteria(criteria)) {}
    ~Program() { mail_free_searchpgm(&pgm); }
};

// Packs a date into 16 bits: the day in the low five, the month in the next four, years since 1970
// above. 13 Feb 2009 gives 39 * 512 + 2 * 32 + 13 = 20045. Day and month together never exceed
// 415, so they cannot spill into the year, and later dates compare as larger numbers.
unsigned short Day(int year, int month, int day) {
    return static_cast<unsigned short>(((year - 1970) << 9) + (month << 5) + day);
}

// Words match in any case. NEW stands for two criteria, recent and unseen. ALL and the empty text
// still give a program, one with no restriction, where a refused text gives null.
TEST(Criteria, EachWordSetsItsCriterion) {
    const struct {
        const char* criteria;
        std::function<bool(const SEARCHPGM*)> check;
    } cases[] = {
        {"ANSWERED", [](const SEARCHPGM* p) { return p->answered; }},
        {"deleted", [](const SEARCHPGM* p) { return p->deleted; }},
        {"Flagged", [](const SEARCHPGM* p) { return p->flagged; }},
        {"RECENT", [](const SEARCHPGM* p) { return p->recent; }},
        {"SEEN", [](const SEARCHPGM* p) { return p->seen; }},
        {"OLD", [](const SEARCHPGM* p) { return p->old; }},
        {"NEW", [](const SEARCHPGM* p) { return p->recent && p->unseen && !p->seen; }},
        {"UNANSWERED", [](const SEARCHPGM* p) { return p->unanswered; }},
        {"UNDELETED", [](const SEARCHPGM* p) { return p->undeleted; }},
        {"UNFLAGGED", [](const SEARCHPGM* p) { return p->unflagged; }},
        {"UNSEEN", [](const SEARCHPGM* p) { return p->unseen; }},
        {"BCC a", [](const SEARCHPGM* p) { return Text(p->bcc) == "a"; }},
        {"BODY a", [](const SEARCHPGM* p) { return Text(p->body) == "a"; }},
        {"CC a", [](const SEARCHPGM* p) { return Text(p->cc) == "a"; }},
        {"FROM a", [](const SEARCHPGM* p) { return Text(p->from) == "a"; }},
        {"KEYWORD $a", [](const SEARCHPGM* p) { return Text(p->keyword) == "$a"; }},
        {"SUBJECT a", [](const SEARCHPGM* p) { return Text(p->subject) == "a"; }},
        {"TEXT a", [](const SEARCHPGM* p) { return Text(p->text) == "a"; }},
        {"TO a", [](const SEARCHPGM* p) { return Text(p->to) == "a"; }},
        {"UNKEYWORD a", [](const SEARCHPGM* p) { return Text(p->unkeyword) == "a"; }},
        {"BEFORE 1-Feb-2009", [](const SEARCHPGM* p) { return p->before == Day(2009, 2, 1); }},
        {"ON 13-feb-2009", [](const SEARCHPGM* p) { return p->on == Day(2009, 2, 13); }},
        {"SINCE \"31-Dec-1999\"", [](const SEARCHPGM* p) { return p->since == Day(1999, 12, 31); }},
        {"ALL", [](const SEARCHPGM* p) { return !p->seen && !p->from && !p->since; }},
        {"", [](const SEARCHPGM* p) { return !p->seen && !p->from; }},
    };
    for (const auto& c : cases) {
        Program p(c.criteria);
        // Stops here on a refusal, since the check would dereference the null program.
        ASSERT_NE(nullptr, p.pgm) << c.criteria;
        EXPECT_TRUE(c.check(p.pgm)) << c.criteria;
    }
    // Checked once after the whole table: no accepted text may have logged anything.
    EXPECT_TRUE(Record().logs.empty());
}

TEST(Criteria, StringArgumentsAsAtomsQuotedTextsAndLiterals) {
    // The count in braces covers exactly the bytes after CR LF: the seven of a "b" c, whose quotes
    // and blanks are plain data there. A blank must follow before the next word, even after the
    // empty literal {0}.
    Program p("FROM ann   SUBJECT \"two words\" BODY {7}\r\na \"b\" c TO x FROM {0}\r\n TEXT \"\"");
    ASSERT_NE(nullptr, p.pgm);
    EXPECT_EQ("ann", Text(p.pgm->from));
    ASSERT_NE(nullptr, p.pgm->from->next) << "a second FROM adds to the list";
    // An empty argument is still a node in the list, with size 0, and it comes after the earlier
    // one.
    EXPECT_EQ("", Text(p.pgm->from->next));
    EXPECT_EQ("two words", Text(p.pgm->subject));
    EXPECT_EQ("a \"b\" c", Text(p.pgm->body));
    EXPECT_EQ("x", Text(p.pgm->to));
    EXPECT_EQ("", Text(p.pgm->text));
}

// When an argument is bad, the log names the criterion word and not the argument. The word keeps
// the case in which it was written, and a very long one is cut: the last entry has 36 characters,
// of which 30 are reported.
TEST(Criteria, WhatIsRefusedIsNamedInTheLog) {
    const struct {
        const char* criteria;
        const char* named;
    } cases[] = {
        {"SEEN BOGUS", "BOGUS"},
        {"seen bogus", "bogus"},
        {"FROM", "FROM"},                     // no argument
        {"FROM \"ann", "FROM"},               // unterminated quote
        {"FROM \"ann\"x", "FROM"},            // something glued to it
        {"BODY {5}\r\nabc", "BODY"},          // the text ends inside the literal
        {"BODY {3}\r\nabcd", "BODY"},         // no blank after the literal
        {"BODY {3}abc", "BODY"},              // no CR LF
        {"BODY {99999999999}\r\nx", "BODY"},  // absurd count
        {"SINCE 13-Foo-2009", "SINCE"},
        {"BEFORE", "BEFORE"},
        {"DRAFT", "DRAFT"},  // not a word of this language
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
    };
    for (const auto& c : cases) {
        // Without this, entries from earlier texts would add up and the count of exactly one would
        // fail from the second text on.
        Reset();
        EXPECT_EQ(nullptr, mail_criteria(c.criteria)) << c.criteria;
        ASSERT_EQ(1u, Record().logs.size()) << c.criteria;
        EXPECT_EQ(std::string("Unknown search criterion: ") + c.named, Record().logs[0].text);
        EXPECT_EQ(MM_ERROR, Record().logs[0].level);
        EXPECT_EQ(nullptr, Record().logs[0].stream);
    }
    EXPECT_EQ(nullptr, mail_criteria(nullptr));
}

// A long criteria text is read in linear time, its strings kept in order.
TEST(Criteria, ManyStringsOfOneKindStayCheap) {
    // With this many strings, an append that walked the list from its head each time would take
    // about n * n / 2, or five billion, steps for FROM alone, far beyond the time limit below.
    // Alternating FROM with TO makes two lists grow side by side.
    const int n = 100000;
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "FROM a" + std::to_string(i) + " TO b ";
    auto start = std::chrono::steady_clock::now();
    // The constructor does the parsing, so the clock covers that alone and not the building of the
    // text.
    Program p(text.c_str());
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(nullptr, p.pgm);
    EXPECT_LT(seconds, 3.0);
    int count = 0;
    // The node at position count must hold "a" and that same number, which catches a lost, doubled
    // or reordered string.
    for (const STRINGLIST* s = p.pgm->from; s; s = s->next, ++count)
        ASSERT_EQ("a" + std::to_string(count), Text(s));
    EXPECT_EQ(n, count);
}

}  // namespace
