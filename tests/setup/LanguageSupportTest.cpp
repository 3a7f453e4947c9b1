#include <gtest/gtest.h>

#include "foundation/DebugLog.h"
#include "foundation/Translate.h"
#include "platform/Win32.h"
#include "setup/LanguageSupport.h"

namespace {

void SetDefaultMailClient(const WString* value, DWORD type = REG_SZ) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Clients\\Mail", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value)
        RegSetValueExW(key, u"", 0, type, reinterpret_cast<const BYTE*>(value->c_str()),
                       static_cast<DWORD>((value->size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

TEST(LanguageSupport, OutlookIsTheDefaultMailClientOnlyByItsExactName) {
    EXPECT_FALSE(IsMicrosoftOutlookDefaultEmailClient());  // no key
    SetDefaultMailClient(nullptr);
    EXPECT_FALSE(IsMicrosoftOutlookDefaultEmailClient());  // no default value
    const struct {
        const char16_t* name;
        DWORD type;
        bool outlook;
    } cases[] = {
        {u"Microsoft Outlook", REG_SZ, true},         {u"Outlook Express", REG_SZ, false},
        {u"microsoft outlook", REG_SZ, false},        {u"MICROSOFT OUTLOOK", REG_SZ, false},
        {u"Microsoft Outlook", REG_EXPAND_SZ, false},
    };
    for (const auto& c : cases) {
        WString v = c.name;
        SetDefaultMailClient(&v, c.type);
        EXPECT_EQ(IsMicrosoftOutlookDefaultEmailClient(), c.outlook);
    }
}

TEST(LanguageSupport, WithoutTheInstallationTextsStayEnglish) {
    LoadLanguageSupport();
    EXPECT_STREQ(Translate("Cancel"), "Cancel");
    UnloadLanguageSupport();
}

TEST(LanguageSupport, FolderNamesLoseTheCharactersTheServerRefuses) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/b(c)*?<x>|\\y", "a_b_c____x___y"},
        {"say \"hi\" [now]", "say _hi_ _now_"},
        {"Inbox", "Inbox"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string name = c.in;
        SanitizeFolderName(name);
        EXPECT_EQ(name, c.out);
    }
}

}  // namespace
