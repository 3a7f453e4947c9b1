// MD5 and HMAC-MD5 against the published vectors, CRAM-MD5, PLAIN and LOGIN
// against scripted challenges, the secrets file and the server roles.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mail/auth/auth.h"
#include "mail/env/env.h"
#include "mail/auth/md5.h"
#include "platform/Win32.h"
#include "tests/mail/support/RecordingCallbacks.h"
#include "tests/support/TestSupport.h"

namespace {

using Text = std::optional<std::string>;  // nullopt: no challenge, or a cancel

// Returns the digest as 32 lower-case hex digits, feeding the data to md5_update in calls of at
// most `piece` bytes. A piece of 0 passes everything in one call. For 10 bytes and a piece of 7
// the calls carry 7 and then 3 bytes. The digest must not depend on the split.
std::string Md5Hex(const std::string& data, size_t piece = 0) {
    MD5CONTEXT ctx;
    md5_init(&ctx);
    // Empty data skips the loop, so the digest then comes from md5_init and md5_final alone. The
    // step is at the bottom because the last piece may be shorter than the others.
    for (size_t off = 0; off < data.size();) {
        size_t n = piece ? std::min(piece, data.size() - off) : data.size();
        md5_update(&ctx, reinterpret_cast<const unsigned char*>(data.data() + off), n);
        off += n;
    }
    unsigned char digest[MD5DIGLEN];
    md5_final(digest, &ctx);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // The high half of the byte comes first: 0xd4 gives "d4". The bytes must be unsigned, as a
    // negative value shifted right would index before the start of the table.
    for (unsigned char c : digest) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The 62-character vector needs a second block for its padding, as 62 bytes, the 0x80 marker and
// the 8-byte length come to 71. The 80-character one fills a whole block and leaves 16 bytes over.
TEST(Md5Test, Rfc1321Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // MD5 works in blocks of 64 bytes, so 63, 64 and 65 end a call just before, at and just after
    // a block, while 7 makes a call straddle the boundary. With 63 the 80-character text arrives
    // as 63 and 17 bytes.
    for (const auto& v : vectors)
        for (size_t piece : {0, 1, 7, 63, 64, 65})
            EXPECT_EQ(v.second, Md5Hex(v.first, piece)) << '"' << v.first << "\" by " << piece;
    // Room for 32 digits and the closing NUL that EXPECT_STREQ relies on.
    char hex[33];
    md5_hex(reinterpret_cast<const unsigned char*>("abc"), 3, hex);
    EXPECT_STREQ("900150983cd24fb0d6963f7d28e17f72", hex);
}

// OpenSSL serves as the second opinion. Pass i hashes i bytes, 0 to 299, which covers the lengths
// 55 and 56, where the padding first spills into another block, and the same places in the later
// blocks.
TEST(Md5Test, AgreesWithOpensslAtEveryLengthAroundTheBlocks) {
    std::string data;
    for (int i = 0; i < 300; ++i) {
        unsigned char d[16];
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), d, &n, EVP_md5(), nullptr);
        std::string expected;
        for (unsigned int j = 0; j < n; ++j) {
            char b[3];
            snprintf(b, sizeof b, "%02x", d[j]);
            expected += b;
        }
        // Pieces of 13 do not divide 64, so the block boundaries fall inside calls. ASSERT stops
        // at the shortest length that differs, because the longer ones would mostly repeat the
        // same failure.
        ASSERT_EQ(expected, Md5Hex(data, 13)) << "length " << i;
        // The byte is added after the check, so the first pass sees empty data. Since 37 is odd,
        // the pattern runs through all 256 byte values before it repeats, NUL and values above 127
        // included, so code that treats the data as C text would be caught.
        data += static_cast<char>(i * 37 + 11);
    }
}

