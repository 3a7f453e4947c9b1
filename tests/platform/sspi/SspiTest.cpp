// The SChannel and crypt32 stand-ins: found by name as a program finds them,
// a handshake between its two roles in memory with SChannel's statuses and
// leftover bytes, records in the caller's buffers, and the certificate chain
// and SSL policy against the test CA.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Sspi.h"
#include "platform/Win32.h"
#include "tests/support/TestCA.h"

namespace {

// Fetches the function table in the way a program does at run time: load the module, look up the
// entry point, call it. Gives null when the entry point is missing, which SetUp turns into a
// failed test.
PSecurityFunctionTableA Table() {
    HMODULE lib = LoadLibraryA("schannel.dll");
    // The cast passes through void* because compilers may warn about a direct cast between
    // unrelated function pointer types.
    auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(
        reinterpret_cast<void*>(GetProcAddress(lib, SECURITY_ENTRYPOINT_ANSIA)));
    return init ? init() : nullptr;
}

// Holds both ends of one TLS session in memory. A test calls Credentials, then Handshake, and then
// passes records between clientCtx_ and serverCtx_ with Encrypt and Decrypt. TearDown frees
// whatever was made, so a test must not free these members itself.
class SspiTest : public testing::Test {
  protected:
    void SetUp() override {
        ca_.Trust();
        sft_ = Table();
        ASSERT_NE(nullptr, sft_);
    }
    void TearDown() override {
        // The handles start zeroed, and a non-zero dwLower marks one that was made. This lets a
        // test stop at any point. Contexts go first, then the credentials they were made from,
        // then the certificate.
        if (clientCtx_.dwLower)
            sft_->DeleteSecurityContext(&clientCtx_);
        if (serverCtx_.dwLower)
            sft_->DeleteSecurityContext(&serverCtx_);
        if (clientCred_.dwLower)
            sft_->FreeCredentialsHandle(&clientCred_);
        if (serverCred_.dwLower)
            sft_->FreeCredentialsHandle(&serverCred_);
        if (serverCert_)
            CertFreeCertificateContext(serverCert_);
    }

    // Acquires the client's credentials and then the server's, and returns the first failure. The
    // client passes no settings at all; the server has to bring a certificate.
    SECURITY_STATUS Credentials(const qbtest::TestCertificate& server) {
        SECURITY_STATUS s = sft_->AcquireCredentialsHandleA(
            nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, nullptr,
            nullptr, nullptr, &clientCred_, nullptr);
        // Leaving here means that no certificate has been loaded yet, so a test may call again
        // after a failure without losing a context it would have to free.
        if (s != SEC_E_OK)
            return s;
        // Kept in a member because the credentials are built from it; TearDown releases it after
        // them.
        serverCert_ = platform::CertContextFromPemFiles(server.chainFile, server.keyFile);
        SCHANNEL_CRED sc{};
        sc.dwVersion = SCHANNEL_CRED_VERSION;
        sc.cCreds = 1;
        sc.paCred = &serverCert_;
        return sft_->AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                               SECPKG_CRED_INBOUND, nullptr, &sc, nullptr, nullptr,
                                               &serverCred_, nullptr);
    }

