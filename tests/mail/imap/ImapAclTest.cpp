// The extension commands against a real Dovecot: MYRIGHTS, GETACL and
// SETACL with the ACL plugin and without it, quota roots, metadata through
// the annotation commands, and ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "tests/mail/support/ImapDriverFixture.h"
#include "tests/support/DovecotServer.h"

namespace {

using namespace mailtest;
using qbtest::DovecotOptions;
using qbtest::DovecotServer;

// What the registered handlers received.
std::map<std::string, std::string> g_myrights;                    // mailbox -> rights
std::map<std::string, std::map<std::string, std::string>> g_acl;  // mailbox -> id -> rights
std::map<std::string, std::string> g_quotaRoots;                  // mailbox -> first root
std::map<std::string, unsigned long> g_quotaLimits;               // resource -> limit

void OnMyRights(MAILSTREAM*, char* mailbox, char* rights) {
    g_myrights[mailbox] = rights;
}
void OnAcl(MAILSTREAM*, char* mailbox, ACLLIST* acl) {
    auto& m = g_acl[mailbox];
    for (; acl; acl = acl->next)
        m[acl->identifier] = acl->rights;
}
void OnQuotaRoot(MAILSTREAM*, char* mailbox, STRINGLIST* roots) {
    g_quotaRoots[mailbox] = roots ? reinterpret_cast<char*>(roots->text.data) : "";
}
void OnQuota(MAILSTREAM*, char*, QUOTALIST* q) {
    for (; q; q = q->next)
        g_quotaLimits[q->name] = q->limit;
}

class ImapAcl : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        LinkImapDriver();
        Reset();
        g_myrights.clear();
        g_acl.clear();
        g_quotaRoots.clear();
        g_quotaLimits.clear();
        mail_parameters(nullptr, SET_MYRIGHTS, reinterpret_cast<void*>(OnMyRights));
        mail_parameters(nullptr, SET_ACL, reinterpret_cast<void*>(OnAcl));
        mail_parameters(nullptr, SET_QUOTAROOT, reinterpret_cast<void*>(OnQuotaRoot));
        mail_parameters(nullptr, SET_QUOTA, reinterpret_cast<void*>(OnQuota));
    }
    void TearDown() override {
        if (stream)
            mail_close(stream);
    }
    void Start(DovecotOptions o) {
        server_.reset(new DovecotServer(o));
        std::string why;
        ASSERT_TRUE(server_->Start(&why)) << why;
        server = "{127.0.0.1:" + std::to_string(server_->Port()) + "/imap/notls/user=alice}";
        ScriptLogin({{"alice", "secret"}});
        stream = mail_open(nullptr, server.c_str(), OP_HALFOPEN);
        ASSERT_NE(stream, nullptr);
    }

    std::unique_ptr<DovecotServer> server_;
    std::string server;
    MAILSTREAM* stream = nullptr;
};

TEST_F(ImapAcl, RightsWithTheAclPlugin) {
    DovecotOptions o;
    o.acl = true;
    Start(o);
    ASSERT_TRUE(imap_cap(stream)->bits & IMAPCAP_ACL);
    ASSERT_EQ(mail_create(stream, (server + "Team").c_str()), 1);
    EXPECT_EQ(imap_myrights(stream, "INBOX"), 1);
    ASSERT_EQ(g_myrights.count("INBOX"), 1u);
    EXPECT_NE(g_myrights["INBOX"].find("lr"), std::string::npos);
    EXPECT_NE(g_myrights["INBOX"].find('a'), std::string::npos);

    EXPECT_EQ(imap_setacl(stream, "Team", "bob", "lrswi"), 1);
    EXPECT_EQ(imap_getacl(stream, "Team"), 1);
    ASSERT_EQ(g_acl["Team"].count("bob"), 1u);
    std::string rights = g_acl["Team"]["bob"];
    std::sort(rights.begin(), rights.end());
    EXPECT_EQ(rights, "ilrsw");  // the server writes them in an order of its own
    EXPECT_EQ(g_acl["Team"].count("alice"), 1u);

    // Dovecot refuses digits among the rights, with BAD.
    Reset();
    EXPECT_EQ(imap_setacl(stream, "Team", "bob", "lrswi1"), 0);
    EXPECT_TRUE(Logged("IMAP protocol error: Error in IMAP command SETACL: Invalid ACL right: 1",
                       MM_ERROR) ||
                !LoggedTexts(MM_ERROR).empty());
    EXPECT_EQ(imap_deleteacl(stream, "Team", "bob"), 1);
    g_acl.clear();
    EXPECT_EQ(imap_getacl(stream, "Team"), 1);
    EXPECT_EQ(g_acl["Team"].count("bob"), 0u);
}