// The 80-byte keys are longer than MD5's 64-byte block, and HMAC replaces such a key with its
// digest. The key of bytes 1 to 25 holds no NUL, so building a std::string from the plain literal
// keeps all of it.
TEST(HmacMd5Test, Rfc2104And2202Vectors) {
    struct {
        std::string key, text, digest;
    } const vectors[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15"
         "\x16\x17\x18\x19",
         std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    // The text goes in before the key, each with its own length. The digest comes back as C text,
    // which the tests here never free; they compare or copy it at once.
    for (const auto& v : vectors)
        EXPECT_STREQ(v.digest.c_str(),
                     hmac_md5(v.text.data(), v.text.size(), v.key.data(), v.key.size()))
            << v.text;
}

// A server's side of one SASL exchange: challenges handed out in order (a
// missing one ends the exchange, as the tagged reply would), responses kept.
struct Script {
    explicit Script(std::vector<Text> c = {}) : challenges(std::move(c)) {}
    std::vector<Text> challenges;
    // Counts every request, those past the end of the list included.
    size_t next = 0;
    // A nullopt entry is a response sent as a null pointer, which is how a client cancels. It is
    // not equal to an empty response.
    std::vector<Text> responses;
    // Index of the response whose write is reported as failed. Indexes start at 0, so -1 lets
    // every write succeed.
    int failWriteAt = -1;
};

// The challenge callback given to the clients; `stream` is the Script that Run passes. The text is
// allocated with fs_get and handed over to the client. Without a challenge the result is null and
// `len` is left untouched.
void* Challenge(void* stream, unsigned long* len) {
    Script* s = static_cast<Script*>(stream);
    // Running off the end and a scripted nullopt look the same to the client.
    Text c = s->next < s->challenges.size() ? s->challenges[s->next] : std::nullopt;
    ++s->next;
    if (!c)
        return nullptr;
    // The extra byte is for the NUL. It also gives an empty challenge a real buffer, with length
    // 0, so PLAIN's empty opening challenge stays distinct from having none.
    char* out = static_cast<char*>(fs_get(c->size() + 1));
    memcpy(out, c->data(), c->size());
    out[c->size()] = '\0';
    *len = c->size();
    return out;
}

// The response callback: it records what the client sent and returns 1, or 0 for the write chosen
// to fail. The explicit size keeps the NULs inside a PLAIN response.
long Respond(void* stream, const char* r, unsigned long size) {
    Script* s = static_cast<Script*>(stream);
    // Taken before the push, so this is the index of the response now being added. A failed write
    // is recorded too, which is why the "write fails" cases still list a response.
    int i = static_cast<int>(s->responses.size());
    s->responses.push_back(r ? Text(std::string(r, size)) : std::nullopt);
    return i == s->failWriteAt ? 0 : 1;
}

// Runs one client authenticator at a time against a Script. The login callback's answers are set
// with mailtest::ScriptLogin before Run, and the outcome is read from the return value, the trial
// counter, the script's responses and the recorded log.
class AuthClientTest : public testing::Test {
  protected:
    void SetUp() override {
        mailtest::Reset();
        // Clears the TLS flags and authuser as well, so a test sets just the ones it is about.
        memset(&mb_, 0, sizeof mb_);
        strcpy(mb_.host, "imap.example.org");
        strcpy(mb_.service, "imap");
    }
    // The trial counter goes in and out: the client reads which attempt this is and leaves the new
    // count or the mark of a breakdown. user_ is emptied first, so a name found there afterwards
    // comes from this run.
    long Run(authclient_t client, Script& script, unsigned long* trial) {
        user_[0] = '\0';
        return client(Challenge, Respond, "imap", &mb_, &script, trial, user_);
    }
    // Nothing the toolkit reported holds the password.
    void ExpectNotLogged(const std::string& password) {
        // Both the log messages and the debug lines are searched, since either could carry the
        // password out.
        for (const auto& r : mailtest::Record().logs)
            EXPECT_EQ(std::string::npos, r.text.find(password)) << r.text;
        for (const auto& d : mailtest::Record().dlogs)
            EXPECT_EQ(std::string::npos, d.find(password)) << d;
    }
    NETMBX mb_;
    char user_[MAILTMPLEN];
};

// The response is the user name, a blank and the HMAC-MD5 of the challenge in hex, with the
// password as the key.
TEST_F(AuthClientTest, CramMd5Rfc2195Example) {
    mailtest::ScriptLogin({{"tim", "tanstaaftanstaaf"}});
    Script s{{std::string("<1896.697170952@postoffice.reston.mci.net>")}};
    unsigned long trial = 0;
    // The script holds a single challenge, so the client's next request finds none and the
    // exchange counts as complete. A second challenge would turn the same run into a failure, as
    // BreakdownsAndCancels shows.
    EXPECT_EQ(1, Run(auth_md5_client, s, &trial));
    EXPECT_EQ(1u, trial);
    // Must be an ASSERT, because the next line reads the first response.
    ASSERT_EQ(1u, s.responses.size());
    EXPECT_EQ("tim b913a602c7eda7a495b4e6e7334d3890", *s.responses[0]);
    EXPECT_STREQ("tim", user_);
    ASSERT_EQ(1u, mailtest::Record().logins.size());
    // The login callback sees the count from before the attempt; the counter moves to 1 as the
    // exchange goes on.
    EXPECT_EQ(0, mailtest::Record().logins[0].trial);
    ExpectNotLogged("tanstaaftanstaaf");
}

// A breakdown and a cancel must stay distinguishable. Each breakdown here returns 0 and leaves
// 65535 in the trial counter, while each cancel, caused by an empty password, returns 1, leaves 0
// and sends a null response. The return value alone therefore does not mean that anyone was logged
// in.
TEST_F(AuthClientTest, BreakdownsAndCancels) {
    // The challenge is 7 bytes long and the password 2. The digest comes from the toolkit's own
    // function, which HmacMd5Test checks against fixed values. It is copied into a string at once.
    const std::string cram = std::string("tim ") + hmac_md5("<1.2@h>", 7, "pw", 2);
    // The rows are filled by position, so the order of these fields must match them.
    struct {
        const char* what;
        authclient_t client;
        std::vector<Text> challenges;
        std::vector<std::pair<std::string, std::string>> login;
        int failWriteAt;
        unsigned long trialBefore;
        long result;
        unsigned long trialAfter;
        // Everything sent up to the end of the exchange. With LOGIN a missing password prompt or a
        // failed first write leaves just the user name here, so the password was not sent.
        std::vector<Text> responses;
    } const cases[] = {
        {"CRAM no challenge", auth_md5_client, {}, {{"tim", "pw"}}, -1, 0, 0, 65535, {}},
        {"CRAM cancel",
         auth_md5_client,
         {Text("<1.2@h>")},
         {{"tim", ""}},
         -1,
         1,
         1,
         0,
         {std::nullopt}},
        {"CRAM further challenge",
         auth_md5_client,
         {Text("<1.2@h>"), Text("again")},
         {{"tim", "pw"}},
         -1,
         0,
         0,
         65535,
         {Text(cram)}},
        {"CRAM write fails",
         auth_md5_client,
         {Text("<1.2@h>")},
         {{"tim", "pw"}},
         0,
         0,
         0,
         65535,
         {Text(cram)}},
        {"PLAIN no challenge", auth_plain_client, {}, {{"joe", "pw"}}, -1, 0, 0, 65535, {}},
        {"PLAIN cancel", auth_plain_client, {Text("")}, {{"joe", ""}}, -1, 1, 1, 0, {std::nullopt}},
        {"PLAIN further challenge",
         auth_plain_client,
         {Text(""), Text("more")},
         {{"joe", "pw"}},
         -1,
         0,
         0,
         65535,
         {Text(std::string("\0joe\0pw", 7))}},
        {"PLAIN write fails",
         auth_plain_client,
         {Text("")},
         {{"joe", "pw"}},
         0,
         0,
         0,
         65535,
         {Text(std::string("\0joe\0pw", 7))}},
        {"LOGIN no challenge", auth_login_client, {}, {{"joe", "pw"}}, -1, 0, 0, 65535, {}},
        {"LOGIN cancel",
         auth_login_client,
         {Text("VXNlcm5hbWU6")},
         {{"joe", ""}},
         -1,
         2,
         1,
         0,
         {std::nullopt}},
        {"LOGIN no password prompt",
         auth_login_client,
         {Text("Username:")},
         {{"joe", "pw"}},
         -1,
         0,
         0,
         65535,
         {Text("joe")}},
        {"LOGIN further challenge",
         auth_login_client,
         {Text("Username:"), Text("Password:"), Text("What?")},
         {{"joe", "pw"}},
         -1,
         0,
         0,
         65535,
         {Text("joe"), Text("pw")}},
        {"LOGIN user write fails",
         auth_login_client,
         {Text("Username:"), Text("Password:")},
         {{"joe", "pw"}},
         0,
         0,
         0,
         65535,
         {Text("joe")}},
    };
    // Each case starts from a fresh record and its own login answer; nothing carries over from the
    // row before.
    for (const auto& c : cases) {
        mailtest::Reset();
        mailtest::ScriptLogin(c.login);
        Script s{c.challenges};
        s.failWriteAt = c.failWriteAt;
        unsigned long trial = c.trialBefore;
        EXPECT_EQ(c.result, Run(c.client, s, &trial)) << c.what;
        EXPECT_EQ(c.trialAfter, trial) << c.what;
        // Comparing the whole list catches a response too many as well as a wrong one, and tells a
        // cancel from an empty text.
        EXPECT_EQ(c.responses, s.responses) << c.what;
    }
}

// A PLAIN response has three parts separated by NULs: the identity to act as, the identity that
// proves itself, and the password. Without an authentication user the first part stays empty.
TEST_F(AuthClientTest, PlainSendsBothIdentitiesAndWarnsOverPlainText) {
    mailtest::ScriptLogin({{"joe", "secret-pw"}});
    Script s{{Text("")}};
    unsigned long trial = 0;
    // This flag brings on the warning checked below; the second half clears it and sets tlsflag
    // instead.
    mb_.notlsflag = 1;
    EXPECT_EQ(1, Run(auth_plain_client, s, &trial));
    EXPECT_EQ(1u, trial);
    // The length must be given, as the text starts with a NUL and would otherwise end there: 1 + 3
    // + 1 + 9 = 14 bytes.
    EXPECT_EQ((std::vector<Text>{std::string("\0joe\0secret-pw", 14)}), s.responses);
    EXPECT_EQ(std::vector<std::string>{"SECURITY PROBLEM: insecure server advertised AUTH=PLAIN"},
              mailtest::LoggedTexts(MM_WARN));
    // The warning is reported without a mail stream.
    EXPECT_EQ(nullptr, mailtest::Record().logs[0].stream);
    ExpectNotLogged("secret-pw");

    // With an authentication user, the user name first and that user second;
    // over TLS, no warning.
    mailtest::Reset();
    mailtest::ScriptLogin({{"joe", "secret-pw"}});
    mb_.notlsflag = 0;
    mb_.tlsflag = 1;
    strcpy(mb_.authuser, "admin");
    Script t{{Text("")}};
    trial = 0;
    EXPECT_EQ(1, Run(auth_plain_client, t, &trial));
    // joe is the identity to act as and admin the one whose password is sent: 3 + 1 + 5 + 1 + 9 =
    // 19 bytes.
    EXPECT_EQ((std::vector<Text>{std::string("joe\0admin\0secret-pw", 19)}), t.responses);
    EXPECT_TRUE(mailtest::Record().logs.empty());
}

// After an empty first challenge, the further challenge "more" makes the exchange fail. Here the
// first one is "junk", and the same second challenge is accepted.
TEST_F(AuthClientTest, PlainWithANonEmptyInitialChallenge) {
    mb_.sslflag = 1;
    mailtest::ScriptLogin({{"joe", "pw"}});
    Script s{{Text("junk"), Text("more")}};
    unsigned long trial = 0;
    // The exchange goes on and counts as complete; the server's reply decides.
    EXPECT_EQ(1, Run(auth_plain_client, s, &trial));
    EXPECT_TRUE(mailtest::Logged("Server bug: non-empty initial PLAIN challenge", MM_WARN));
    // Two challenges, but the credentials go out once.
    EXPECT_EQ(1u, s.responses.size());
}

// The counter starts at 1, so the second scripted login, the one with the empty password, is the
// answer used. Had it been the first, "wrong" would have been sent in place of the cancel.
TEST_F(AuthClientTest, EmptyPasswordOnTheSecondTrialCancels) {
    mb_.sslflag = 1;
    mailtest::ScriptLogin({{"joe", "wrong"}, {"joe", ""}});
    Script s{{Text("")}};
    unsigned long trial = 1;
    EXPECT_EQ(1, Run(auth_plain_client, s, &trial));
    EXPECT_EQ(0u, trial);
    EXPECT_EQ(std::vector<Text>{std::nullopt}, s.responses);
    EXPECT_EQ(1, mailtest::Record().logins[0].trial);
}

// Unlike PLAIN, LOGIN sends the name and the password as two separate responses, each waiting for
// its own prompt.
TEST_F(AuthClientTest, LoginAnswersBothPrompts) {
    mailtest::ScriptLogin({{"joe", "secret-pw"}});
    Script s{{Text("Username:"), Text("Password:")}};
    unsigned long trial = 0;
    EXPECT_EQ(1, Run(auth_login_client, s, &trial));
    EXPECT_EQ(1u, trial);
    EXPECT_EQ((std::vector<Text>{std::string("joe"), std::string("secret-pw")}), s.responses);
    ExpectNotLogged("secret-pw");
}

TEST(AuthRecordsTest, NamesFlagsAndParts) {
    EXPECT_STREQ("CRAM-MD5", auth_md5.name);
    EXPECT_EQ(AU_SECURE, auth_md5.flags);
    EXPECT_STREQ("PLAIN", auth_pla.name);
    EXPECT_EQ(AU_AUTHUSER, auth_pla.flags);
    // The PLAIN record offers no server role, so PlainServerWantsThreeParts calls
    // auth_plain_server directly.
    EXPECT_EQ(nullptr, auth_pla.server);
    EXPECT_EQ(1, auth_pla.valid());
    EXPECT_STREQ("LOGIN", auth_log.name);
    EXPECT_EQ(0, auth_log.flags);
    // A record may have no validity check at all; a caller has to test the pointer before using
    // it.
    EXPECT_EQ(nullptr, auth_log.valid);
    // Linked in the order of preference; with /secure only CRAM-MD5, with an
    // authentication user only PLAIN.
    auth_link(&auth_md5);
    auth_link(&auth_pla);
    auth_link(&auth_log);
    // The lookup returns the record's position counted from 1, with 0 for no match, and ignores
    // case. The flags are requirements: a record lacking the one asked for is passed over, though
    // it keeps its position, so PLAIN is still 2. The numbers hold only if nothing was linked
    // earlier in the process.
    EXPECT_EQ(1u, mail_lookup_auth_name("CRAM-MD5", AU_SECURE));
    EXPECT_EQ(0u, mail_lookup_auth_name("PLAIN", AU_SECURE));
    EXPECT_EQ(2u, mail_lookup_auth_name("plain", AU_AUTHUSER));
    EXPECT_EQ(0u, mail_lookup_auth_name("LOGIN", AU_AUTHUSER));
    EXPECT_EQ(3u, mail_lookup_auth_name("login", 0));
}

// The secrets file, at the root of the current drive.
class SecretsTest : public testing::Test {
  protected:
    // Write puts the file on C:, so SystemDrive must not point the lookup elsewhere. Several tests
    // provoke failed logins, and with both delays at 0 these do not hold up the run.
    void SetUp() override {
        mailtest::Reset();
        unsetenv("SystemDrive");
        auth_set_failure_delay(0);
        env_set_login_delay(0);
    }
    void Write(const std::string& text) {
        // HostPath turns the Windows name into a path of the machine running the tests. Cutting it
        // at the last slash gives the directory, which has to exist before the file can be
        // written.
        std::string path = platform::HostPath("C:\\cram-md5.pwd");
        std::filesystem::create_directories(path.substr(0, path.rfind('/')));
        qbtest::WriteFile(path, text);
    }
    // The secret belongs to the caller, so it is copied and then freed. A refusal comes back as
    // "<null>", which keeps it apart from an empty secret.
    static std::string Secret(const char* user) {
        char* s = auth_md5_pwd(user);
        std::string r = s ? s : "<null>";
        if (s)
            fs_give(&s);
        return r;
    }
};

TEST_F(SecretsTest, LookupRules) {
    // Asked before the file is written: a missing file means no secret, not an error.
    EXPECT_EQ("<null>", Secret("joe"));
    // The text mixes CRLF and LF line ends and holds a comment, a blank line, a line without a tab
    // and one with nothing after the tab. The last line has no line end.
    Write("# users\r\n\r\nJoe\tfirst\r\nnotab\r\nempty\t\r\njoe\tsecond\nlast\twith blanks ");
    // The name as given is tried first, so "Joe" gets its own entry although "joe" is there as
    // well.
    EXPECT_EQ("first", Secret("Joe"));
    EXPECT_EQ("second", Secret("joe"));
    EXPECT_EQ("second", Secret("JOE"));  // through the lower-case copy
    EXPECT_EQ("<null>", Secret("nobody"));
    EXPECT_EQ("<null>", Secret("notab"));
    EXPECT_EQ("<null>", Secret("empty"));
    EXPECT_EQ("<null>", Secret("# users"));
    // The secret runs to the end of its line, blanks included, and the last line counts even
    // without a line end.
    EXPECT_EQ("with blanks ", Secret("last"));
}

// auth_md5_valid returns 1 either way, since the client role needs no file. What changes is the
// record: without the file its server pointer is cleared. The other tests call auth_md5_server by
// name, so that change does not reach them.
TEST_F(SecretsTest, WithoutTheFileNoServerRole) {
    authserver_t server = auth_md5.server;
    Write("joe\tx\r\n");
    EXPECT_EQ(1, auth_md5_valid());
    EXPECT_EQ(server, auth_md5.server);
    DeleteFileA("C:\\cram-md5.pwd");
    EXPECT_EQ(1, auth_md5_valid());
    EXPECT_EQ(nullptr, auth_md5.server);
}

// The server's challenge, answered by a client that knows `secret`.
std::string g_secret, g_userPart, g_challenge;
// Plays the client inside the server's own call. The callback has no argument for test data, hence
// the globals, which a test sets beforehand. The challenge is kept for checking, and the answer is
// a cpystr copy handed over to the server.
char* CramClient(void* challenge, unsigned long clen, unsigned long* rlen) {
    g_challenge.assign(static_cast<char*>(challenge), clen);
    std::string answer =
        g_userPart + " " + hmac_md5(g_challenge.data(), clen, g_secret.data(), g_secret.size());
    *rlen = answer.size();
    return cpystr(answer.c_str());
}

TEST_F(SecretsTest, CramMd5ServerChecksTheDigest) {
    // On this platform a login succeeds without a Windows account, so the result depends on the
    // digest alone.
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    Write("joe\tsesame\r\n");
    g_userPart = "joe";
    g_secret = "wrong";
    EXPECT_EQ(nullptr, auth_md5_server(CramClient, 0, nullptr));
    // "<pid.time@host>"
    EXPECT_EQ('<', g_challenge.front());
    EXPECT_EQ('>', g_challenge.back());
    EXPECT_NE(std::string::npos, g_challenge.find('@'));
    // One failure does not lock the user out; the next attempt, with the right secret, returns the
    // user name.
    g_secret = "sesame";
    EXPECT_STREQ("joe", auth_md5_server(CramClient, 0, nullptr));
}

TEST_F(SecretsTest, CramMd5ServerBudgetRunsOut) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    Write("joe\tsesame\r\n");
    g_userPart = "joe";
    g_secret = "wrong";
    // Failures are counted across calls within the process. After three of them the correct secret
    // is refused too.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(nullptr, auth_md5_server(CramClient, 0, nullptr));
    g_secret = "sesame";
    EXPECT_EQ(nullptr, auth_md5_server(CramClient, 0, nullptr));
}

