// A fixture for the IMAP server-data tests: one NOOP against the scripted
// server, which sends the given untagged lines (literals written inline with
// "R:" steps) before its completion.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/mail/support/ImapTestStream.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/ScriptedImapServer.h"

namespace mailtest {

class ImapDataTest : public testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        ImapTestClose(&stream_);
        if (server_) {
            EXPECT_TRUE(server_->Finish()) << server_->Report();
        }
    }

    // Connects to a server that answers one NOOP with steps, then "OK"
    // (or the completion given).
    void Serve(std::vector<std::string> steps, const std::string& completion = "S: $T OK done") {
        qbtest::ImapScript script = {"C: $T NOOP"};
        script.insert(script.end(), steps.begin(), steps.end());
        script.push_back(completion);
        server_ = std::make_unique<qbtest::ScriptedImapServer>(script);
        stream_ = ImapTestStream(server_->Port());
        ASSERT_NE(nullptr, stream_);
    }
    // Sends the NOOP; the completion's key.
    std::string Noop() {
        IMAPPARSEDREPLY* r = imap_send(stream_, "NOOP", nullptr);
        return r ? r->key : "<null>";
    }
    // The messages the stream starts with.
    void Messages(unsigned long n) { mail_exists(stream_, n); }

    bool Notified(const std::string& text, long level = MM_WARN) {
        for (const Report& r : Record().notifies)
            if (r.text == text && r.level == level)
                return true;
        return false;
    }
    std::string Notes() {
        std::string all;
        for (const Report& r : Record().notifies)
            all += std::to_string(r.level) + " " + r.text + "\n";
        return all;
    }
    IMAPLOCAL* Local() { return IMAPLOCALOF(stream_); }
    MESSAGECACHE* Elt(unsigned long n) { return mail_elt(stream_, n); }

    std::unique_ptr<qbtest::ScriptedImapServer> server_;
    MAILSTREAM* stream_ = nullptr;
};

}  // namespace mailtest
