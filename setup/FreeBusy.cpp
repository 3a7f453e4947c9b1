#include "setup/FreeBusy.h"

#include <cstring>
#include <new>
#include <string>

#include "foundation/DebugLog.h"
#include "foundation/DebugMapi.h"
#include "foundation/UTF.h"
#include "platform/Win32.h"
#include "setup/LibraryState.h"
#include "setup/QuickbindConfig.h"

namespace {

const char kSitesKey[] = "Software\\Microsoft\\WebPost\\Sites";
const char kFreeBusySite[] = "Microsoft Outlook Free/Busy Web Server";
const char kProvider[] = "{02B5E1D1-8B7C-11D0-AD45-00AA00A219AA}";

struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key)
            RegCloseKey(key);
    }
};

WString Wide(const std::string& ascii) {
    WString out;
    MultiByteToUnicode(ascii, 0, out);
    return out;
}

// REG_SZ as Outlook reads these: the text without its terminating NUL.
LONG SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size()));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
    BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                    static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return RegSetValueExA(key, name, 0, REG_DWORD, data, sizeof data);
}

const char* Name(LONG error) {
    return GetHResultName(static_cast<HRESULT>(error));
}

// The parts of ReadURL a publishing site needs: the folder the free/busy
// files live in (the URL up to its last '/'), the host and the path of that
// folder on the host ("" when the files sit at the top).
struct SiteUrl {
    std::string destUrl;
    std::string serverName;
    std::string subfolder;
};

bool SplitUrl(const std::string& url, SiteUrl& site) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Invalid URL, could not find \"://\" in %s\n", QB_FILE,
                 __LINE__, url.c_str());
        return false;
    }
    size_t host = scheme + 3;
    size_t first = url.find('/', host);
    if (first == std::string::npos) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Invalid URL, could not find \"/\" in %s\n", QB_FILE,
                 __LINE__, url.c_str());
        return false;
    }
    size_t last = url.rfind('/');
    site.destUrl = url.substr(0, last);
    site.serverName = url.substr(host, first - host);
    site.subfolder = last > first ? url.substr(first + 1, last - first - 1) : std::string();
    return true;
}