TEST_F(ImapAcl, NoCommandWithoutTheCapability) {
    DovecotOptions o;  // no ACL, quota or metadata plugin
    Start(o);
    Reset();
    EXPECT_EQ(imap_myrights(stream, "INBOX"), 0);
    EXPECT_EQ(imap_getacl(stream, "INBOX"), 0);
    EXPECT_EQ(imap_setacl(stream, "INBOX", "bob", "lr"), 0);
    EXPECT_EQ(LoggedTexts(MM_ERROR),
              std::vector<std::string>(3, "ACL not available on this IMAP server"));
    Reset();
    EXPECT_EQ(imap_getquotaroot(stream, "INBOX"), 0);
    EXPECT_TRUE(Logged("Quota not available on this IMAP server", MM_ERROR));
    EXPECT_EQ(imap_getannotation(stream, "INBOX", "private/comment", nullptr), 0);
    EXPECT_TRUE(Logged("GETANNOTATION or GETMETADATA not available on this IMAP server", MM_ERROR));
    EXPECT_TRUE(Record().replies.empty());  // nothing was sent
    EXPECT_TRUE(g_myrights.empty());
}

TEST_F(ImapAcl, QuotaMetadataAndId) {
    DovecotOptions o;
    o.quota = true;
    o.metadata = true;
    Start(o);
    EXPECT_EQ(imap_getquotaroot(stream, "INBOX"), 1);
    ASSERT_EQ(g_quotaRoots.count("INBOX"), 1u);
    EXPECT_EQ(g_quotaRoots["INBOX"], "User quota");
    EXPECT_EQ(g_quotaLimits["STORAGE"], 100u * 1024);  // KiB

    // Metadata is preferred over annotations. Both are sent in the one
    // argument form the driver has for them (entry, then a list of quoted
    // strings), which a server of the METADATA extension refuses: the
    // refusal is reported, not hidden.
    STRINGLIST* value = mail_newstringlist();
    cpytxt(&value->text, "hello", 5);
    Reset();
    mail_debug(stream);
    EXPECT_EQ(imap_setannotation(stream, "INBOX", "private/comment", value), 0);
    mail_free_stringlist(&value);
    EXPECT_EQ(imap_getannotation(stream, "INBOX", "private/comment", nullptr), 0);
    mail_nodebug(stream);
    bool set = false, get = false;
    for (const std::string& d : Record().dlogs) {
        set |= d.find(" SETMETADATA INBOX \"/private/comment\" (\"hello\")") != std::string::npos;
        get |= d.find(" GETMETADATA INBOX \"/private/comment\" ()") != std::string::npos;
    }
    EXPECT_TRUE(set && get);
    EXPECT_EQ(LoggedTexts(MM_ERROR).size(), 4u);  // protocol error and reply text, twice

    // ID: the server's fields reach the hook.
    STRINGLIST* fields = mail_newstringlist();
    cpytxt(&fields->text, "name", 4);
    fields->next = mail_newstringlist();
    cpytxt(&fields->next->text, "Quickbind", 9);
    EXPECT_EQ(imap_id(stream, fields), 1);
    mail_free_stringlist(&fields);
    ASSERT_EQ(Record().ids.size(), 1u);
    bool name = false;
    for (const auto& kv : Record().ids[0])
        name |= kv.first == "name" && kv.second == "Dovecot";
    EXPECT_TRUE(name);
}

}  // namespace
