/*
 * Receives the mail toolkit's callbacks and appends what they carry to one record shared by the
 * whole process, which the query functions then scan. Two callbacks also answer the toolkit: the
 * login one from a scripted list, the disk error one from a stored value. Texts are copied, but
 * streams are kept as bare pointers that may outlive their stream, so compare them and don't
 * follow them. State carries over from test to test until Reset, which must come before any
 * scripting because it drops the scripted answers too.
 */
#include "tests/mail/support/RecordingCallbacks.h"

#include <cstring>

namespace mailtest {

// A namespace-scope const is normally internal to its file; the extern declaration in the header
// gives this one external linkage, so including files can refer to it.
const int kRecordingCallbacks = 1;

namespace {
Recorded recorded;
std::vector<std::pair<std::string, std::string>> loginAnswers;
long diskErrorAnswer = 1;

// The buffer must hold MAILTMPLEN bytes: a longer text is cut to MAILTMPLEN - 1 so that the
// terminating null still fits.
void CopyOut(char* buffer, const std::string& text) {
    size_t n = text.size() < MAILTMPLEN - 1 ? text.size() : MAILTMPLEN - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}
}  // namespace

Recorded& Record() {
    return recorded;
}

void Reset() {
    // Assigned in place, so a reference from Record() stays valid, while references to entries
    // inside its vectors do not.
    recorded = Recorded();
    loginAnswers.clear();
    diskErrorAnswer = 1;
}

void ScriptLogin(std::vector<std::pair<std::string, std::string>> answers) {
    loginAnswers = std::move(answers);
}

void SetDiskErrorAnswer(long answer) {
    diskErrorAnswer = answer;
}

bool Logged(const std::string& text, long level) {
    for (const Report& r : recorded.logs)
        if (r.text == text && r.level == level)
            return true;
    return false;
}

bool FatalReported(const std::string& text) {
    for (const std::string& f : recorded.fatals)
        if (f == text)
            return true;
    return false;
}

std::vector<std::string> LoggedTexts(long level) {
    std::vector<std::string> texts;
    for (const Report& r : recorded.logs)
        if (r.level == level)
            texts.push_back(r.text);
    return texts;
}

}  // namespace mailtest

using mailtest::Record;

void mm_log(MAILSTREAM* stream, const char* string, long errflg) {
    Record().logs.push_back({stream, string ? string : "", errflg});
}

void mm_dlog(const char* string) {
    Record().dlogs.push_back(string ? string : "");
}

void mm_fatal(const char* string) {
    Record().fatals.push_back(string ? string : "");
}

void mm_login(NETMBX* mb, char* user, char* pwd, long trial) {
    Record().logins.push_back({*mb, trial});
    if (mailtest::loginAnswers.empty())
        return;
    // Trials count from 0 and are clamped to the last answer: with two answers, trials 0, 1 and 2
    // get answers 0, 1 and 1. An empty script has returned above, leaving the buffers untouched,
    // so the subtraction cannot wrap.
    size_t i = static_cast<size_t>(trial) < mailtest::loginAnswers.size()
                   ? static_cast<size_t>(trial)
                   : mailtest::loginAnswers.size() - 1;
    mailtest::CopyOut(user, mailtest::loginAnswers[i].first);
    mailtest::CopyOut(pwd, mailtest::loginAnswers[i].second);
}

void mm_list(MAILSTREAM* stream, int delimiter, const char* name, long attributes) {
    Record().lists.push_back({stream, delimiter, name ? name : "", attributes, false});
}

// Shares one vector with mm_list, which keeps the order of mixed replies; the final flag tells
// them apart.
void mm_lsub(MAILSTREAM* stream, int delimiter, const char* name, long attributes) {
    Record().lists.push_back({stream, delimiter, name ? name : "", attributes, true});
}

void mm_status(MAILSTREAM* stream, const char* mailbox, MAILSTATUS* status) {
    Record().statuses.push_back({stream, mailbox ? mailbox : "", *status});
}

void mm_exists(MAILSTREAM* stream, unsigned long number) {
    Record().exists.push_back({stream, number});
}
void mm_expunged(MAILSTREAM* stream, unsigned long number) {
    Record().expunged.push_back({stream, number});
}
void mm_flags(MAILSTREAM* stream, unsigned long number) {
    Record().flags.push_back({stream, number});
}
void mm_searched(MAILSTREAM* stream, unsigned long number) {
    Record().searched.push_back({stream, number});
}

void mm_notify(MAILSTREAM* stream, const char* string, long errflg) {
    Record().notifies.push_back({stream, string ? string : "", errflg});
}

void mm_critical(MAILSTREAM* stream) {
    Record().critical.push_back(stream);
}
void mm_nocritical(MAILSTREAM* stream) {
    Record().nocritical.push_back(stream);
}

long mm_diskerror(MAILSTREAM*, long errcode, long) {
    Record().diskerrors.push_back(errcode);
    return mailtest::diskErrorAnswer;
}

void mm_imap_opened(MAILSTREAM* stream) {
    Record().opened.push_back(stream);
}

void mm_imap_reply(MAILSTREAM*, const char* key, const char* text) {
    Record().replies.push_back({key ? key : "", text ? text : ""});
}

void mm_annotation(MAILSTREAM* stream, const char* mailbox, ANNOTATION* node) {
    // A null mailbox stays distinct from an empty name, whereas a null node or null field reads as
    // empty text.
    mailtest::Annotation a{stream, mailbox ? mailbox : "<null>", "", "", ""};
    if (node) {
        a.entry = node->entry ? node->entry : "";
        a.value1 = node->value1 ? node->value1 : "";
        a.value2 = node->value2 ? node->value2 : "";
    }
    Record().annotations.push_back(a);
}

void mm_id(MAILSTREAM*, PARAMETER* list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (PARAMETER* p = list; p; p = p->next)
        pairs.push_back({p->attribute ? p->attribute : "", p->value ? p->value : ""});
    // A null list still adds an empty entry, so the call itself can be counted.
    Record().ids.push_back(pairs);
}