TEST_F(SecretsTest, CramMd5ServerWithAnAuthenticationUser) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    Write("joe\tsesame\r\nadmin\topen\r\n");
    // The authentication user's secret proves it; the login then refuses a
    // different authorization identity.
    g_userPart = "joe*admin";
    // The name after the star selects the secret: "open" is admin's, while joe's own is "sesame".
    g_secret = "open";
    EXPECT_EQ(nullptr, auth_md5_server(CramClient, 0, nullptr));
    EXPECT_TRUE(mailtest::Logged("Authentication id must match authorization id", MM_ERROR));
}

// APOP sends the plain MD5 of the challenge followed by the secret, not an HMAC. The first digest
// differs from the right one in its last digit only, and the second is the right one under an
// unknown name.
TEST_F(SecretsTest, ApopCheck) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_WINDOWS);
    Write("mrose\ttanstaaf\r\n");
    // RFC 1939's example.
    const char* chal = "<1896.697170952@dbc.mtview.ca.us>";
    EXPECT_EQ(nullptr, apop_login(chal, "mrose", "c4c9334bac560ecc979e58001b3e22fa", 0, nullptr));
    EXPECT_EQ(nullptr, apop_login(chal, "nobody", "c4c9334bac560ecc979e58001b3e22fb", 0, nullptr));
    EXPECT_STREQ("mrose",
                 apop_login(chal, "mrose", "c4c9334bac560ecc979e58001b3e22fb", 0, nullptr));
}

