// A mailbox of the fake driver for the search, sort and thread tests:
// messages added as header and text, the stream opened on them, and the
// numbers a search marked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mail/access/mail_search.h"
#include "mail/access/mail_stream.h"
#include "tests/mail/support/FakeDriver.h"
#include "tests/mail/support/RecordingCallbacks.h"

namespace mailtest {

class SearchMailbox : public ::testing::Test {
  protected:
    void SetUp() override {
        Reset();
        ResetFake();
        LinkFakes();
    }
    void TearDown() override {
        if (stream)
            mail_close(stream);
        mail_parameters(nullptr, SET_GETS, nullptr);
    }
    // Adds a message; its UID is 10 times its number unless given.
    void Add(const std::string& header, const std::string& text, unsigned long uid = 0) {
        FakeMessage m;
        m.header = header;
        m.text = text;
        m.uid = uid ? uid : 10 * (Fake().messages.size() + 1);
        Fake().messages.push_back(m);
    }
    // A message of a few headers ("Name: value" lines) and a text body.
    void AddSimple(const std::vector<std::string>& headers, const std::string& text,
                   unsigned long uid = 0) {
        std::string h;
        for (const std::string& line : headers)
            h += line + "\r\n";
        Add(h + "\r\n", text, uid);
    }
    void Open(long options = 0) {
        ASSERT_NE(nullptr, stream = mail_open(nullptr, "fake", options));
    }
    MESSAGECACHE* Elt(unsigned long msgno) { return mail_elt(stream, msgno); }
    // The messages whose searched bit is set.
    std::vector<unsigned long> Searched() {
        std::vector<unsigned long> hits;
        for (unsigned long i = 1; i <= stream->nmsgs; ++i)
            if (mail_elt(stream, i)->searched)
                hits.push_back(i);
        return hits;
    }
    // Runs pgm (freed) and returns the hits.
    std::vector<unsigned long> Run(SEARCHPGM* pgm, const char* charset = nullptr) {
        EXPECT_NE(nullptr, pgm);
        if (!pgm)
            return {};
        EXPECT_EQ(1, mail_search_full(stream, charset, pgm, SE_FREE));
        return Searched();
    }
    std::vector<unsigned long> Run(const char* criteria) { return Run(mail_criteria(criteria)); }

    MAILSTREAM* stream = nullptr;
};

inline STRINGLIST* Strings(std::initializer_list<const char*> texts) {
    STRINGLIST* head = nullptr;
    STRINGLIST** tail = &head;
    for (const char* t : texts) {
        *tail = mail_newstringlist();
        cpytxt(&(*tail)->text, t, strlen(t));
        tail = &(*tail)->next;
    }
    return head;
}

}  // namespace mailtest
