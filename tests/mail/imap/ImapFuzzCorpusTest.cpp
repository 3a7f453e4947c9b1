// Replays the IMAP reply fuzz target's committed corpus
// (fuzz/corpus/imap_reply) through the same entry point, so that every input
// the fuzzer kept stays clean in the normal and the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/FuzzImap.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(ImapFuzzCorpusTest, EveryKeptReplyParsesClean) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator(qbtest::SourceDir() + "/fuzz/corpus/imap_reply", ec))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no corpus for imap_reply";
    for (const std::string& file : files) {
        mailtest::Reset();
        std::string data = qbtest::ReadFile(file);
        EXPECT_EQ(qbfuzz::FuzzImapReply(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                  "")
            << file;
        EXPECT_TRUE(mailtest::Record().fatals.empty()) << file;
    }
}

// The entry's own checks catch what they are meant to.
TEST(ImapFuzzCorpusTest, InvariantChecksFindBrokenStreams) {
    const char none[] = "";
    MAILSTREAM* stream = mailtest::ImapMemoryStream(none, 0);
    stream->lock = 1;
    EXPECT_EQ("stream left locked", qbfuzz::CheckStream(stream));
    stream->lock = 0;
    EXPECT_EQ("", qbfuzz::CheckStream(stream));
    mailtest::ImapTestClose(&stream);
    const std::string huge = "x* 200000 EXISTS\r\n";
    EXPECT_TRUE(qbfuzz::HasHugeCount(reinterpret_cast<const uint8_t*>(huge.data()), huge.size()));
}

}  // namespace
