// GetXMLParam and the small exports; no exception leaves any of them.
#include <cstring>
#include <memory>
#include <new>

#include "foundation/DebugLog.h"
#include "setup/Quickbind.h"
#include "setup/QuickbindConfig.h"

namespace {

char g_textDomain[1] = "";
char g_boundDomain[1] = "";

const char* Text(const char* s) {
    return s ? s : "";
}

int ReadXMLParam(const char* configPath, const char* name, char* out) {
    std::unique_ptr<QuickbindConfig> config;
    try {
        config.reset(new QuickbindConfig(Text(configPath)));
    } catch (const std::bad_alloc&) {
    }
    if (!config) {
        DebugLog(1, "GetXMLParam: Failed to load the QuickbindConfig class (%s, %s)\n",
                 Text(configPath), Text(name));
        return 1;
    }
    if (!config->Load()) {
        DebugLog(1, "GetXMLParam: Failed to load the XML file (%s, %s)\n", Text(configPath),
                 Text(name));
        return 1;
    }
    config->AfterLoad();
    std::string value;
    if (!config->GetParam(Text(name), value)) {
        DebugLog(1, "GetXMLParam: Failed to get the var - could be a blank entry (%s, %s)\n",
                 Text(configPath), Text(name));
        return 1;
    }
    memcpy(out, value.c_str(), value.size() + 1);
    return 0;
}

}  // namespace

int GetXMLParam(const char* configPath, const char* name, char* out) {
    if (!out)
        return 1;
    out[0] = '\0';
    try {
        return ReadXMLParam(configPath, name, out);
    } catch (...) {
        // Out of memory past the configuration's construction.
    }
    out[0] = '\0';
    return 1;
}

int DisplayBetaMessage() {
    return 1;
}

char* libintl_textdomain(const char*) {
    return g_textDomain;
}

char* libintl_bindtextdomain(const char*, const char*) {
    return g_boundDomain;
}

char* libintl_gettext(const char* text) {
    return const_cast<char*>(text);
}
