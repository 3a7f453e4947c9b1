// Local sorting over messages of the fake driver: every key, reversed keys
// and chains, ties, the selection, the header-line and envelope paths of
// the sort cache, and the results callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mail/support/SearchMailbox.h"

using namespace mailtest;

namespace {

// Runs mail_sort over a four-message mailbox and compares the numbers it returns with expected
// orders. Chain builds the linked sort program, the fixture's Sort runs it with a new search
// program, and Take turns the zero-ended result into an Order. Two tests share kCases, so header
// lines and cached envelopes must give the same orders; the others look at the sort cache, the
// program's counters, the callbacks and failures. OpenDated supplies the arrival times and sizes
// that the expected orders rest on.
typedef std::vector<unsigned long> Order;

// A later key decides only among messages that tie on the earlier ones: by sender 2 and 4 tie, and
// arrival then puts 4 (19 Feb) before 2 (21 Feb).
struct Key {
    short function;
    bool reverse;
};

SORTPGM* Chain(std::initializer_list<Key> keys) {
    SORTPGM* head = nullptr;
    // Points at the link to fill next, so the keys keep their order and the first needs no special
    // case. An empty list gives null.
    SORTPGM** tail = &head;
    for (const Key& k : keys) {
        *tail = mail_newsortpgm();
        (*tail)->function = k.function;
        (*tail)->reverse = k.reverse;
        tail = &(*tail)->next;
    }
    return head;
}

Order Take(unsigned long* v) {
    Order o;
    if (!v)
        return {999999};  // stands for "no result" in comparisons
    // Message numbers start at 1, so zero can end the vector. A second pointer walks it because
    // fs_give needs the start of the block.
    for (unsigned long* p = v; *p; ++p)
        o.push_back(*p);
    fs_give(&v);
    return o;
}

class Sorting : public SearchMailbox {
  protected:
    void SetUp() override {
        SearchMailbox::SetUp();
        AddSimple({"Date: Fri, 13 Feb 2009 10:00:00 +0000", "From: Zed <zed@example.com>",
                   "To: amy@example.com", "Subject: Re: beta"},
                  std::string(300, 'a'));
        AddSimple({"Date: Thu, 12 Feb 2009 10:00:00 +0000", "From: ann@example.com",
                   "To: zoe@example.com", "Cc: bob@example.com", "Subject: alpha"},
                  std::string(100, 'b'));
        // The last element starts with a space, which makes it a continuation of the Subject line.
        AddSimple({"From: \"Mo\" <mo@example.com>", "To: bea@example.com", "Cc: al@example.com",
                   "Subject: [list] Beta", " (fwd)"},
                  std::string(200, 'c'));
        AddSimple(
            {"Date: Thu, 12 Feb 2009 11:00:00 +0100", "From: ANN@example.com", "Subject: Alpha"},
            std::string(100, 'd'));
    }
    void OpenDated() {
        Open();
        const char* arrivals[] = {"20-Feb-2009 00:00:00 +0000", "21-Feb-2009 00:00:00 +0000",
                                  "11-Feb-2009 00:00:00 +0000", "19-Feb-2009 00:00:00 +0000"};
        for (unsigned long i = 1; i <= 4; ++i)
            ASSERT_TRUE(mail_parse_date(Elt(i), arrivals[i - 1]));
        // Set by hand so that messages 2 and 4 tie at 100 whatever the length of their headers.
        const unsigned long sizes[] = {300, 100, 200, 100};
        for (unsigned long i = 1; i <= 4; ++i)
            Elt(i)->rfc822_size = sizes[i - 1];
    }
    // mail_sort frees both programs here, so each call builds new ones. The empty search program
    // selects every message.
    Order Sort(std::initializer_list<Key> keys, long flags = 0) {
        return Take(mail_sort(stream, nullptr, mail_newsearchpgm(), Chain(keys),
                              flags | SO_FREE | SO_FREESORTPGM));
    }
};

const struct {
    const char* name;
    std::initializer_list<Key> keys;
    // Worked example: "reverse subject, date" takes the two betas first, 3 (11 Feb) before 1 (13
    // Feb), then 2 and 4, which tie on both keys and stay in number order.
    Order order;
} kCases[] = {
    // Message 3 has no Date: its arrival (11 Feb) stands in. Message 4's
    // time is the same instant as message 2's: the number decides.
    {"date", {{SORTDATE, false}}, {3, 2, 4, 1}},
    {"arrival", {{SORTARRIVAL, false}}, {3, 4, 1, 2}},
    {"from", {{SORTFROM, false}}, {2, 4, 3, 1}},  // ann and ANN tie
    {"subject", {{SORTSUBJECT, false}}, {2, 4, 1, 3}},
    {"to", {{SORTTO, false}}, {4, 1, 3, 2}},  // none sorts first
    {"cc", {{SORTCC, false}}, {1, 4, 3, 2}},
    {"size", {{SORTSIZE, false}}, {2, 4, 3, 1}},
    {"reverse size", {{SORTSIZE, true}}, {1, 3, 2, 4}},  // ties stay in number order
    {"from, arrival", {{SORTFROM, false}, {SORTARRIVAL, false}}, {4, 2, 3, 1}},
    {"subject, reverse date", {{SORTSUBJECT, false}, {SORTDATE, true}}, {2, 4, 1, 3}},
    {"reverse subject, date", {{SORTSUBJECT, true}, {SORTDATE, false}}, {3, 1, 2, 4}},
};

TEST_F(Sorting, EveryKeyFromTheHeaderLines) {
    OpenDated();
    for (const auto& c : kCases)
        EXPECT_EQ(c.order, Sort(c.keys)) << c.name;
    EXPECT_EQ(0, FakeCount("text")) << "nothing but header lines was needed";
}

TEST_F(Sorting, EveryKeyFromCachedEnvelopes) {
    OpenDated();
    for (unsigned long i = 1; i <= 4; ++i)
        ASSERT_NE(nullptr, mail_fetch_structure(stream, i, nullptr, 0));
    // Forgets the calls made by the fetches, so whatever is recorded from here on comes from the
    // sorts.
    Fake().calls.clear();
    for (const auto& c : kCases)
        EXPECT_EQ(c.order, Sort(c.keys)) << c.name;
    EXPECT_TRUE(Fake().calls.empty()) << "the envelopes were enough";
}

TEST_F(Sorting, BaseSubjectsAndMarksAreCached) {
    OpenDated();
    Sort({{SORTSUBJECT, false}});
    // The cache is indexed by message number minus one, so this is message 3.
    SORTCACHE* sc = stream->sc[2];
    ASSERT_NE(nullptr, sc);
    EXPECT_STREQ("[list] Beta (fwd)", sc->original_subject) << "continuation joined";
    EXPECT_STREQ("Beta", sc->subject);
    EXPECT_TRUE(sc->refwd);
    EXPECT_FALSE(stream->sc[1]->refwd);
    EXPECT_TRUE(stream->sc[0]->refwd);
}

TEST_F(Sorting, UidsSelectionAndProgress) {
    OpenDated();
    EXPECT_EQ(Order({30, 20, 40, 10}), Sort({{SORTDATE, false}}, SO_UID));
    // A program that selects nothing gives the empty vector.
    SORTPGM* pgm = Chain({{SORTDATE, false}});
    // Without SO_FREESORTPGM the sort program stays with the test, which uses it for three sorts
    // and frees it at the end.
    EXPECT_EQ(Order(),
              Take(mail_sort(stream, nullptr, mail_criteria("FROM nobody"), pgm, SO_FREE)));
    EXPECT_EQ(0u, pgm->nmsgs);
    // Without a program, what the last search marked.
    ASSERT_EQ(1, mail_search_full(stream, nullptr, mail_criteria("FROM ann"), SE_FREE));
    // The search just above marked messages 2 and 4. The flags are 0 because there is no search
    // program to free.
    EXPECT_EQ(Order({2, 4}), Take(mail_sort(stream, nullptr, nullptr, pgm, 0)));
    EXPECT_EQ(2u, pgm->nmsgs);
    EXPECT_EQ(2u, pgm->progress.cached);
    EXPECT_EQ(2u, pgm->progress.sorted);
    EXPECT_TRUE(Record().searched.size() >= 2) << "the plain search was not silent";
    Record().searched.clear();
    EXPECT_EQ(Order({3, 2, 4, 1}),
              Take(mail_sort(stream, nullptr, mail_newsearchpgm(), pgm, SO_FREE)));
    EXPECT_TRUE(Record().searched.empty()) << "the sort's own search is silent";
    EXPECT_FALSE(stream->silent);
    mail_free_sortpgm(&pgm);
}

TEST_F(Sorting, ResultsCallbackAndPostsort) {
    // Static because a lambda without captures, which a plain function pointer requires, can still
    // reach them. They are cleared in case the test runs more than once in a process.
    static std::vector<Order> results;
    static int postsorts;
    results.clear();
    postsorts = 0;
    sortresults_t sr = [](MAILSTREAM*, unsigned long* list, unsigned long size) {
        results.push_back(Order(list, list + size));
    };
    mail_parameters(nullptr, SET_SORTRESULTS, reinterpret_cast<void*>(sr));
    OpenDated();
    SORTPGM* pgm = Chain({{SORTSIZE, false}});
    pgm->postsort = [](void** sc) {
        ++postsorts;
        // The array is already in sorted order here: message 2 is the first of the two smallest.
        EXPECT_EQ(2u, static_cast<SORTCACHE*>(sc[0])->num);
    };
    EXPECT_EQ(Order({2, 4, 3, 1}),
              Take(mail_sort(stream, nullptr, mail_newsearchpgm(), pgm, SO_FREE | SO_FREESORTPGM)));
    EXPECT_EQ(1, postsorts);
    Sort({{SORTSIZE, true}});
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ(Order({2, 4, 3, 1}), results[0]);
    EXPECT_EQ(Order({1, 3, 2, 4}), results[1]);
    // The parameter is set without a stream and would outlast this test, so it is taken back.
    mail_parameters(nullptr, SET_SORTRESULTS, nullptr);
}

TEST_F(Sorting, FailuresGiveNoResult) {
    OpenDated();
    SORTPGM* pgm = Chain({{SORTSIZE, false}, {42, false}});
    EXPECT_EQ(nullptr, mail_sort(stream, nullptr, mail_newsearchpgm(), pgm, SO_FREE));
    EXPECT_TRUE(FatalReported("Unknown sort function"));
    // The failed sort left the program with the test, so the bad key can be replaced in place to
    // reach the next failure.
    pgm->next->function = SORTDATE;
    EXPECT_EQ(nullptr, mail_sort(stream, "X-NO-SUCH-SET", mail_criteria("FROM ann"), pgm, SO_FREE))
        << "a search that failed is not an empty selection";
    pgm->abort = 1;
    EXPECT_EQ(nullptr, mail_sort(stream, nullptr, mail_newsearchpgm(), pgm, SO_FREE));
    mail_free_sortpgm(&pgm);
}

TEST_F(Sorting, AnEmptyMailbox) {
    Fake().messages.clear();
    Open();
    // Take turns a null result into {999999}, so this passes only for a vector that exists and is
    // empty.
    EXPECT_EQ(Order(), Sort({{SORTDATE, false}}));
}

}  // namespace