LONG WriteOutlook8(const QuickbindConfig& config, KeyCloser& options) {
    const char keyName[] = "Software\\Microsoft\\Office\\8.0\\Outlook\\Options\\Calendar\\InetFB";
    LONG rc =
        RegOpenKeyExW(HKEY_CURRENT_USER, Wide(keyName).c_str(), 0, KEY_ALL_ACCESS, &options.key);
    if (rc != ERROR_SUCCESS) {
        options.key = nullptr;
        DebugLog(1, "[%s:%d]: RegOpenKeyEx failed for \"%s\". 0x%08x - %s\n", QB_FILE, __LINE__,
                 keyName, static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    BYTE publish = config.WriteURL.empty() ? 1 : 0;
    rc = RegSetValueExA(options.key, "Publish", 0, REG_BINARY, &publish, 1);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Failed to set Publish. 0x%08x - %s\n", QB_FILE,
                 __LINE__, static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    rc = SetText(options.key, "Write URL", config.WriteURL);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Failed to set \"%s\" for WriteURL. 0x%08x - %s\n",
                 QB_FILE, __LINE__, config.WriteURL.c_str(), static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    rc = SetText(options.key, "Read URL", config.ReadURL);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Failed to set \"%s\" for ReadURL. 0x%08x - %s\n",
                 QB_FILE, __LINE__, config.ReadURL.c_str(), static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    return ERROR_SUCCESS;
}

LONG WriteOutlook9To11(const QuickbindConfig& config, unsigned major, KeyCloser& options) {
    std::string keyName = "Software\\Microsoft\\Office\\" + std::to_string(major) +
                          ".0\\Outlook\\Options\\Calendar\\Internet Free/Busy";
    LONG rc =
        RegCreateKeyExW(HKEY_CURRENT_USER, Wide(keyName).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &options.key, nullptr);
    if (rc != ERROR_SUCCESS) {
        options.key = nullptr;
        DebugLog(1, "[%s:%d]: Failed to open registry key %s. 0x%08x - %s\n", QB_FILE, __LINE__,
                 keyName.c_str(), static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    rc = SetDword(options.key, "Have Published to Internet", 0);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1,
                 "[%s:%d]: SetupFreeBusy: Failed to set Have Published to Internet. 0x%08x - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    rc = SetDword(options.key, "Publish to Internet", config.WriteURL.empty() ? 0 : 1);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Failed to set Publish to Internet. 0x%08x - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    rc = SetText(options.key, "Write URL", config.WriteURL);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Failed to set WriteURL. 0x%08x - %s\n", QB_FILE,
                 __LINE__, static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    rc = SetText(options.key, "Read URL", config.ReadURL);
    if (rc != ERROR_SUCCESS) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: Failed to set ReadURL. 0x%08x - %s\n", QB_FILE,
                 __LINE__, static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    return ERROR_SUCCESS;
}

// One site below Sites. Only the last write's result is looked at: a value
// that did not get in is of no use without the others.
LONG WriteSite(HKEY sites, const std::string& name, const SiteUrl& url, bool& created) {
    KeyCloser site;
    created = false;
    LONG rc = RegCreateKeyExA(sites, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &site.key, nullptr);
    if (rc != ERROR_SUCCESS) {
        site.key = nullptr;
        DebugLog(1,
                 "[%s:%d]: SetupFreeBusy: RegCreateKeyEx failed for "
                 "\"KEY_CURRENT_USER\\Software\\Microsoft\\WebPost\\Sites\\%s\" 0x%08x - %s\n",
                 QB_FILE, __LINE__, name.c_str(), static_cast<unsigned>(rc), Name(rc));
        return rc;
    }
    created = true;
    SetText(site.key, "DestURL", url.destUrl);
    SetDword(site.key, "Flags", 0);
    SetText(site.key, "Provider", kProvider);
    SetText(site.key, "ServerName", url.serverName);
    SetText(site.key, "Subfolder", url.subfolder);
    SetText(site.key, "ConnectRetries", "5");
    SetText(site.key, "ConnectTimeout", "60000");
    SetText(site.key, "SendTimeout", "60000");
    return SetText(site.key, "ReceiveTimeout", "60000");
}

int Setup(const QuickbindConfig& config) {
    // A configuration that asks for nothing is done, whatever Outlook is there.
    if (config.ReadURL.empty() && config.WriteURL.empty()) {
        DebugLog(1, "[%s:%d]: No FreeBusy section, will not setup FreeBusy.\n", QB_FILE, __LINE__);
        return 0;
    }
    unsigned major = OutlookMajorVersion();
    unsigned build = OutlookBuild();
    bool outlook8 = major == 8 && build >= 5;
    if (!outlook8 && (major < 9 || major > 11)) {
        DebugLog(1, "[%s:%d]: Does not support Outlook version %d.%d\n", QB_FILE, __LINE__,
                 static_cast<int>(major), static_cast<int>(build));
        return 1;
    }
    if (config.ReadURL.empty()) {
        DebugLog(1, "[%s:%d]: Failed to get ReadURL from the INI file.", QB_FILE, __LINE__);
        return 1;
    }
    if (config.WriteURL.empty())
        DebugLog(1, "[%s:%d]: WARNING - Failed to get WriteURL from the INI file.", QB_FILE,
                 __LINE__);

    KeyCloser options;
    LONG rc = outlook8 ? WriteOutlook8(config, options) : WriteOutlook9To11(config, major, options);
    if (rc != ERROR_SUCCESS)
        return static_cast<int>(rc);

    SiteUrl url;
    if (!SplitUrl(config.ReadURL, url))
        return 1;
    std::string names[2] = {kFreeBusySite};
    if (outlook8)
        names[1] = "Microsoft " + url.destUrl;

    KeyCloser sites;
    rc = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(kSitesKey).c_str(), 0, nullptr,
                         REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &sites.key, nullptr);
    if (rc != ERROR_SUCCESS) {
        sites.key = nullptr;
        DebugLog(1,
                 "[%s:%d]: SetupFreeBusy: RegCreateKeyEx failed for "
                 "\"KEY_CURRENT_USER\\Software\\Microsoft\\WebPost\\Sites\" 0x%08x - %s\n",
                 QB_FILE, __LINE__, static_cast<unsigned>(rc), Name(rc));
        return static_cast<int>(rc);
    }
    for (const std::string& name : names) {
        if (name.empty())
            continue;
        bool created = false;
        rc = WriteSite(sites.key, name, url, created);
        if (!created)
            break;
    }
    return static_cast<int>(rc);
}

}  // namespace

int SetupFreeBusy(QuickbindConfig* config) {
    if (!config)
        return 1;
    try {
        return Setup(*config);
    } catch (const std::bad_alloc&) {
        DebugLog(1, "[%s:%d]: SetupFreeBusy: malloc failed trying to allocate %s\n", QB_FILE,
                 __LINE__, config->ReadURL.c_str());
        return 1;
    }
}
