// Untagged server data and response codes against the scripted server:
// codes and their notices, capabilities, SEARCH, SORT, THREAD, STATUS, LIST,
// NAMESPACE, ACL, rights and quota, annotation, metadata and ID.
#include <string>
#include <vector>

#include "tests/mail/support/ImapDataFixture.h"

namespace {

using mailtest::ImapDataTest;

// Noop sends one command, and the scripted untagged replies are parsed before its completion, so
// the checks below see their combined effect on the stream and on the recorded notices.
TEST_F(ImapDataTest, ResponseCodesOfUntaggedReplies) {
    // FLAGS comes before PERMANENTFLAGS because keywords take their bit numbers from the order in
    // which FLAGS names them: $Forwarded is bit 0 and junk is bit 1.
    Serve({"S: * FLAGS (\\Seen $Forwarded junk)", "S: * OK [UIDVALIDITY 42] valid",
           "S: * OK [UIDNEXT 9] next",
           "S: * OK [PERMANENTFLAGS (\\Seen \\Deleted \\* $Forwarded)] p", "S: * OK [READ-ONLY] ro",
           "S: * OK [PARSE] odd header", "S: * NO [ALERT] careful",
           "S: * BAD [UIDNOTSTICKY] sticky", "S: * OK [REFERRAL imap://other/] elsewhere",
           "S: * OK [UNKNOWN-CODE 1 2] with argument", "S: * OK plain", "S: * PREAUTH hello",
           "S: * BYE going"});
    EXPECT_EQ("OK", Noop());
    EXPECT_EQ(42UL, stream_->uid_validity);
    // UIDNEXT names the UID that the next message will get, so 9 is stored as a last UID of 8.
    EXPECT_EQ(8UL, stream_->uid_last);
    // The \* entry in PERMANENTFLAGS is no flag of its own; it sets kwd_create, meaning new
    // keywords may be made.
    EXPECT_TRUE(stream_->perm_seen && stream_->perm_deleted && stream_->kwd_create);
    EXPECT_FALSE(stream_->perm_answered || stream_->perm_draft);
    // Only $Forwarded is permanent, which gives the mask 1 << 0 = 1. Had junk been listed too, the
    // mask would be 3.
    EXPECT_EQ(1UL, stream_->perm_user_flags);
    EXPECT_TRUE(stream_->rdonly);
    EXPECT_TRUE(stream_->uid_nosticky);
    EXPECT_STREQ("imap://other/", Local()->referral);
    EXPECT_TRUE(Local()->flags & IMAPF_BYE);
    using Note = std::pair<std::string, long>;
    std::vector<Note> got;
    for (const mailtest::Report& r : mailtest::Record().notifies)
        got.push_back({r.text, r.level});
    // UIDVALIDITY, UIDNEXT, PERMANENTFLAGS and UIDNOTSTICKY change the stream without a notice, so
    // they have no entry here. The level follows the reply's keyword (NO gives MM_WARN, BYE gives
    // MM_BYE), but PARSE raises an OK to MM_PARSE. The vector comparison also fixes the order.
    std::vector<Note> want = {{"[READ-ONLY] ro", MM_INFO},
                              {"[PARSE] odd header", MM_PARSE},
                              {"[ALERT] careful", MM_WARN},
                              {"[REFERRAL imap://other/] elsewhere", MM_INFO},
                              {"[UNKNOWN-CODE 1 2] with argument", MM_INFO},
                              {"plain", MM_INFO},
                              {"hello", MM_INFO},
                              {"going", MM_BYE}};
    EXPECT_EQ(want, got);
}

// Tagged completions reach mm_notify only for codes with an argument.
TEST_F(ImapDataTest, ResponseCodesOfCompletions) {
    // With no untagged lines, the script holds just the completion; $T stands for the tag of the
    // command being answered.
    Serve({}, "S: $T OK [APPENDUID 7 3] appended");
    IMAPPARSEDREPLY* r = imap_send(stream_, "NOOP", nullptr);
    EXPECT_EQ(1, imap_OK(stream_, r));
    ASSERT_EQ(1U, mailtest::Record().notifies.size());
    EXPECT_EQ("[APPENDUID 7 3] appended", mailtest::Record().notifies[0].text);
    // Dropping the APPENDUID notice lets the empty() checks below speak for the direct parser
    // calls alone.
    mailtest::Reset();
    stream_->rdonly = 1;
    // The parser takes a char*, so the text is held in an array; a string literal would not
    // convert. READ-WRITE has no argument and the last parameter is 0, so it clears rdonly without
    // a notice.
    char text[] = "[READ-WRITE] selected";
    imap_parse_response(stream_, text, MM_INFO, 0);
    EXPECT_FALSE(stream_->rdonly);
    EXPECT_TRUE(mailtest::Record().notifies.empty());
    stream_->silent = 1;
    char text2[] = "[COPYUID 1 2 3] copied";
    imap_parse_response(stream_, text2, MM_INFO, 0);
    EXPECT_TRUE(mailtest::Record().notifies.empty());  // a silent stream hears nothing
    stream_->silent = 0;
    // Without a closing bracket no code is recognised. The text is then handled as plain: the last
    // parameter 1 asks for a notice, and the caller's level MM_WARN is kept.
    char text3[] = "[ALERT unterminated";
    imap_parse_response(stream_, text3, MM_WARN, 1);
    EXPECT_TRUE(Notified("[ALERT unterminated", MM_WARN));
}

TEST_F(ImapDataTest, Capabilities) {
    // The second announcement arrives inside a response code and adds to the first: IDLE must
    // appear beside the earlier bits. The lower-case quota checks that names match regardless of
    // case.
    Serve(
        {"S: * CAPABILITY IMAP4rev1 ACL quota NAMESPACE ID UIDPLUS MULTIAPPEND STARTTLS "
         "LITERAL+ SORT=DISPLAY THREAD=REFERENCES THREAD=ORDEREDSUBJECT AUTH=NOSUCH METADATA "
         "X-FOO=bar",
         "S: * OK [CAPABILITY IMAP4 IDLE] more"});
    EXPECT_EQ("OK", Noop());
    unsigned long bits = Local()->cap.bits;
    // IMAP2 and IMAP2BIS are not announced by name; they are implied by the later protocol levels.
    // SORT=DISPLAY counts as SORT.
    for (unsigned long b :
         {IMAPCAP_IMAP2, IMAPCAP_IMAP2BIS, IMAPCAP_IMAP4, IMAPCAP_IMAP4REV1, IMAPCAP_ACL,
          IMAPCAP_QUOTA, IMAPCAP_NAMESPACE, IMAPCAP_ID, IMAPCAP_UIDPLUS, IMAPCAP_MULTIAPPEND,
          IMAPCAP_STARTTLS, IMAPCAP_LITERALPLUS, IMAPCAP_SORT, IMAPCAP_METADATA, IMAPCAP_IDLE})
        EXPECT_TRUE(bits & b) << std::hex << b;
    EXPECT_FALSE(bits & (IMAPCAP_ANNOTATEMORE | IMAPCAP_LOGINDISABLED | IMAPCAP_AUTHANON));
    // AUTH=NOSUCH names a mechanism with no matching authenticator, so it sets no bit in the mask.
    EXPECT_EQ(0UL, Local()->cap.auth);
    ASSERT_NE(nullptr, Local()->cap.threader);
    EXPECT_STREQ("ORDEREDSUBJECT", Local()->cap.threader->name);  // newest first
    EXPECT_STREQ("REFERENCES", Local()->cap.threader->next->name);
    EXPECT_TRUE(Local()->flags & IMAPF_GOTCAP);
}

TEST_F(ImapDataTest, SearchResults) {
    Serve({"S: * SEARCH 2 0 9 3", "S: * SEARCH"});
    // The message count must be set before the reply is parsed, since results are checked against
    // it: with four messages, 0 and 9 fall outside 1 to 4 and are dropped.
    Messages(4);
    EXPECT_EQ("OK", Noop());
    EXPECT_TRUE(Elt(2)->searched && Elt(3)->searched);
    EXPECT_FALSE(Elt(1)->searched || Elt(4)->searched);
    // The bare SEARCH that follows adds no hit and does not clear the marks left by the first
    // reply.
    std::vector<std::pair<MAILSTREAM*, unsigned long>> want = {{stream_, 2}, {stream_, 3}};
    EXPECT_EQ(want, mailtest::Record().searched);
}

TEST_F(ImapDataTest, UidSearchAndFilteredSearch) {
    Serve({"S: * SEARCH 200 300"});
    Messages(4);
    // In UID mode the numbers are passed on as they come. 200 and 300 would fail the range check
    // for sequence numbers, as the stream holds four messages.
    Local()->flags |= IMAPF_UIDSEARCH;
    EXPECT_EQ("OK", Noop());
    std::vector<std::pair<MAILSTREAM*, unsigned long>> want = {{stream_, 200}, {stream_, 300}};
    EXPECT_EQ(want, mailtest::Record().searched);
    // The first script must be finished and its stream closed before Serve sets up the second one.
    EXPECT_TRUE(server_->Finish());

    // With filtering on, only the candidates (the sequence) count.
    mailtest::ImapTestClose(&stream_);
    mailtest::Reset();
    Serve({"S: * SEARCH 1 2 3"});
    Messages(3);
    // All three results are in range, so messages 1 and 3 can be turned down only because their
    // sequence bit is unset.
    Elt(2)->sequence = 1;
    Local()->flags |= IMAPF_FILTERING;
    EXPECT_EQ("OK", Noop());
    EXPECT_TRUE(Elt(2)->searched);
    EXPECT_FALSE(Elt(1)->searched || Elt(3)->searched);
}

// The library takes plain function pointers, which cannot capture a test's locals, so the handlers
// leave their results in globals.
unsigned long g_sortCount;
void SortResults(MAILSTREAM*, unsigned long*, unsigned long size) {
    g_sortCount = size;
}
std::string g_thread;
// Siblings are walked by the loop and descendants by recursion. A node's bracket closes after its
// descendants are printed, so 1 followed by 2 reads (1 (2)), while siblings 1 and 2 read (1)(2).
void Print(THREADNODE* t, std::string* out) {
    for (; t; t = t->branch) {
        *out += "(" + std::to_string(t->num);
        if (t->next) {
            *out += " ";
            Print(t->next, out);
        }
        *out += ")";
    }
}
// Clearing first means that g_thread holds the tree of the latest call, not a mixture of several
// replies.
void ThreadResults(MAILSTREAM*, THREADNODE* tree) {
    g_thread.clear();
    Print(tree, &g_thread);
}

TEST_F(ImapDataTest, SortAndThreadResults) {
    // Handlers set with a null stream are global to the process, so the test puts them back to
    // null at its end; otherwise later tests would call into them.
    mail_parameters(nullptr, SET_SORTRESULTS, reinterpret_cast<void*>(SortResults));
    mail_parameters(nullptr, SET_THREADRESULTS, reinterpret_cast<void*>(ThreadResults));
    Serve({"S: * SORT 3 1 0 2 7 7 7", "S: * THREAD (1 2 (3)(4 5))((6)(7))", "S: * THREAD (1)(x 2)",
           "S: * THREAD (1) junk"});
    // Three messages bound the sort result: 3, 1 and 2 are kept, the 0 is skipped, and the
    // trailing 7s find no place.
    Messages(3);
    EXPECT_EQ("OK", Noop());
    ASSERT_NE(nullptr, Local()->sortdata);
    EXPECT_EQ(3UL, Local()->sortsize);  // at most the message count
    EXPECT_EQ(3UL, g_sortCount);
    EXPECT_EQ(3UL, Local()->sortdata[0]);
    EXPECT_EQ(2UL, Local()->sortdata[2]);
    // A zero follows the last result, so the array needs one element more than sortsize.
    EXPECT_EQ(0UL, Local()->sortdata[3]);
    EXPECT_TRUE(Notified("Bogus thread member: x 2)")) << Notes();
    EXPECT_TRUE(Notified("Junk at end of thread: junk")) << Notes();
    // The first THREAD reply would print a much longer tree. Seeing (1) shows that the good part
    // before a bad member or trailing junk still reaches the handler.
    EXPECT_EQ("(1)", g_thread);
    mail_parameters(nullptr, SET_SORTRESULTS, nullptr);
    mail_parameters(nullptr, SET_THREADRESULTS, nullptr);
}

// Read the expected string by nesting: 2 descends from 1, then splits into 3 and 4, and 5 descends
// from 4.
TEST_F(ImapDataTest, ThreadTreeShape) {
    mail_parameters(nullptr, SET_THREADRESULTS, reinterpret_cast<void*>(ThreadResults));
    Serve({"S: * THREAD (1 2 (3)(4 5))((6)(7))(8)"});
    EXPECT_EQ("OK", Noop());
    // Members chain down; parallel branches are siblings; a thread that
    // begins with branches hangs below a placeholder 0.
    EXPECT_EQ("(1 (2 (3)(4 (5))))(0 (6)(7))(8)", g_thread);
    mail_parameters(nullptr, SET_THREADRESULTS, nullptr);
}

TEST_F(ImapDataTest, StatusReplies) {
    // An R: entry carries its own line ends, which a literal needs: {5} announces the five bytes
    // "a b c", spaces included. The last two replies lack a value and a closing bracket.
    Serve({"S: * STATUS INBOX (MESSAGES 3 recent 1 UNSEEN 2 UIDNEXT 9 UIDVALIDITY 4 FOO 5)",
           "R: * STATUS {5}\r\na b c ()\r\n", "S: * STATUS \"x\" (MESSAGES)",
           "S: * STATUS y (MESSAGES 1"});
    EXPECT_EQ("OK", Noop());
    // The two malformed replies produce no status at all, not even the one whose MESSAGES value
    // was readable.
    ASSERT_EQ(2U, mailtest::Record().statuses.size());
    const mailtest::StatusReply& s = mailtest::Record().statuses[0];
    EXPECT_EQ("{127.0.0.1:" + std::to_string(server_->Port()) + "/imap/notls}INBOX", s.mailbox);
    // The unknown item FOO is skipped together with its value and adds no flag; lower-case recent
    // is accepted.
    EXPECT_EQ(SA_MESSAGES | SA_RECENT | SA_UNSEEN | SA_UIDNEXT | SA_UIDVALIDITY, s.status.flags);
    EXPECT_EQ(3UL, s.status.messages);
    EXPECT_EQ(1UL, s.status.recent);
    EXPECT_EQ(2UL, s.status.unseen);
    EXPECT_EQ(9UL, s.status.uidnext);
    EXPECT_EQ(4UL, s.status.uidvalidity);
    EXPECT_NE(std::string::npos, mailtest::Record().statuses[1].mailbox.find("}a b c"));
    // An empty item list is still reported, but with no flags, so none of the counts may be taken
    // as given.
    EXPECT_EQ(0, mailtest::Record().statuses[1].status.flags);
}

TEST_F(ImapDataTest, ListAndLsubReplies) {
    // The last three LIST replies lack, in turn, a name, an attribute list and a single-character
    // delimiter.
    Serve({"S: * LIST (\\HasNoChildren \\NoSelect \\Other) \"/\" INBOX/sub",
           "R: * LIST (\\Marked \\Unmarked \\NoInferiors \\HasChildren) \"\\\\\" {5}\r\na b c\r\n",
           "S: * LSUB () NIL \"Drafts\"", "S: * LIST () \"/\"", "S: * LIST \"/\" x",
           "S: * LIST () \"//\" x", "S: * MAILBOX Old/Box"});
    // The prefix is put in front of the listed names. It points to a string literal here, so it is
    // set for this one command and returned to null before the stream is torn down.
    Local()->prefix = const_cast<char*>("{srv}");
    EXPECT_EQ("OK", Noop());
    Local()->prefix = nullptr;
    const auto& l = mailtest::Record().lists;
    // Seven replies give four records: the three broken LIST replies are left out, and MAILBOX is
    // reported as a list entry.
    ASSERT_EQ(4U, l.size()) << Notes();
    EXPECT_EQ("{srv}INBOX/sub", l[0].name);
    EXPECT_EQ('/', l[0].delimiter);
    // The unknown attribute \Other is ignored and does not spoil the known ones beside it.
    EXPECT_EQ(LATT_HASNOCHILDREN | LATT_NOSELECT, l[0].attributes);
    EXPECT_EQ("{srv}a b c", l[1].name);
    EXPECT_EQ('\\', l[1].delimiter);
    EXPECT_EQ(LATT_MARKED | LATT_UNMARKED | LATT_NOINFERIORS | LATT_HASCHILDREN, l[1].attributes);
    EXPECT_TRUE(l[2].lsub);
    // A NIL delimiter means a flat name space and is passed on as 0.
    EXPECT_EQ(0, l[2].delimiter);
    EXPECT_EQ("{srv}Drafts", l[2].name);
    EXPECT_EQ("{srv}Old/Box", l[3].name);
    EXPECT_EQ(0, l[3].attributes);
}

TEST_F(ImapDataTest, NamespaceReplies) {
    Serve(
        {"S: * NAMESPACE ((\"\" \"/\")(\"#mh/\" \"/\" \"X-PARAM\" (\"FLAG1\" \"FLAG2\"))) "
         "((\"~\" \"/\")) ((\"#shared/\" NIL))"});
    EXPECT_EQ("OK", Noop());
    // The array keeps the order of the reply: personal, other users' and shared namespaces.
    // Entries within one group are chained through next.
    NAMESPACE** ns = Local()->namespaces;
    ASSERT_NE(nullptr, ns);
    ASSERT_NE(nullptr, ns[0]);
    // An empty prefix is a real entry, distinct from a NIL group.
    EXPECT_STREQ("", ns[0]->name);
    EXPECT_EQ('/', ns[0]->delimiter);
    ASSERT_NE(nullptr, ns[0]->next);
    EXPECT_STREQ("#mh/", ns[0]->next->name);
    ASSERT_NE(nullptr, ns[0]->next->param);
    EXPECT_STREQ("X-PARAM", ns[0]->next->param->attribute);
    EXPECT_STREQ("FLAG1", ns[0]->next->param->value);
    EXPECT_STREQ("~", ns[1]->name);
    EXPECT_STREQ("#shared/", ns[2]->name);
    EXPECT_EQ(0, ns[2]->delimiter);
    EXPECT_FALSE(stream_->unhealthy) << Notes();
}

TEST_F(ImapDataTest, BrokenNamespaceReplies) {
    Serve({
        "S: * NAMESPACE NIL NIL NIL junk",
        "S: * NAMESPACE",
        "S: * NAMESPACE ((\"a\" x)) NIL NIL",
        "S: * NAMESPACE x NIL NIL",
        "S: * NAMESPACE ((\"a\" \"/\" \"P\")) NIL NIL",
        "S: * NAMESPACE ((\"a\" \"/\" x",
    });
    EXPECT_EQ("OK", Noop());
    // Several notices quote the unread rest of the line, which pins where parsing stopped: after
    // the name "a", the delimiter is expected but x is found.
    for (const char* text :
         {"Junk after namespace list: junk", "Missing namespace list",
          "Missing delimiter in namespace: x)) NIL NIL", "Not a namespace: x NIL NIL",
          "Missing values for namespace attribute P"})
        EXPECT_TRUE(Notified(text)) << text << "\n" << Notes();
}

// One log shared by the five handlers below, so a single comparison covers both the content and
// the order of calls across reply types.
std::vector<std::string> g_rights;
void Acl(MAILSTREAM*, char* mailbox, ACLLIST* acl) {
    std::string s = std::string("ACL ") + mailbox;
    // A null list is a valid ACL with no entries. It is spelled out so that it can be told from a
    // call that never came.
    if (!acl)
        s += " <none>";
    for (; acl; acl = acl->next)
        s += std::string(" ") + acl->identifier + "=" + acl->rights;
    g_rights.push_back(s);
}
void MyRights(MAILSTREAM*, char* mailbox, char* rights) {
    g_rights.push_back(std::string("MYRIGHTS ") + mailbox + " " + rights);
}
void ListRights(MAILSTREAM*, char* mailbox, char* id, char* req, STRINGLIST* opt) {
    // An empty set of required rights leaves two spaces in a row, which the expected string
    // repeats.
    std::string s = std::string("LISTRIGHTS ") + mailbox + " " + id + " " + req;
    for (; opt; opt = opt->next)
        s += std::string(" ") + reinterpret_cast<char*>(opt->text.data);
    g_rights.push_back(s);
}
void Quota(MAILSTREAM*, char* root, QUOTALIST* q) {
    std::string s = std::string("QUOTA ") + root;
    for (; q; q = q->next)
        s += std::string(" ") + q->name + " " + std::to_string(q->usage) + "/" +
             std::to_string(q->limit);
    g_rights.push_back(s);
}
void QuotaRoot(MAILSTREAM*, char* mbx, STRINGLIST* roots) {
    std::string s = std::string("QUOTAROOT ") + mbx;
    for (; roots; roots = roots->next)
        s += std::string(" ") + reinterpret_cast<char*>(roots->text.data);
    g_rights.push_back(s);
}

TEST_F(ImapDataTest, AclRightsAndQuotaThroughTheirHandlers) {
    mail_parameters(nullptr, SET_ACL, reinterpret_cast<void*>(Acl));
    mail_parameters(nullptr, SET_MYRIGHTS, reinterpret_cast<void*>(MyRights));
    mail_parameters(nullptr, SET_LISTRIGHTS, reinterpret_cast<void*>(ListRights));
    mail_parameters(nullptr, SET_QUOTA, reinterpret_cast<void*>(Quota));
    mail_parameters(nullptr, SET_QUOTAROOT, reinterpret_cast<void*>(QuotaRoot));
    // Of these eleven replies six are well formed and reach a handler; the other five each give
    // one notice instead. ACL data comes in identifier and rights pairs, so fred alone is an
    // error, while no pairs at all is not.
    Serve({"S: * ACL INBOX fred lrswipcda \"anyone else\" lr", "S: * ACL INBOX",
           "S: * ACL INBOX fred", "S: * MYRIGHTS \"Sent Items\" lrs", "S: * MYRIGHTS INBOX",
           "S: * MYRIGHTS INBOX lr junk", "S: * LISTRIGHTS INBOX fred \"\" l r s",
           "S: * LISTRIGHTS INBOX", "S: * QUOTA root (STORAGE 10 512 MESSAGE 1 100)",
           "S: * QUOTA root (STORAGE 10)", "S: * QUOTAROOT INBOX root other"});
    EXPECT_EQ("OK", Noop());
    std::vector<std::string> want = {"ACL INBOX fred=lrswipcda anyone else=lr",
                                     "ACL INBOX <none>",
                                     "MYRIGHTS Sent Items lrs",
                                     "LISTRIGHTS INBOX fred  l r s",
                                     "QUOTA root STORAGE 10/512 MESSAGE 1/100",
                                     "QUOTAROOT INBOX root other"};
    EXPECT_EQ(want, g_rights);
    for (const char* text :
         {"Invalid ACL identifer/rights for INBOX", "Missing MYRIGHTS for INBOX",
          "Junk after MYRIGHTS for INBOX", "Missing LISTRIGHTS identifer for INBOX",
          "Bad quota resource list for root"})
        EXPECT_TRUE(Notified(text)) << text << "\n" << Notes();
    // These handlers are global as well and have to be removed for the tests that follow.
    for (long code : {SET_ACL, SET_MYRIGHTS, SET_LISTRIGHTS, SET_QUOTA, SET_QUOTAROOT})
        mail_parameters(nullptr, code, nullptr);
}

// Annotation, metadata and ID data are read with the ordinary string parser,
// literals included: a stored value never becomes a protocol line.
TEST_F(ImapDataTest, MetadataAndAnnotationReplies) {
    // The third reply hides a line shaped like a tagged completion inside a 20-byte literal. If
    // the reader did not count those bytes, the value could be taken for the end of a command.
    Serve({"S: * METADATA INBOX (/private/comment hello)",
           "S: * METADATA \"INBOX\" (\"/private/comment\" \"hello\")",
           "R: * METADATA INBOX (\"/shared/x\" {20}\r\n00000000 OK not done)\r\n",
           "S: * ANNOTATION \"Sent\" \"/comment\" (\"value.priv\" \"v1\" \"size.priv\" \"2\")",
           "S: * METADATA \"a\\\"b\" (\"/e\" NIL)", "S: * METADATA"},
          "S: $T OK [METADATA LONGENTRIES 5] done");
    EXPECT_EQ("OK", Noop());
    const auto& a = mailtest::Record().annotations;
    // Five records from six untagged replies: the bare METADATA gives none, and neither does the
    // LONGENTRIES code in the completion.
    ASSERT_EQ(5U, a.size()) << Notes();
    // atoms count as the astrings they are, quoted or not
    for (int i : {0, 1}) {
        EXPECT_EQ("INBOX", a[i].mailbox);
        EXPECT_EQ("/private/comment", a[i].entry);
        EXPECT_EQ("hello", a[i].value1);
    }
    EXPECT_EQ("INBOX", a[1].mailbox);
    EXPECT_EQ("/private/comment", a[1].entry);
    EXPECT_EQ("hello", a[1].value1);
    EXPECT_EQ("/shared/x", a[2].entry);
    EXPECT_EQ("00000000 OK not done", a[2].value1);
    EXPECT_EQ("Sent", a[3].mailbox);
    // The entry stands outside the brackets in ANNOTATION, so value1 is the first string inside
    // them, here an attribute name and not its value v1.
    EXPECT_EQ("value.priv", a[3].value1);
    EXPECT_EQ("2", a[3].value2);  // the last one wins
    // The escaped quote within the quoted string arrives without its backslash.
    EXPECT_EQ("a\"b", a[4].mailbox);
    EXPECT_EQ("/e", a[4].entry);
    EXPECT_EQ("", a[4].value1);  // NIL takes no place
}

TEST_F(ImapDataTest, AnnotationInAResponseCode) {
    Serve({"S: * OK [GETMETADATA \"INBOX\" \"/x\" \"y\"] here", "S: * OK [GETANNOTATION {3}] no"});
    EXPECT_EQ("OK", Noop());
    const auto& a = mailtest::Record().annotations;
    ASSERT_EQ(2U, a.size());
    EXPECT_EQ("INBOX", a[0].mailbox);
    EXPECT_EQ("/x", a[0].entry);
    EXPECT_EQ("y", a[0].value1);
    EXPECT_EQ("<null>", a[1].mailbox);  // a literal cannot be followed inside a code
    // A code that was read as annotation data is not repeated as a notice.
    EXPECT_FALSE(Notified("[GETMETADATA \"INBOX\" \"/x\" \"y\"] here", MM_INFO));
}

TEST_F(ImapDataTest, IdReplies) {
    // The second ID reply spans two script entries: the literal takes six bytes, "Dove" plus its
    // line end, and the S: entry then continues the same reply.
    Serve({"S: * ID (\"name\" \"X\" \"version\" NIL \"os\" \"Y\")",
           "R: * ID (\"name\" {6}\r\nDove\r\n", "S:  \"support-url\" \"mailto:a\\\\b\")",
           "S: * ID NIL"},
          "S: $T OK [ID (\"k\" \"v\")] done");
    IMAPPARSEDREPLY* r = imap_send(stream_, "NOOP", nullptr);
    imap_OK(stream_, r);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const auto& ids = mailtest::Record().ids;
    // Three untagged replies and the ID code in the completion give four records, in order of
    // arrival.
    ASSERT_EQ(4U, ids.size());
    // NIL takes no place in the list, so version is paired with the next string, os, and Y is left
    // without a partner.
    EXPECT_EQ((Pairs{{"name", "X"}, {"version", "os"}}), ids[0]);  // Y is dropped
    EXPECT_EQ((Pairs{{"name", "Dove\r\n"}, {"support-url", "mailto:a\\b"}}), ids[1]);
    // ID NIL is a valid answer and is reported as an empty list, unlike a bare ID, which counts as
    // unexpected.
    EXPECT_EQ(Pairs{}, ids[2]);
    EXPECT_EQ((Pairs{{"k", "v"}}), ids[3]);
}

TEST_F(ImapDataTest, UnexpectedUntaggedData) {
    // CAPABILITY, ID and MAILBOX are known keywords, but without data they are handled just like
    // the unknown FOO: a notice with the keyword, and the stream marked unhealthy, though the
    // command still completes with OK.
    Serve({"S: * FOO bar", "S: * CAPABILITY", "S: * ID", "S: * MAILBOX"});
    EXPECT_EQ("OK", Noop());
    for (const char* key : {"FOO", "CAPABILITY", "ID", "MAILBOX"})
        EXPECT_TRUE(Notified(std::string("Unexpected untagged message: ") + key)) << Notes();
    EXPECT_TRUE(stream_->unhealthy);
}

}  // namespace
