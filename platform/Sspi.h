// The gateway through which the system's code reaches the security package
// (SSPI with SChannel) and crypt32's certificate functions.
//
// As on Windows, the code finds them at run time: InitSecurityInterfaceA in
// "schannel.dll" or "security.dll", the certificate functions in
// "crypt32.dll". Including this header makes those names loadable.
#pragma once

#include "platform/sspi/sspi_crypt32.h"
#include "platform/sspi/sspi_types.h"

namespace platform {

// Makes "schannel.dll", "security.dll" and "crypt32.dll" loadable by name
// with their entry points; repeated calls restore them. Returns 1.
int RegisterSecurityModules();

// Test switches, cleared by the reset between tests.
// The next calls of the named package function (for example
// "AcquireCredentialsHandleA", "EncryptMessage", "DecryptMessage",
// "QueryContextAttributesA") fail with status; count < 0 means every call.
void SspiFailCall(const char* function, SECURITY_STATUS status, int count = 1);
// The maximum message size the package reports (0: its own, 16384).
void SspiSetMaximumMessage(ULONG size);

}  // namespace platform

namespace {
// Runs the registration in every program that uses the security package,
// before its first LoadLibraryA.
[[maybe_unused]] const int kSecurityModulesRegistered = platform::RegisterSecurityModules();
}  // namespace
