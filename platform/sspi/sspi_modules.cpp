// The security package as Windows offers it to a program: the function table
// of InitSecurityInterfaceA, the list of installed packages, and the modules
// "schannel.dll", "security.dll" and "crypt32.dll" that the program loads by
// name. Also the package's test switches.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/sspi/sspi_impl.h"
#include "platform/base/win32_module.h"

namespace {

// One installed package; EnumerateSecurityPackagesA copies the texts, so callers never get
// pointers to these constants.
struct PackageRow {
    const char* name;
    const char* comment;
    ULONG capabilities;
    USHORT rpcid;
    ULONG maxToken;
};

// SChannel's maximum token holds a whole server flight of common size.
const PackageRow kPackages[] = {
    {"Negotiate", "Microsoft Package Negotiator", 0x00083BB3, 9, 48256},
    {"NTLM", "NTLM Security Package", 0x00082B37, 10, 2888},
    {UNISP_NAME_A, "Schannel Security Package", 0x000107B3, 14, 24576},
    {SCHANNEL_NAME_A, "Schannel Security Package", 0x000107B3, 14, 24576},
};

// The mutex guards both switches. A failure entry holds the status to return and the number of
// calls still to fail; maximumMessage 0 means the default of 16384.
struct Switches {
    std::mutex mu;
    std::map<std::string, std::pair<SECURITY_STATUS, int>> failures;
    ULONG maximumMessage = 0;
};

// Built on first use, so a call made while other static objects are being constructed finds it
// ready.
Switches& S() {
    static Switches s;
    return s;
}

// Filled by position, so the order must follow SecurityFunctionTableA. FreeCredentialsHandle and
// DeleteSecurityContext have the same pointer type, and swapping them would still compile.
SecurityFunctionTableA kTable = {
    SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION,
    sspi_package::EnumerateSecurityPackagesA,
    sspi_package::AcquireCredentialsHandleA,
    sspi_package::FreeCredentialsHandle,
    sspi_package::InitializeSecurityContextA,
    sspi_package::AcceptSecurityContext,
    sspi_package::DeleteSecurityContext,
    sspi_package::QueryContextAttributesA,
    sspi_package::FreeContextBuffer,
    sspi_package::EncryptMessage,
    sspi_package::DecryptMessage,
};

// Brings functions of different signatures to the one pointer type the module maps hold. Whoever
// looks one up must cast it back to its exact signature before calling.
template <typename F>
void* Entry(F* f) {
    return reinterpret_cast<void*>(f);
}

}  // namespace

namespace sspi_package {

// One block, freed with FreeContextBuffer: the rows, then their texts.
SECURITY_STATUS EnumerateSecurityPackagesA(ULONG* pcPackages, PSecPkgInfoA* ppPackageInfo) {
    if (!pcPackages || !ppPackageInfo)
        return SEC_E_INTERNAL_ERROR;
    const size_t count = sizeof kPackages / sizeof kPackages[0];
    // Each row adds its two texts and two terminators: "NTLM" with its comment needs 4 + 21 + 2 =
    // 27 bytes.
    size_t size = count * sizeof(SecPkgInfoA);
    for (const PackageRow& row : kPackages)
        size += strlen(row.name) + strlen(row.comment) + 2;
    SecPkgInfoA* info = static_cast<SecPkgInfoA*>(malloc(size));
    // Neither output has been written at this point.
    if (!info)
        return SEC_E_INSUFFICIENT_MEMORY;
    // The rows come first because they need alignment; the characters behind them do not.
    char* text = reinterpret_cast<char*>(info + count);
    for (size_t i = 0; i < count; ++i) {
        const PackageRow& row = kPackages[i];
        info[i].fCapabilities = row.capabilities;
        info[i].wVersion = 1;
        info[i].wRPCID = row.rpcid;
        info[i].cbMaxToken = row.maxToken;
        // strcpy returns its destination, so Name points into the block and needs no release of
        // its own.
        info[i].Name = strcpy(text, row.name);
        text += strlen(row.name) + 1;
        info[i].Comment = strcpy(text, row.comment);
        text += strlen(row.comment) + 1;
    }
    *pcPackages = static_cast<ULONG>(count);
    *ppPackageInfo = info;
    return SEC_E_OK;
}

}  // namespace sspi_package

// Every caller gets the same static table, which must not be freed.
PSecurityFunctionTableA InitSecurityInterfaceA() {
    return &kTable;
}

namespace sspi_impl {

// Uses up one planned failure of the named function. Without an entry status is left alone, so
// callers can go on with the value they had.
bool TakeFailure(const char* function, SECURITY_STATUS* status) {
    std::lock_guard<std::mutex> g(S().mu);
    auto it = S().failures.find(function);
    if (it == S().failures.end())
        return false;
    *status = it->second.first;
    // A count of 2 fails two calls and then removes the entry. A count of 0 or less is never
    // lowered, so the failure lasts until it is replaced or cleared.
    if (it->second.second > 0 && --it->second.second == 0)
        S().failures.erase(it);
    return true;
}

ULONG MaximumMessage() {
    std::lock_guard<std::mutex> g(S().mu);
    return S().maximumMessage ? S().maximumMessage : 16384;
}

void ClearSwitches() {
    std::lock_guard<std::mutex> g(S().mu);
    S().failures.clear();
    S().maximumMessage = 0;
}

}  // namespace sspi_impl

namespace platform {

// Can run repeatedly: each run registers the three modules again, while the reset hook is added
// once.
int RegisterSecurityModules() {
    static std::once_flag hooked;
    std::map<std::string, void*> security = {
        {SECURITY_ENTRYPOINT_ANSIA, Entry(&InitSecurityInterfaceA)}};
    RegisterBuiltinModule("schannel.dll", security);
    RegisterBuiltinModule("security.dll", security);
    RegisterBuiltinModule(
        "crypt32.dll",
        {{"CertCreateCertificateContext", Entry(&CertCreateCertificateContext)},
         {"CertFreeCertificateContext", Entry(&CertFreeCertificateContext)},
         {"CertNameToStrA", Entry(&CertNameToStrA)},
         {"CertGetCertificateChain", Entry(&CertGetCertificateChain)},
         {"CertFreeCertificateChain", Entry(&CertFreeCertificateChain)},
         {"CertVerifyCertificateChainPolicy", Entry(&CertVerifyCertificateChainPolicy)}});
    // The hook itself calls this function, so without call_once each reset would add one more
    // hook. It clears the switches first, then puts the modules back.
    std::call_once(hooked, [] {
        RegisterResetHook([] {
            sspi_impl::ClearSwitches();
            RegisterSecurityModules();
        });
    });
    return 1;
}

// The name must equal the text passed to TakeFailure, such as "DecryptMessage". A second call for
// the same name replaces status and count.
void SspiFailCall(const char* function, SECURITY_STATUS status, int count) {
    std::lock_guard<std::mutex> g(S().mu);
    S().failures[function] = {status, count};
}

// Takes effect on the next size query or EncryptMessage call, also for contexts already open; 0
// brings the default back.
void SspiSetMaximumMessage(ULONG size) {
    std::lock_guard<std::mutex> g(S().mu);
    S().maximumMessage = size;
}

}  // namespace platform
