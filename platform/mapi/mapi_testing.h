// Test switches of the MAPI stand-in. All are cleared by
// platform::ResetForTests.
#pragma once

#include <string>

#include "platform/base/win32_types.h"

namespace platform {
namespace mapi {

// Makes the named call fail with result: it succeeds `skip` more times, then
// fails `times` times (negative: for ever). Names are "Interface::Method" as
// the system calls them, for example "IProfAdmin::CreateProfile",
// "IMsgServiceAdmin::ConfigureMsgService", "IMAPITable::QueryRows",
// "IMAPIProp::GetProps", "MAPIInitialize", "MAPILogonEx", "HrQueryAllRows".
void FailCall(const std::string& name, HRESULT result, int skip = 0, int times = -1);
// How often the named call was made since the last reset (failed or not).
int CallCount(const std::string& name);
// For the stand-in's own code: the injected failure of this call, or S_OK.
HRESULT InjectedFailure(const char* name);

// The Outlook whose MAPI this is: before 11, a provider section's
// OpenProfileSection refuses MAPI_FORCE_ACCESS. Default 11.
void SetMapiOutlookVersion(unsigned major);
unsigned MapiOutlookVersion();

// The extended error that ConfigureMsgService of a PST service reports for a
// path it cannot use (MAPI_E_EXTENDED_ERROR and this record).
struct ExtendedError {
    std::string text;
    std::string component;
};

}  // namespace mapi
}  // namespace platform
