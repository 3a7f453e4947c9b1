// The mm_ callbacks for the toolkit's own tests: everything the toolkit
// reports is recorded, and credentials and answers come from a script.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mail/access/mail.h"

namespace mailtest {

struct Report {
    MAILSTREAM* stream;
    std::string text;
    long level;
};

struct ListReply {
    MAILSTREAM* stream;
    int delimiter;
    std::string name;
    long attributes;
    bool lsub;
};

struct StatusReply {
    MAILSTREAM* stream;
    std::string mailbox;
    MAILSTATUS status;
};

struct LoginRequest {
    NETMBX mb;
    long trial;
};

struct Annotation {
    MAILSTREAM* stream;
    std::string mailbox;  // "<null>" for none
    std::string entry, value1, value2;
};

struct Recorded {
    std::vector<Report> logs;      // mm_log
    std::vector<Report> notifies;  // mm_notify
    std::vector<std::string> dlogs;
    std::vector<std::string> fatals;
    std::vector<ListReply> lists;
    std::vector<StatusReply> statuses;
    std::vector<std::pair<MAILSTREAM*, unsigned long>> exists, expunged, flags, searched;
    std::vector<MAILSTREAM*> critical, nocritical, opened;
    std::vector<LoginRequest> logins;
    std::vector<std::pair<std::string, std::string>> replies;  // mm_imap_reply key, text
    std::vector<Annotation> annotations;
    std::vector<std::vector<std::pair<std::string, std::string>>> ids;
    std::vector<long> diskerrors;
};

// What has been recorded since the last Reset (or the test's start).
Recorded& Record();
void Reset();

// Credentials mm_login hands out: one (user, password) per trial, the last
// repeated; no entry at all leaves both buffers empty.
void ScriptLogin(std::vector<std::pair<std::string, std::string>> answers);
// What mm_diskerror returns (1 unless set).
void SetDiskErrorAnswer(long answer);

// Including this header links the recording callbacks into a test program
// even when it calls none of the functions below: the toolkit needs them.
extern const int kRecordingCallbacks;
namespace {
[[maybe_unused]] __attribute__((used)) const int* const kLinkRecordingCallbacks =
    &kRecordingCallbacks;
}

// True when a report with exactly this text and level was logged.
bool Logged(const std::string& text, long level);
// True when mm_fatal received exactly this text.
bool FatalReported(const std::string& text);
// Every logged text of this level, in order.
std::vector<std::string> LoggedTexts(long level);

}  // namespace mailtest