    // One call of a role over the bytes it has gathered: what it sends goes to
    // `sent`, what it leaves stays in `gathered`.
    SECURITY_STATUS Step(bool server, std::string& gathered, std::string& sent) {
        // The second, empty buffer is the place where the package reports input it did not use, by
        // changing its type to SECBUFFER_EXTRA.
        SecBuffer in[2] = {{static_cast<ULONG>(gathered.size()), SECBUFFER_TOKEN, &gathered[0]},
                           {0, SECBUFFER_EMPTY, nullptr}};
        // No output memory is supplied. Both roles ask for ALLOCATE_MEMORY, so the package
        // allocates the token, and it has to go back through FreeContextBuffer.
        SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
        SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in}, outDesc{SECBUFFER_VERSION, 1, out};
        ULONG attrs = 0;
        SECURITY_STATUS s;
        if (server) {
            // On the first call there is no context to pass in, and the call fills serverCtx_.
            // Later calls pass the same handle as both input and output.
            bool first = !serverCtx_.dwLower;
            s = sft_->AcceptSecurityContext(&serverCred_, first ? nullptr : &serverCtx_, &inDesc,
                                            ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM, 0,
                                            &serverCtx_, &outDesc, &attrs, nullptr);
        } else {
            bool first = !clientCtx_.dwLower;
            // The client speaks first, so its opening call has no input and sends null where later
            // calls hand over what was gathered.
            s = sft_->InitializeSecurityContextA(&clientCred_, first ? nullptr : &clientCtx_,
                                                 const_cast<char*>(target_.c_str()), clientReq_, 0,
                                                 SECURITY_NATIVE_DREP, first ? nullptr : &inDesc, 0,
                                                 &clientCtx_, &outDesc, &attrs, nullptr);
        }
        // Taken whatever the status is, since a call can have bytes for the other side even when
        // it does not report success.
        if (out[0].pvBuffer) {
            sent.append(static_cast<char*>(out[0].pvBuffer), out[0].cbBuffer);
            sft_->FreeContextBuffer(out[0].pvBuffer);
        }
        // Used input is dropped and only the reported tail is kept: with 100 bytes gathered and 30
        // extra, the last 30 stay. On any other status, an incomplete message above all, gathered
        // is left alone so that the next bytes can be added to it.
        if (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED)
            gathered = in[1].BufferType == SECBUFFER_EXTRA
                           ? gathered.substr(gathered.size() - in[1].cbBuffer)
                           : "";
        return s;
    }

    // Runs both roles until neither has more to say; the client's bytes reach
    // the server `chunk` bytes at a time (0: whole).
    SECURITY_STATUS Handshake(size_t chunk = 0) {
        // toServer and toClient hold bytes on their way, serverIn and clientIn bytes that arrived
        // but are not used up. Keeping them apart is what lets a record arrive in pieces.
        std::string toServer, toClient, serverIn, clientIn;
        SECURITY_STATUS c = Step(false, clientIn, toServer), s = SEC_I_CONTINUE_NEEDED;
        // The limit keeps a handshake that makes no progress from looping forever. It also bounds
        // small chunks: one chunk moves per round, so with 7 bytes at most 1400 can reach the
        // server.
        for (int round = 0; round < 200 && (c == SEC_I_CONTINUE_NEEDED || s != SEC_E_OK); ++round) {
            if (!toServer.empty()) {
                size_t n = chunk ? std::min(chunk, toServer.size()) : toServer.size();
                serverIn += toServer.substr(0, n);
                toServer.erase(0, n);
                s = Step(true, serverIn, toClient);
                // Not an error but a request for more bytes. It is counted so that a test can show
                // that records really were split.
                if (s == SEC_E_INCOMPLETE_MESSAGE)
                    ++incomplete_;
                else if (s != SEC_E_OK && s != SEC_I_CONTINUE_NEEDED)
                    return s;
            }
            // Once the client is done it is not stepped again. What the server sends after that
            // stays in toClient and ends up in leftForClient_.
            if (!toClient.empty() && c == SEC_I_CONTINUE_NEEDED) {
                clientIn += toClient;
                toClient.clear();
                c = Step(false, clientIn, toServer);
                if (c != SEC_E_OK && c != SEC_I_CONTINUE_NEEDED && c != SEC_E_INCOMPLETE_MESSAGE)
                    return c;
            }
            if (toServer.empty() && toClient.empty() && c == SEC_E_OK && s == SEC_E_OK)
                break;
        }
        // These bytes belong to the session's record stream. A test that decrypts on the client
        // side must put them before later records, because TLS records have to be handled in the
        // order they were sent.
        leftForClient_ = toClient + clientIn;
        // This is the client's verdict; a failure on the server's side has already been returned
        // inside the loop.
        return c;
    }

    // Turns text into one wire record. The text has to fit in a single record, as nothing here
    // splits it by cbMaximumMessage.
    std::string Encrypt(PCtxtHandle ctx, const std::string& text) {
        SecPkgContext_StreamSizes sizes;
        EXPECT_EQ(SEC_E_OK, sft_->QueryContextAttributesA(ctx, SECPKG_ATTR_STREAM_SIZES, &sizes));
        // One block holds header, text and trailer side by side, because the text is encrypted
        // where it lies and the other two are written around it.
        std::vector<char> buf(sizes.cbHeader + text.size() + sizes.cbTrailer);
        memcpy(&buf[sizes.cbHeader], text.data(), text.size());
        SecBuffer b[4] = {
            {sizes.cbHeader, SECBUFFER_STREAM_HEADER, &buf[0]},
            {static_cast<ULONG>(text.size()), SECBUFFER_DATA, &buf[sizes.cbHeader]},
            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, &buf[sizes.cbHeader + text.size()]},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc d{SECBUFFER_VERSION, 4, b};
        EXPECT_EQ(SEC_E_OK, sft_->EncryptMessage(ctx, 0, &d, 0));
        // The lengths are read back after the call, since the trailer actually used may be shorter
        // than the maximum that was reserved.
        return std::string(&buf[0], b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer);
    }

    // Decrypts the first record of `wire`: its text, what it left over.
    SECURITY_STATUS Decrypt(PCtxtHandle ctx, std::string& wire, std::string* text,
                            std::string* extra) {
        // The whole input goes in the first buffer. The three empty ones give the package room to
        // describe header, text, trailer and any extra bytes. Decryption is done in place, so wire
        // does not keep its contents.
        SecBuffer b[4] = {{static_cast<ULONG>(wire.size()), SECBUFFER_DATA, &wire[0]},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc d{SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS s = sft_->DecryptMessage(ctx, &d, 0, nullptr);
        // Cleared so that a result from an earlier call is not taken for one of this call.
        text->clear();
        extra->clear();
        // The results are found by type and not by position, because the call relabels the buffers
        // it was given.
        for (const SecBuffer& x : b) {
            if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
                text->assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
            if (x.BufferType == SECBUFFER_EXTRA)
                extra->assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
        }
        return s;
    }

    // Supplies the certificates for both roles. SetUp makes it the trusted root before any
    // credentials exist.
    qbtest::TestCA ca_;
    PSecurityFunctionTableA sft_ = nullptr;
    CredHandle clientCred_{}, serverCred_{};
    CtxtHandle clientCtx_{}, serverCtx_{};
    PCCERT_CONTEXT serverCert_ = nullptr;
    // The name the client expects in the server's certificate.
    std::string target_ = "localhost";
    // With manual validation the package leaves judging the certificate to the caller. Tests that
    // want the package to decide set this again without that flag, before the handshake.
    ULONG clientReq_ = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_MANUAL_CRED_VALIDATION;
    int incomplete_ = 0;
    std::string leftForClient_;
};

TEST_F(SspiTest, FoundByNameAsAProgramFindsIt) {
    ULONG n = 0;
    PSecPkgInfoA info = nullptr;
    // The package list is allocated by the call and goes back in one piece through
    // FreeContextBuffer.
    ASSERT_EQ(SEC_E_OK, sft_->EnumerateSecurityPackagesA(&n, &info));
    bool found = false;
    for (ULONG i = 0; i < n; ++i)
        if (strcmp(info[i].Name, UNISP_NAME_A) == 0) {
            found = true;
            // A token buffer of this size can take the payload of a full TLS record, 16384 bytes.
            EXPECT_GE(info[i].cbMaxToken, 16384u);
        }
    sft_->FreeContextBuffer(info);
    EXPECT_TRUE(found);

    // The same entry point must also be found through security.dll, as programs load the interface
    // under either name.
    HMODULE security = LoadLibraryA("security.dll");
    EXPECT_NE(nullptr, GetProcAddress(security, SECURITY_ENTRYPOINT_ANSIA));
    HMODULE crypt32 = LoadLibraryA("crypt32.dll");
    for (const char* f :
         {"CertGetCertificateChain", "CertVerifyCertificateChainPolicy", "CertFreeCertificateChain",
          "CertNameToStrA", "CertFreeCertificateContext"})
        EXPECT_NE(nullptr, GetProcAddress(crypt32, f)) << f;

    // A module a test took away comes back with the reset between tests.
    platform::UnregisterBuiltinModule("crypt32.dll");
    EXPECT_EQ(nullptr, LoadLibraryA("crypt32.dll"));
    platform::ResetForTests();
    EXPECT_NE(nullptr, LoadLibraryA("crypt32.dll"));
}

TEST_F(SspiTest, UnknownPackageAndBadHandles) {
    CredHandle h{};
    EXPECT_EQ(SEC_E_SECPKG_NOT_FOUND,
              sft_->AcquireCredentialsHandleA(nullptr, const_cast<char*>("Kerberos"),
                                              SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr,
                                              nullptr, &h, nullptr));
    // A server without a certificate has no credentials.
    EXPECT_EQ(SEC_E_NO_CREDENTIALS,
              sft_->AcquireCredentialsHandleA(nullptr, const_cast<char*>(UNISP_NAME_A),
                                              SECPKG_CRED_INBOUND, nullptr, nullptr, nullptr,
                                              nullptr, &h, nullptr));
    // These values were not given out by the package. Every call has to refuse them with a status,
    // and must not treat them as addresses.
    CtxtHandle bogus{12345, 678};
    EXPECT_EQ(SEC_E_INVALID_HANDLE, sft_->DeleteSecurityContext(&bogus));
    EXPECT_EQ(SEC_E_INVALID_HANDLE, sft_->FreeCredentialsHandle(&bogus));
    SecPkgContext_StreamSizes sizes;
    EXPECT_EQ(SEC_E_INVALID_HANDLE,
              sft_->QueryContextAttributesA(&bogus, SECPKG_ATTR_STREAM_SIZES, &sizes));
}

TEST_F(SspiTest, HandshakeBetweenTheTwoRoles) {
    ASSERT_EQ(SEC_E_OK, Credentials(ca_.Good()));
    ASSERT_EQ(SEC_E_OK, Handshake());
    SecPkgContext_StreamSizes sizes;
    ASSERT_EQ(SEC_E_OK,
              sft_->QueryContextAttributesA(&clientCtx_, SECPKG_ATTR_STREAM_SIZES, &sizes));
    // This is the largest plaintext that TLS allows in one record, 2 to the power 14.
    EXPECT_EQ(16384u, sizes.cbMaximumMessage);
    // Matches the four-entry arrays that Encrypt and Decrypt pass.
    EXPECT_EQ(4u, sizes.cBuffers);

    // The query hands out a certificate context that the caller owns, so it is freed at the end of
    // the test.
    PCCERT_CONTEXT remote = nullptr;
    ASSERT_EQ(SEC_E_OK,
              sft_->QueryContextAttributesA(&clientCtx_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote));
    char name[256];
    CertNameToStrA(remote->dwCertEncodingType, &remote->pCertInfo->Subject, CERT_X500_NAME_STR,
                   name, sizeof name);
    EXPECT_STREQ(ca_.Good().subject.c_str(), name);
    EXPECT_TRUE(CertFreeCertificateContext(remote));
}

TEST_F(SspiTest, PartialRecordsAskForMoreWithoutLosingBytes) {
    ASSERT_EQ(SEC_E_OK, Credentials(ca_.Good()));
    // A TLS record header alone is 5 bytes, so with 7 at a time the server's first look at a
    // flight cannot hold a useful record.
    ASSERT_EQ(SEC_E_OK, Handshake(7));
    EXPECT_GT(incomplete_, 0);
    // Still a working session: a record each way.
    std::string wire = Encrypt(&clientCtx_, "a1 NOOP\r\n"), text, extra;
    // The client encrypts and the server decrypts, so bytes lost or doubled during the split
    // handshake would show up here as a failure.
    ASSERT_EQ(SEC_E_OK, Decrypt(&serverCtx_, wire, &text, &extra));
    EXPECT_EQ("a1 NOOP\r\n", text);
}

TEST_F(SspiTest, NotTlsAtAllIsAnInvalidToken) {
    ASSERT_EQ(SEC_E_OK, Credentials(ca_.Good()));
    std::string none, sent;
    // The first step only produces output and leaves the client waiting for the server's answer.
    ASSERT_EQ(SEC_I_CONTINUE_NEEDED, Step(false, none, sent));
    EXPECT_FALSE(sent.empty());  // the ClientHello
    std::string greeting = "* OK IMAP4rev1 ready\r\n";
    // The greeting starts with '*', 0x2A, which is no TLS record type. It must be refused at once
    // and not taken for the start of a record that needs more bytes.
    EXPECT_EQ(SEC_E_INVALID_TOKEN, Step(false, greeting, sent));
}

TEST_F(SspiTest, RecordsInTheCallersBuffers) {
    ASSERT_EQ(SEC_E_OK, Credentials(ca_.Good()));
    ASSERT_EQ(SEC_E_OK, Handshake());
    // Two records in one piece: the first is decrypted, the second comes back
    // whole as extra bytes and decrypts on its own.
    std::string wire = leftForClient_ + Encrypt(&serverCtx_, "first\r\n");
    wire += Encrypt(&serverCtx_, "second\r\n");
    std::string text, extra, all;
    int rounds = 0;
    // Each pass takes one record off the front and goes on with the rest. Records that carry no
    // text, such as handshake messages sent late, add nothing to all. The limit of 10 stops the
    // loop should the extra bytes fail to shrink.
    while (!wire.empty() && rounds++ < 10) {
        ASSERT_EQ(SEC_E_OK, Decrypt(&clientCtx_, wire, &text, &extra));
        all += text;
        wire = extra;
    }
    EXPECT_EQ("first\r\nsecond\r\n", all);

    // A record cut short asks for more; given whole it decrypts.
    std::string record = Encrypt(&serverCtx_, "third\r\n");
    // The cut is a copy, so record is still whole for the second try. The failed attempt must not
    // move the session on, or the full record would not decrypt.
    std::string cut = record.substr(0, record.size() - 3);
    EXPECT_EQ(SEC_E_INCOMPLETE_MESSAGE, Decrypt(&clientCtx_, cut, &text, &extra));
    ASSERT_EQ(SEC_E_OK, Decrypt(&clientCtx_, record, &text, &extra));
    EXPECT_EQ("third\r\n", text);

    // Tampered bytes fail.
    std::string bad = Encrypt(&serverCtx_, "fourth\r\n");
    // XOR with a non-zero value is certain to change the byte. This check comes last because a TLS
    // session cannot go on after a record that fails authentication.
    bad[bad.size() - 1] ^= 0x55;
    EXPECT_EQ(SEC_E_DECRYPT_FAILURE, Decrypt(&clientCtx_, bad, &text, &extra));
}

TEST_F(SspiTest, TestSwitchesFailCalls) {
    // The switch applies to the next call of that name only. It hits the client's call, the first
    // one in Credentials, so the second attempt starts afresh.
    platform::SspiFailCall("AcquireCredentialsHandleA", SEC_E_NO_CREDENTIALS);
    EXPECT_EQ(SEC_E_NO_CREDENTIALS, Credentials(ca_.Good()));
    ASSERT_EQ(SEC_E_OK, Credentials(ca_.Good()));  // only once
    ASSERT_EQ(SEC_E_OK, Handshake());
    // Set after the handshake on purpose: the query has to report the new limit for a context that
    // already exists.
    platform::SspiSetMaximumMessage(4096);
    SecPkgContext_StreamSizes sizes;
    ASSERT_EQ(SEC_E_OK,
              sft_->QueryContextAttributesA(&clientCtx_, SECPKG_ATTR_STREAM_SIZES, &sizes));
    EXPECT_EQ(4096u, sizes.cbMaximumMessage);
}

// Without manual validation the package checks the server's certificate
// itself and says what is wrong with it.
struct AutoCase {
    // Selects the certificate by word. Any text other than "good", "wrong" or "expired" selects
    // the self-signed one, which is how "self" gets there.
    const char* which;
    SECURITY_STATUS status;
};

// Joins the session fixture with a parameter, so that each case runs its own full handshake.
class SspiAutoValidationTest : public SspiTest, public testing::WithParamInterface<AutoCase> {};

TEST_P(SspiAutoValidationTest, PackageChecksTheServer) {
    const qbtest::TestCertificate& cert =
        std::string(GetParam().which) == "good"      ? ca_.Good()
        : std::string(GetParam().which) == "wrong"   ? ca_.WrongName()
        : std::string(GetParam().which) == "expired" ? ca_.Expired()
                                                     : ca_.SelfSigned();
    // Leaving out the manual flag is the point of the test: the verdict on the certificate now
    // comes from the handshake. It has to be set before Handshake, whose client steps read it.
    clientReq_ = ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;
    ASSERT_EQ(SEC_E_OK, Credentials(cert));
    // Credentials succeeds even for the bad certificates, as the server side may offer any; only
    // the client objects.
    EXPECT_EQ(GetParam().status, Handshake());
}

// Each certificate has one thing wrong with it, so each status can be traced to its cause: the
// name, the dates or the issuer.
INSTANTIATE_TEST_SUITE_P(Certificates, SspiAutoValidationTest,
                         testing::Values(AutoCase{"good", SEC_E_OK},
                                         AutoCase{"wrong", SEC_E_WRONG_PRINCIPAL},
                                         AutoCase{"expired", SEC_E_CERT_EXPIRED},
                                         AutoCase{"self", SEC_E_UNTRUSTED_ROOT}));

// The chain and the SSL server policy, as a client checks a certificate by hand.
class Crypt32Test : public testing::Test {
  protected:
    void SetUp() override { ca_.Trust(); }
    // Reads the certificate file and not the chain file. The caller owns the context and frees it.
    static PCCERT_CONTEXT Load(const qbtest::TestCertificate& c) {
        return platform::CertContextFromPemFiles(c.certFile, c.keyFile);
    }
    // Builds a chain and then applies the SSL server policy to it. The result is 0 when the
    // certificate suits the host, the policy's error when it does not, or the last error when one
    // of the calls could not run.
    static HRESULT Policy(PCCERT_CONTEXT cert, const std::u16string& host,
                          const char* usage = szOID_PKIX_KP_SERVER_AUTH,
                          DWORD match = USAGE_MATCH_TYPE_OR) {
        LPSTR usages[] = {const_cast<char*>(usage)};
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof para;
        // The match type says how several usages would combine. With the single usage listed here
        // it makes no difference whether one or all must match.
        para.RequestedUsage.dwType = match;
        para.RequestedUsage.Usage.cUsageIdentifier = 1;
        para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // The certificate's own store is passed along so that issuers kept beside it can be used
        // in building the chain.
        if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr,
                                     &chain))
            return static_cast<HRESULT>(GetLastError());
        // The policy structure takes a pointer to writable characters, so the const host is copied
        // first.
        std::u16string name = host;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{sizeof ssl, AUTHTYPE_SERVER, 0, &name[0]};
        CERT_CHAIN_POLICY_PARA ppara{sizeof ppara, 0, &ssl};
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // The return value only says whether the check could be made. The verdict is in
        // status.dwError, so a certificate that fails the policy still gives TRUE here.
        BOOL ran = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &ppara, &status);
        CertFreeCertificateChain(chain);
        return ran ? static_cast<HRESULT>(status.dwError) : static_cast<HRESULT>(GetLastError());
    }
    qbtest::TestCA ca_;
};

