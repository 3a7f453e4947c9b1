// Replays the fuzz targets' committed corpus (fuzz/corpus/<target>) through
// the same entry points, so that every input the fuzzers kept stays clean in
// the normal and the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzEntries.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

namespace {

using Entry = std::string (*)(const uint8_t*, size_t);

std::vector<std::string> CorpusFiles(const std::string& target) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(qbtest::SourceDir() + "/fuzz/corpus/" + target, ec))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const std::string& target, Entry entry) {
    std::vector<std::string> files = CorpusFiles(target);
    ASSERT_FALSE(files.empty()) << "no corpus for " << target;
    for (const std::string& file : files) {
        mailtest::Reset();
        std::string data = qbtest::ReadFile(file);
        EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "") << file;
        EXPECT_TRUE(mailtest::Record().fatals.empty()) << file;
    }
}

TEST(FuzzCorpusTest, HeadersAndAddressLists) {
    Replay("rfc822_header", qbfuzz::FuzzHeader);
}

TEST(FuzzCorpusTest, MimeStructures) {
    Replay("rfc822_mime", qbfuzz::FuzzMime);
}

// The entries' own checks catch what they are meant to: a broken group.
TEST(FuzzCorpusTest, InvariantChecksFindBrokenRecords) {
    ADDRESS* start = mail_newaddr();
    start->mailbox = cpystr("group");
    EXPECT_EQ(qbfuzz::CheckAddresses(start), "group left open");
    start->next = mail_newaddr();
    start->next->next = mail_newaddr();
    EXPECT_EQ(qbfuzz::CheckAddresses(start), "group end outside a group");
    mail_free_address(&start);
    BODY* body = mail_newbody();
    body->subtype = cpystr("PLAIN");
    body->contents.offset = 5;
    body->contents.text.size = 10;
    EXPECT_EQ(qbfuzz::CheckBody(body, 12, 0), "contents outside the source");
    mail_free_body(&body);
}

}  // namespace
