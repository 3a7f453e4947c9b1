// The profiles of the stand-in and where they are kept: a profile is a list
// of message services, each with its own profile section and providers with
// theirs. The whole state is read from the state folder for every call and
// written back whole (temporary file, rename) under a lock that other
// processes respect too, so nothing is cached between calls.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi_propbag.h"

namespace platform {
namespace mapi {

struct ProviderState {
    MAPIUID uid;
    ULONG resourceType;
    std::shared_ptr<PropData> section;
};

struct ServiceState {
    MAPIUID uid;
    std::string name;  // the catalogue name, "MSPST MS"...
    std::shared_ptr<PropData> section;
    std::vector<ProviderState> providers;
};

struct ProfileState {
    MAPIUID uid;  // sessions keep this, so a profile deleted while in use is not another's
    std::string name;
    bool isDefault = false;
    bool pendingDelete = false;  // deleted while a session uses it; hidden
    bool hasDefaultStore = false;
    MAPIUID defaultStore{};  // the provider whose store is the default
    std::vector<ServiceState> services;
};

struct MapiState {
    std::vector<ProfileState> profiles;

    // A visible profile by name (ASCII case folded), or by uid.
    ProfileState* FindProfile(const char* name);
    ProfileState* FindProfile(const MAPIUID& uid);
    ServiceState* FindService(ProfileState& profile, const MAPIUID& uid);
    // The service and provider whose uid this is (provider null for a service).
    bool FindSection(ProfileState& profile, const MAPIUID& uid, ServiceState** service,
                     ProviderState** provider);
};

// Runs f on the state: loaded from the state folder, and saved after f when
// write and f succeeded. MAPI_E_CORRUPT_DATA when the stored state cannot be
// read (it is then never overwritten), MAPI_E_DISK_ERROR when it cannot be
// saved.
HRESULT WithState(bool write, const std::function<HRESULT(MapiState&)>& f);

// Process-wide bookkeeping of logged-on sessions per profile uid.
void SessionOpened(const MAPIUID& profile);
// Whether that was the last session of the profile.
bool SessionClosed(const MAPIUID& profile);
bool ProfileInUse(const MAPIUID& profile);

// Whether MAPIInitialize is in force.
bool MapiInitialized();

MAPIUID NewUid();
bool SameUid(const MAPIUID& a, const MAPIUID& b);
bool UidFromBinary(const SBinary& bin, MAPIUID* uid);

// Creates a service of the catalogue in profile: MAPI_E_NOT_FOUND for a name
// not in it.
HRESULT AddCatalogueService(ProfileState& profile, const char* serviceName, const char* displayName,
                            MAPIUID* uid);
// Checks and applies the values ConfigureMsgService gives a service;
// MAPI_E_EXTENDED_ERROR with *error filled when the service refuses them.
HRESULT ConfigureService(ServiceState& service, ULONG count, const SPropValue* values,
                         std::string* errorText, std::string* component);

// The store entry id a store provider's section holds (empty when none).
std::string StoreEntryId(const ProviderState& provider);
// The store provider (and its service) whose entry id this is.
bool FindStoreProvider(ProfileState& profile, const SBinary& entryId, ServiceState** service,
                       ProviderState** provider);

// Open a profile section of a service or provider of the profile with MAPI's
// access rules (MAPI_FORCE_ACCESS, and MAPIs before Outlook 11).
HRESULT OpenSection(const MAPIUID& profile, const MAPIUID& uid, LPCIID iid, ULONG flags,
                    bool onlyOfService, const MAPIUID* service, LPPROFSECT* out);

// Table rows of the state.
HRESULT ServiceTable(const ProfileState& profile, LPMAPITABLE* out);
HRESULT ProviderTable(const ProfileState& profile, const MAPIUID* service, LPMAPITABLE* out);
HRESULT StoresTable(const ProfileState& profile, LPMAPITABLE* out);

}  // namespace mapi
}  // namespace platform