TEST_F(Crypt32Test, ServerPolicyAgainstTheHostName) {
    // The good certificate covers a DNS name, compared without regard to case, and an IP address,
    // with or without brackets. A neighbouring address must not match, which shows that addresses
    // are compared in full.
    struct {
        const qbtest::TestCertificate* cert;
        std::u16string host;
        HRESULT expected;
    } cases[] = {
        {&ca_.Good(), u"localhost", 0},
        {&ca_.Good(), u"LOCALHOST", 0},
        {&ca_.Good(), u"127.0.0.1", 0},
        {&ca_.Good(), u"[127.0.0.1]", 0},
        {&ca_.Good(), u"127.0.0.2", CERT_E_CN_NO_MATCH},
        {&ca_.Good(), u"otherhost", CERT_E_CN_NO_MATCH},
        {&ca_.WrongName(), u"localhost", CERT_E_CN_NO_MATCH},
        {&ca_.WrongName(), u"wrong.example", 0},
        {&ca_.Expired(), u"localhost", CERT_E_EXPIRED},
        {&ca_.SelfSigned(), u"localhost", CERT_E_UNTRUSTEDROOT},
    };
    for (const auto& c : cases) {
        PCCERT_CONTEXT cert = Load(*c.cert);
        ASSERT_NE(nullptr, cert);
        // The host is narrowed character by character for the message, which loses nothing because
        // every host listed is ASCII.
        EXPECT_EQ(c.expected, Policy(cert, c.host))
            << c.cert->certFile << " as " << std::string(c.host.begin(), c.host.end());
        CertFreeCertificateContext(cert);
    }
}