// LOGIN and PLAIN servers: the answers go to the server login.
struct Answers {
    std::vector<std::string> prompts;
    std::vector<std::string> answers;
    // Assigning a new Answers to g_answers puts this back to 0, so each exchange starts with its
    // first answer.
    size_t next = 0;
};
Answers g_answers;
// The server-side counterpart of Challenge: it notes the prompt with its full length, NULs
// included, and hands over the next answer in fs_get memory. When the answers run out it returns
// null, which is a client giving up.
char* Answer(void* challenge, unsigned long clen, unsigned long* rlen) {
    g_answers.prompts.push_back(std::string(static_cast<char*>(challenge), clen));
    if (g_answers.next >= g_answers.answers.size())
        return nullptr;
    const std::string& a = g_answers.answers[g_answers.next++];
    char* out = static_cast<char*>(fs_get(a.size() + 1));
    memcpy(out, a.data(), a.size());
    out[a.size()] = '\0';
    *rlen = a.size();
    return out;
}

TEST_F(SecretsTest, LoginServerPromptsAndLogsIn) {
    // On NT the password is checked against a Windows account, so both the account and the
    // privilege are set up before the login.
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_NT);
    platform::GrantPrivilegeForTests(SE_TCB_NAME);
    platform::AddAccountForTests("joe", "pw", "");
    g_answers = Answers{{}, {"joe", "pw"}};
    EXPECT_STREQ("joe", auth_login_server(Answer, 0, nullptr));
    // Each prompt includes its closing NUL: "User Name" is 9 characters and goes out as 10 bytes,
    // "Password" is 8 and goes out as 9.
    EXPECT_EQ((std::vector<std::string>{std::string("User Name", 10), std::string("Password", 9)}),
              g_answers.prompts);
}

