// Local threading over messages of the fake driver: REFERENCES (links,
// placeholders, duplicate and missing identifiers, loops, subjects
// gathered) and ORDEREDSUBJECT, written as an IMAP THREAD response writes
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "mail/net/tcp.h"
#include "tests/mail/support/SearchMailbox.h"
#include "tests/mail/support/ThreadText.h"

using namespace mailtest;

namespace {

struct Msg {
    const char* id;    // Message-ID without brackets, or null
    const char* refs;  // References as written, or null
    const char* irt;   // In-Reply-To as written, or null
    const char* subject;
    int minute;  // sent at 1 Jan 2009 00:00 plus this many minutes
};

class Threading : public SearchMailbox {
  protected:
    void Mailbox(const std::vector<Msg>& msgs) {
        if (stream)
            stream = mail_close(stream);
        Fake().messages.clear();
        for (const Msg& m : msgs) {
            std::vector<std::string> h;
            char date[64];
            snprintf(date, sizeof date, "Date: Thu, 1 Jan 2009 %02d:%02d:00 +0000", m.minute / 60,
                     m.minute % 60);
            h.push_back(date);
            h.push_back(std::string("Subject: ") + m.subject);
            if (m.id)
                h.push_back(std::string("Message-ID: <") + m.id + ">");
            if (m.refs)
                h.push_back(std::string("References: ") + m.refs);
            if (m.irt)
                h.push_back(std::string("In-Reply-To: ") + m.irt);
            AddSimple(h, "text\r\n");
        }
        Open();
    }
    std::string Thread(const char* type, long flags = 0, SEARCHPGM* spg = nullptr) {
        THREADNODE* t =
            mail_thread(stream, type, nullptr, spg ? spg : mail_newsearchpgm(), flags | SE_FREE);
        std::string text = ThreadText(t);
        mail_free_threadnode(&t);
        return text;
    }
};

TEST_F(Threading, References) {
    const struct {
        const char* name;
        std::vector<Msg> msgs;
        const char* thread;
    } cases[] = {
        {"replies in a chain and beside it",
         {{"a@x", nullptr, nullptr, "Topic", 0},
          {"b@x", "<a@x>", nullptr, "Re: Topic", 60},
          {"c@x", "<a@x> <b@x>", nullptr, "Re: Topic", 120},
          {"d@x", nullptr, "<a@x>", "Re: Topic", 30}},
         "(1 (4)(2 3))"},
        {"a missing parent of one message goes", {{"e@x", "<m@x>", nullptr, "Other", 0}}, "(1)"},
        {"a missing parent of two stays",
         {{"e@x", "<m@x>", nullptr, "One", 0}, {"f@x", "<m@x>", nullptr, "Two", 10}},
         "((1)(2))"},
        {"a missing parent inside a chain goes", {{"c@x", "<x@x> <a@x>", nullptr, "C", 0}}, "(1)"},
        {"a duplicate Message-ID is a message of its own",
         {{"a@x", nullptr, nullptr, "X", 0},
          {"a@x", nullptr, nullptr, "Y", 10},
          {"n@x", "<a@x>", nullptr, "Z", 20}},
         "(1 3)(2)"},
        {"a reply by subject joins its original",
         {{"p@x", nullptr, nullptr, "Topic", 0}, {"q@x", nullptr, nullptr, "Re: Topic", 10}},
         "(1 2)"},
        {"two originals of one subject share a placeholder",
         {{"p@x", nullptr, nullptr, "Topic", 0}, {"q@x", nullptr, nullptr, "Topic", 10}},
         "((1)(2))"},
        {"a reply older than its original still goes below it",
         {{"p@x", nullptr, nullptr, "Re: Topic", 0}, {"q@x", nullptr, nullptr, "Topic", 10}},
         "(2 1)"},
        {"subjects compare without regard to case",
         {{"p@x", nullptr, nullptr, "Topic", 0}, {"q@x", nullptr, nullptr, "re: TOPIC", 10}},
         "(1 2)"},
        {"empty subjects are not gathered",
         {{"p@x", nullptr, nullptr, "", 0}, {"q@x", nullptr, nullptr, "", 10}},
         "(1)(2)"},
        {"a placeholder's subject is its first child's",
         {{"e@x", "<m@x>", nullptr, "Other", 0},
          {"f@x", "<m@x>", nullptr, "Re: Other", 10},
          {"g@x", nullptr, nullptr, "Other", 20}},
         "((1)(2)(3))"},
        {"references that would make a loop are left out",
         {{"a@x", "<b@x>", nullptr, "S1", 0}, {"b@x", "<a@x>", nullptr, "S2", 10}},
         "(2 1)"},
        {"a message that refers to itself", {{"a@x", "<a@x>", nullptr, "S", 0}}, "(1)"},
        {"In-Reply-To when References holds no identifier",
         {{"a@x", nullptr, nullptr, "A", 0}, {"b@x", "junk text", "<a@x>", "B", 10}},
         "(1 2)"},
        {"identifiers with comments, folding and white space",
         {{"a@x", nullptr, nullptr, "A", 0},
          {"b@x", "(old) <a@x>\r\n <z@x>", nullptr, "B", 10},
          {"c@x", "< z@x >", nullptr, "C", 20}},
         "(1 (2)(3))"},
        {"no Message-ID at all",
         {{nullptr, nullptr, nullptr, "A", 0}, {nullptr, nullptr, nullptr, "B", 5}},
         "(1)(2)"},
        {"threads are in date order",
         {{"late@x", nullptr, nullptr, "L", 50}, {"early@x", nullptr, nullptr, "E", 5}},
         "(2)(1)"},
    };
    for (const auto& c : cases) {
        Mailbox(c.msgs);
        EXPECT_EQ(c.thread, Thread("REFERENCES")) << c.name;
    }
}

TEST_F(Threading, ADuplicateMessageIdGetsAnIdentifierOfItsOwn) {
    Mailbox({{"a@x", nullptr, nullptr, "X", 0}, {"a@x", nullptr, nullptr, "Y", 10}});
    EXPECT_EQ("(1)(2)", Thread("REFERENCES"));
    ASSERT_NE(nullptr, stream->sc[1]);
    EXPECT_STREQ("a@x", stream->sc[0]->unique);
    EXPECT_EQ(stream->sc[0]->message_id, stream->sc[0]->unique);
    std::string made = std::string("fake.2a.14@") + mylocalhost();
    EXPECT_EQ(made, stream->sc[1]->unique) << "mailbox, UID validity and UID in hexadecimal";
}

TEST_F(Threading, OrderedSubject) {
    Mailbox({{"1@x", nullptr, nullptr, "Topic", 20},
             {"2@x", nullptr, nullptr, "Re: topic", 0},
             {"3@x", nullptr, nullptr, "Other", 30},
             {"4@x", nullptr, nullptr, "Topic", 40},
             {"5@x", "<1@x>", nullptr, "Re: Other", 50}});
    EXPECT_EQ("(2 (1)(4))(3 5)", Thread("ORDEREDSUBJECT"));
    EXPECT_EQ("(2 (1)(4))(3 5)", Thread("orderedsubject")) << "the type in any case";
    EXPECT_EQ("(20 (10)(40))(30 50)", Thread("ORDEREDSUBJECT", SE_UID));
    // By references 5 is below 1; by subject 2 (a reply) goes below 1 too,
    // while 4, an original of the same subject, shares a placeholder with it.
    EXPECT_EQ("((10 (20)(50))(40))(30)", Thread("REFERENCES", SE_UID));
}

TEST_F(Threading, SelectionResultsCallbackAndUnknownTypes) {
    static std::string delivered;
    delivered.clear();
    threadresults_t tr = [](MAILSTREAM*, THREADNODE* tree) { delivered = ThreadText(tree); };
    mail_parameters(nullptr, SET_THREADRESULTS, reinterpret_cast<void*>(tr));
    Mailbox({{"a@x", nullptr, nullptr, "Topic", 0},
             {"b@x", "<a@x>", nullptr, "Re: Topic", 10},
             {"c@x", nullptr, nullptr, "Else", 20}});
    // Only the messages the program selects; the parent left out is a
    // placeholder, which goes.
    EXPECT_EQ("(2)(3)", Thread("REFERENCES", 0, mail_criteria("SUBJECT e")));
    EXPECT_EQ("(2)(3)", delivered);
    EXPECT_EQ("", Thread("ORDEREDSUBJECT", 0, mail_criteria("FROM nobody")));
    EXPECT_EQ("", Thread("REFERENCES", 0, mail_criteria("FROM nobody")));
    EXPECT_EQ(nullptr, mail_thread(stream, "NOPE", nullptr, mail_newsearchpgm(), SE_FREE));
    EXPECT_TRUE(Logged("No such thread type", MM_ERROR));
    mail_parameters(nullptr, SET_THREADRESULTS, nullptr);
}

// No recursion anywhere: a chain as long as the mailbox threads and frees.
TEST_F(Threading, ADeepReplyChain) {
    const int n = 20000;
    for (int i = 1; i <= n; ++i) {
        std::vector<std::string> h = {"Date: Thu, 1 Jan 2009 00:00:00 +0000",
                                      i == 1 ? "Subject: deep" : "Subject: Re: deep",
                                      "Message-ID: <m" + std::to_string(i) + "@x>"};
        if (i > 1)
            h.push_back("In-Reply-To: <m" + std::to_string(i - 1) + "@x>");
        AddSimple(h, "x\r\n");
    }
    Open();
    THREADNODE* t = mail_thread(stream, "REFERENCES", nullptr, mail_newsearchpgm(), SE_FREE);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(nullptr, t->branch);
    int depth = 0;
    for (const THREADNODE* p = t; p; p = p->next, ++depth)
        EXPECT_TRUE(!p->branch && p->num == static_cast<unsigned long>(depth + 1)) << depth;
    EXPECT_EQ(n, depth);
    mail_free_threadnode(&t);
    t = mail_thread(stream, "ORDEREDSUBJECT", nullptr, mail_newsearchpgm(), SE_FREE);
    ASSERT_NE(nullptr, t);
    int children = 0;
    for (const THREADNODE* c = t->next; c; c = c->branch)
        ++children;
    EXPECT_EQ(n - 1, children);
    mail_free_threadnode(&t);
}

// Many replies to one message, and many originals of one subject (a folder
// of cron mail), thread in linear work: the links the threader walks stay a
// few per message, where the old walk went through every earlier sibling for
// each new one. Time is checked only against a generous bound, as CPU time of
// this thread (the best of three runs), so a loaded machine decides nothing.
TEST_F(Threading, ManySiblingsStayCheap) {
    struct Cost {
        unsigned long walked;
        double seconds;
    };
    auto cpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    };
    auto measure = [&](int n, int shape) {
        if (stream)
            stream = mail_close(stream);
        Fake().messages.clear();
        for (int i = 1; i <= n; ++i) {
            std::vector<std::string> h = {"Date: Thu, 1 Jan 2009 00:00:00 +0000",
                                          "Message-ID: <m" + std::to_string(i) + "@x>"};
            h.push_back(shape == 0 && i > 1 ? "Subject: Re: news" : "Subject: news");
            if (shape == 0 && i > 1)
                h.push_back("References: <m1@x>");
            AddSimple(h, "x\r\n");
        }
        Open();
        for (int i = 1; i <= n; ++i)  // the envelopes are not what is measured
            mail_fetch_structure(stream, i, nullptr, 0);
        THREADNODE* t = nullptr;
        Cost cost{0, 0};
        for (int run = 0; run < 3; ++run) {
            mail_free_threadnode(&t);
            unsigned long walked = mail_thread_links_walked();
            double start = cpu();
            t = mail_thread(stream, "REFERENCES", nullptr, mail_newsearchpgm(), SE_FREE);
            double s = cpu() - start;
            cost.seconds = run ? std::min(cost.seconds, s) : s;
            cost.walked = mail_thread_links_walked() - walked;  // the same every run
        }
        // Shape 0: message 1 with the others below it; shape 1: a
        // placeholder holding every message.
        EXPECT_TRUE(t && !t->branch) << "one thread";
        if (t) {
            EXPECT_EQ(shape == 0 ? 1u : 0u, t->num);
            unsigned long expect = shape == 0 ? 2 : 1;
            for (const THREADNODE* c = t->next; c; c = c->branch, ++expect)
                EXPECT_EQ(expect, c->num);
            EXPECT_EQ(static_cast<unsigned long>(n + 1), expect);
        }
        mail_free_threadnode(&t);
        return cost;
    };
    for (int shape = 0; shape < 2; ++shape) {
        Cost small = measure(10000, shape), large = measure(40000, shape);
        EXPECT_LE(small.walked, 2u * 10000) << "shape " << shape;
        EXPECT_LE(large.walked, 2u * 40000) << "shape " << shape;
#ifndef __SANITIZE_ADDRESS__  // the sanitizers' own costs make the ratio noise
        // Four times the messages: the identifiers' fixed-size hash table
        // makes the time grow faster than the links walked (about 9 and 22
        // times); the bound catches only what is far worse.
        EXPECT_LT(large.seconds, 32 * small.seconds + 0.5) << "shape " << shape;
#endif
    }
}

}  // namespace
