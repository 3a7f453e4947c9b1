// Start-up of the TLS module: the security package and crypt32, found at run
// time, and the TLS driver handed to the mail layer.
#include <cstring>

#include "mail/net/ssl_private.h"
#include "platform/Win32.h"

namespace sslstate {

PSecurityFunctionTableA sft = nullptr;
ULONG maxToken = 0;
decltype(&CertGetCertificateChain) getChain = nullptr;
decltype(&CertVerifyCertificateChainPolicy) verifyPolicy = nullptr;
decltype(&CertFreeCertificateChain) freeChain = nullptr;
decltype(&CertNameToStrA) nameToStr = nullptr;
decltype(&CertFreeCertificateContext) freeCert = nullptr;

bool certificateFunctions() {
    return getChain && verifyPolicy && freeChain && nameToStr && freeCert;
}

}  // namespace sslstate

using namespace sslstate;

namespace {

template <typename F>
bool Lookup(HMODULE module, const char* name, F* fn) {
    *fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *fn != nullptr;
}

void* startHook(void* tstream, char* host, unsigned long flags) {
    return ssl_start(static_cast<TCPSTREAM*>(tstream), host, flags);
}

}  // namespace

void ssl_onceonlyinit() {
    static bool done = false;
    if (done)
        return;
    done = true;
    HMODULE security = LoadLibraryA("schannel.dll");
    if (!security)
        security = LoadLibraryA("security.dll");
    INIT_SECURITY_INTERFACE_A init = nullptr;
    if (!security || !Lookup(security, SECURITY_ENTRYPOINT_ANSIA, &init) || !(sft = init()))
        return;
    ULONG n = 0;
    PSecPkgInfoA packages = nullptr;
    bool found = false;
    if (sft->EnumerateSecurityPackagesA(&n, &packages) == SEC_E_OK && packages) {
        for (ULONG i = 0; i < n && !found; ++i)
            if (packages[i].Name && !strcmp(packages[i].Name, UNISP_NAME_A)) {
                found = true;
                maxToken = packages[i].cbMaxToken;
            }
        sft->FreeContextBuffer(packages);
    }
    if (!found) {
        sft = nullptr;
        return;
    }
    mail_parameters(nullptr, SET_SSLDRIVER, &ssldriver);
    mail_parameters(nullptr, SET_SSLSTART, reinterpret_cast<void*>(startHook));
    // Each only when the one before was found; certificates are checked only
    // when all are present (and a start that cannot check them fails).
    HMODULE crypt32 = LoadLibraryA("crypt32.dll");
    if (crypt32 && Lookup(crypt32, "CertGetCertificateChain", &getChain) &&
        Lookup(crypt32, "CertVerifyCertificateChainPolicy", &verifyPolicy) &&
        Lookup(crypt32, "CertFreeCertificateChain", &freeChain) &&
        Lookup(crypt32, "CertNameToStrA", &nameToStr))
        Lookup(crypt32, "CertFreeCertificateContext", &freeCert);
}