TEST_F(SecretsTest, PlainServerWantsThreeParts) {
    platform::SetPlatformForTests(VER_PLATFORM_WIN32_NT);
    platform::GrantPrivilegeForTests(SE_TCB_NAME);
    platform::AddAccountForTests("joe", "pw", "");
    // One NUL too few, one too many, and nothing at all. These refusals do not use up the three
    // login trials, or the correct answer at the end, after four failures, would be refused.
    for (const std::string& bad :
         {std::string("joe\0pw", 6), std::string("\0joe\0pw\0", 8), std::string("")}) {
        g_answers = Answers{{}, {bad}};
        EXPECT_EQ(nullptr, auth_plain_server(Answer, 0, nullptr));
    }
    // The right shape with a wrong password, 1 + 3 + 1 + 5 = 10 bytes, so this refusal comes from
    // the login itself.
    g_answers = Answers{{}, {std::string("\0joe\0wrong", 10)}};
    EXPECT_EQ(nullptr, auth_plain_server(Answer, 0, nullptr));
    g_answers = Answers{{}, {std::string("\0joe\0pw", 7)}};
    EXPECT_STREQ("joe", auth_plain_server(Answer, 0, nullptr));
    EXPECT_EQ(std::string(""), g_answers.prompts[0]);
}

}  // namespace
