/*
 * Checks three separate services of the setup library: recognising Outlook as the default mail
 * client, loading and unloading translated texts, and replacing characters in folder names. The
 * first two take their input from the registry, so the tests write the keys before they call. The
 * translation test also fixes the process environment, because the outcome must depend on Office's
 * language and not on the host's.
 */
#include <gtest/gtest.h>

#include "foundation/DebugLog.h"
#include "foundation/Translate.h"
#include "platform/Win32.h"
#include "setup/LanguageSupport.h"
#include "tests/support/LanguageFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// A null value creates the key but leaves its default value unset. The size is in bytes and
// includes the terminator: "Microsoft Outlook" is 17 characters, so 36 bytes.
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

TEST(LanguageSupport, TheInstallationsCatalogTranslatesUntilUnloaded) {
    // These variables take precedence over LANG in gettext, so they are removed. LANG is then set
    // to Dutch, which means a German text can only come from the UILanguage value written below.
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    setenv("LANG", "nl_NL.UTF-8", 1);
    // A CI run must be able to build the locale, so there it is a failure; elsewhere the test is
    // skipped.
    if (!qbtest::MakeHostLocale("de_DE")) {
        if (getenv("CI"))
            FAIL() << "localedef cannot build de_DE.UTF-8";
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (locales package missing)";
    }
    std::string dir = qbtest::MakeInstallDir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(qbtest::MakeCatalog(dir, "de", {{"Cancel", "Abbrechen"}}));
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Telvane, Inc\\Arcwell Connector", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    WString wide(dir.begin(), dir.end());
    RegSetValueExW(key, u"InstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    // Office's language, for the Outlook this process found (none here: 0).
    qbtest::SetRegistryDword(HKEY_CURRENT_USER,
                             "SOFTWARE\\Microsoft\\Office\\0.0\\Common\\LanguageResources",
                             "UILanguage", 1031);
    // Called only after InstallDir and UILanguage are in the registry, since both are needed to
    // find the German catalog.
    LoadLanguageSupport();
    EXPECT_STREQ(Translate("Cancel"), "Abbrechen");
    UnloadLanguageSupport();
    EXPECT_STREQ(Translate("Cancel"), "Cancel");
}

TEST(LanguageSupport, WithoutTheInstallationTextsStayEnglish) {
    LoadLanguageSupport();
    EXPECT_STREQ(Translate("Cancel"), "Cancel");
    UnloadLanguageSupport();
}

TEST(LanguageSupport, FolderNamesLoseTheCharactersTheServerRefuses) {
    // One underscore replaces each refused character, so the length stays the same: the four
    // characters )*?< between c and x become four underscores.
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