TEST_F(Crypt32Test, UsageAndTrustStoreDecide) {
    PCCERT_CONTEXT cert = Load(ca_.Good());
    // A server certificate asked to be a client's.
    EXPECT_EQ(CERT_E_WRONG_USAGE, Policy(cert, u"localhost", "1.3.6.1.5.5.7.3.2"));
    // A CA nobody trusts.
    qbtest::TestCA other;
    // The result below depends on this call replacing the root trusted in SetUp. If it only added
    // a second one, the certificate would still chain to a trusted root.
    other.Trust();
    EXPECT_EQ(CERT_E_UNTRUSTEDROOT, Policy(cert, u"localhost"));
    CertFreeCertificateContext(cert);
}

TEST_F(Crypt32Test, NameAsText) {
    PCCERT_CONTEXT cert = Load(ca_.Good());
    ASSERT_NE(nullptr, cert);
    PCERT_NAME_BLOB subject = &cert->pCertInfo->Subject;
    // With no buffer the call only measures, and the size it gives includes the terminator; hence
    // the + 1.
    DWORD need = CertNameToStrA(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, 0);
    EXPECT_EQ(ca_.Good().subject.size() + 1, need);
    char small[8];
    // Text that does not fit is cut and still terminated: 8 bytes hold the 7 characters "CN=loca"
    // and the null, and the result counts both.
    EXPECT_EQ(8u, CertNameToStrA(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, small, 8));
    EXPECT_STREQ("CN=loca", small);
    char text[256];
    // The flag turns the order of the parts around. Without it the common name comes first, as the
    // cut text above shows.
    CertNameToStrA(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG,
                   text, sizeof text);
    EXPECT_STREQ("O=Quickbind Test, CN=localhost", text);
    // The simple form keeps the order but drops the "CN=" and "O=" labels.
    CertNameToStrA(X509_ASN_ENCODING, subject, CERT_SIMPLE_NAME_STR, text, sizeof text);
    EXPECT_STREQ("localhost, Quickbind Test", text);
    CertFreeCertificateContext(cert);

    // A DER certificate starts with a sequence, tag 0x30. These bytes start with 0x01, so parsing
    // fails and no context is made that would need freeing.
    unsigned char junk[] = {1, 2, 3};
    EXPECT_EQ(nullptr, CertCreateCertificateContext(X509_ASN_ENCODING, junk, sizeof junk));
}

}  // namespace
