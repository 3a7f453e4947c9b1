// What the set-up tests read back of the MAPI stand-in's profiles: services,
// their sections, the default profile and the default store.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/Mapi.h"

namespace qbtest {

// One message service of a profile as the profile keeps it, with the values
// of its own section and of its one provider's section.
struct ServiceView {
    std::string serviceName;
    std::string displayName;
    std::string uid;                        // PR_SERVICE_UID bytes
    std::map<ULONG, std::string> section;   // tag -> value as text (see ValueText)
    std::map<ULONG, std::string> provider;  // the provider's section, likewise
};
// The value as text: strings as they are (wide ones as UTF-8), integers and
// booleans in decimal, binaries as lower-case hex.
std::string ValueText(const SPropValue& value);
// Every service of the profile, in table order (empty when it does not exist).
std::vector<ServiceView> ProfileServices(const std::string& profile);
std::vector<std::string> ProfileNames();
std::string DefaultProfileName();
// The display name of the profile's default store ("" when none).
std::string DefaultStoreName(const std::string& profile);

}  // namespace qbtest
