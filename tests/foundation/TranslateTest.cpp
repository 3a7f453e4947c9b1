/*
 * Checks how texts get translated: LoadDllDependency fills the entry points in the language
 * namespace from four libraries, SetLanguageAndCountry picks the locale from Office's registry
 * setting, and Translate then looks texts up in the catalog. That order matters, since without the
 * loaded library the locale cannot be set and texts come back unchanged. The tests run the whole
 * path against a freshly built catalog, then break single pieces of it, and finally try the
 * language choice alone through GetLanguageAndCountry. Environment, registry, debug output and
 * entry points are shared state that the fixture prepares or clears.
 */
#include "foundation/Translate.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/DebugLog.h"
#include "foundation/LanguageEntryPoints.h"
#include "foundation/UTF.h"
#include "tests/support/LanguageFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// The 11.0 in the path corresponds to the version argument 11 that the tests pass.
const char kOffice11[] = "SOFTWARE\\Microsoft\\Office\\11.0\\Common\\LanguageResources";

class TranslateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A known default locale, and no LANGUAGE list to override gettext.
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANGUAGE");
        // LC_ALL and LC_MESSAGES take precedence over LANG, so LANG decides only once they are
        // gone. The Dutch default differs from the languages set in the registry, so a result that
        // fell back to it is recognizable.
        setenv("LANG", "nl_NL.UTF-8", 1);
        OpenDebugLog(nullptr, 2, nullptr);
        SetDebugLevel(0xFFFFFFFFu);
    }
    // The entry points are global, so libraries loaded by one test would otherwise still be in use
    // in the next.
    void TearDown() override {
        UnloadLanguageSupport();
        SetDebugLevel(0);
    }
};

TEST_F(TranslateTest, WithoutLibrariesTextsStandAsWritten) {
    const char* text = "Cancel";
    // Compares pointers, not characters: the very same string must come back, without a copy.
    EXPECT_EQ(Translate(text), text);
    EXPECT_EQ(Translate(nullptr), nullptr);
    EXPECT_FALSE(SetLanguageAndCountry(11, "/nowhere"));
    EXPECT_NE(platform::DebugOutput().find(
                  "SetLanguageAndCountry: Cannot set locale file because intl.dll is missing.\n"),
              std::string::npos);
}

// The real road: a German catalog made by msgfmt, a host locale made by
// localedef, Office's language in the registry.
class RealCatalogTest : public TranslateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RealCatalogTest, TranslatesThroughTheInstalledCatalog) {
    bool driveForm = GetParam();
    if (!qbtest::MakeHostLocale("de_DE")) {
        // A build server is expected to have the locale tools, so there a missing locale is a
        // failure; elsewhere the test is skipped.
        if (getenv("CI"))
            FAIL() << "localedef cannot build de_DE.UTF-8";
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (locales package missing)";
    }
    std::string host = qbtest::MakeInstallDir();
    ASSERT_FALSE(host.empty());
    // The same folder once by its host path and once as C:\Program Files\Arcwell,
    // which the platform keeps in the state folder.
    std::string dir = host;
    if (driveForm) {
        std::string drive = qbtest::StateDir() + "/drives/c/Program Files/Arcwell";
        // Only the parent is created, because the rename that follows brings the install folder
        // itself.
        std::filesystem::create_directories(drive);
        std::filesystem::rename(host, drive + "/install");
        // From here host and dir name one folder in two ways: the test's own file work uses host,
        // the code under test gets dir.
        host = drive + "/install";
        dir = "C:\\Program Files\\Arcwell\\install";
    }
    // The word is split after \x9f because a hex escape swallows all hex digits that follow, and
    // the e of "en" is one.
    ASSERT_TRUE(qbtest::MakeCatalog(host, "de",
                                    {{"Cancel", "Abbrechen"},
                                     {"PST file %s doesn't exists", "PST-Datei %s fehlt"},
                                     {"Close",
                                      "Schlie\xc3\x9f"
                                      "en"}}));
    // 1031 is German (Germany), which must lead to the locale de_DE and so to the "de" catalog.
    qbtest::SetRegistryDword(HKEY_CURRENT_USER, kOffice11, "UILanguage", 1031);

    ASSERT_TRUE(LoadDllDependency(dir));
    ASSERT_TRUE(SetLanguageAndCountry(11, dir.c_str()));
    EXPECT_STREQ(Translate("Cancel"), "Abbrechen");
    EXPECT_STREQ(Translate("PST file %s doesn't exists"), "PST-Datei %s fehlt");
    EXPECT_STREQ(Translate("Close"),
                 "Schlie\xc3\x9f"
                 "en");
    // A text without an entry comes back as written.
    EXPECT_STREQ(Translate("Not in the catalog"), "Not in the catalog");
    EXPECT_EQ(GetThreadLocale(), 1031u);
    // With a null name setlocale only reports the current locale. Five characters are compared,
    // which leaves out a codeset suffix.
    EXPECT_EQ(std::string(setlocale(LC_MESSAGES, nullptr)).substr(0, 5), "de_DE");
    EXPECT_NE(platform::DebugOutput().find("SetLanguageAndCountry: LangID 1031, Locale de_DE\n"),
              std::string::npos);

    UnloadLanguageSupport();
    const char* text = "Cancel";
    EXPECT_EQ(Translate(text), text);
    // The locales stay as set: they are not restored.
    EXPECT_EQ(GetThreadLocale(), 1031u);
}

INSTANTIATE_TEST_SUITE_P(InstallDirForms, RealCatalogTest, ::testing::Values(false, true));

TEST_F(TranslateTest, LoadedIconvServesTheConverter) {
    std::string dir = qbtest::MakeInstallDir();
    ASSERT_TRUE(LoadDllDependency(dir));
    ASSERT_NE(language::iconv_open, nullptr);
    std::string out;
    // convertEncoding goes through the loaded entry points: the single byte E9 becomes C3 A9.
    convertEncoding("UTF-8", "ISO-8859-1", "caf\xe9", &out);
    EXPECT_EQ(out, "caf\xc3\xa9");
    UnloadLanguageSupport();
    // The entry points must be null again after unloading, as a null one is how the converter
    // knows to leave its text alone.
    EXPECT_EQ(language::iconv_open, nullptr);
    EXPECT_EQ(language::iconv, nullptr);
    EXPECT_EQ(language::iconv_close, nullptr);
    EXPECT_EQ(language::libintl_bindtextdomain, nullptr);
}

class MissingLibraryTest : public TranslateTest,
                           public ::testing::WithParamInterface<const char*> {};

// The four libraries count as one set. Whichever is removed, loading fails with the same message
// naming all four, and no entry point stays usable, not even iconv's when only asprintf.dll is
// gone.
TEST_P(MissingLibraryTest, LeavesTextsUntranslated) {
    std::string dir = qbtest::MakeInstallDir();
    ASSERT_FALSE(dir.empty());
    std::filesystem::remove(dir + "/" + GetParam());
    // With a valid language in place, the missing library is the only reason left for
    // SetLanguageAndCountry to fail.
    qbtest::SetRegistryDword(HKEY_CURRENT_USER, kOffice11, "UILanguage", 1031);

    EXPECT_FALSE(LoadDllDependency(dir));
    EXPECT_NE(platform::DebugOutput().find(
                  "LoadDllDependency: One or more of the following DLL(s) is missing from " + dir +
                  ": asprintf.dll, charset.dll, iconv.dll, or intl.dll\n"),
              std::string::npos);
    const char* text = "Cancel";
    EXPECT_EQ(Translate(text), text);
    EXPECT_FALSE(SetLanguageAndCountry(11, dir.c_str()));
    EXPECT_NE(platform::DebugOutput().find("because intl.dll is missing"), std::string::npos);
    EXPECT_EQ(language::iconv_open, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, MissingLibraryTest,
                         ::testing::Values("iconv.dll", "intl.dll", "asprintf.dll", "charset.dll"));

TEST_F(TranslateTest, IntlWithoutGettextIsRefusedSilently) {
    std::string dir = qbtest::MakeInstallDir();
    // The copy is a library that exists and loads but does not export gettext, so the failure
    // comes from the symbol lookup and not from a missing file.
    std::filesystem::copy_file(dir + "/charset.dll", dir + "/intl.dll",
                               std::filesystem::copy_options::overwrite_existing);
    // Drops earlier output so that the comparison with an empty string covers the load alone.
    platform::ClearDebugOutput();
    EXPECT_FALSE(LoadDllDependency(dir));
    EXPECT_EQ(platform::DebugOutput(), "");
    // Failing on intl also gives up iconv, although that library is intact.
    EXPECT_EQ(language::libintl_gettext, nullptr);
    EXPECT_EQ(language::iconv_open, nullptr);
}

// Where the language comes from: the current user's Office setting, else the
// machine's, else the user's default locale (nl_NL here).
struct LanguageCase {
    // Becomes part of the test's name, where googletest allows no spaces or punctuation.
    const char* name;
    int userKey;     // -1 no key, -2 key without the value, else UILanguage
    int machineKey;  // the same for SKULanguage
    bool result;
    // Locale and langId are compared only when result is true, so failing cases leave them empty.
    const char* locale;
    unsigned langId;
    // A fragment expected in the debug output, or null when the log is not checked.
    const char* logged;
};

// Found by googletest through its name; without it a failing parameter would be printed as raw
// bytes.
void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class LanguageSourceTest : public TranslateTest,
                           public ::testing::WithParamInterface<LanguageCase> {};

// Builds one registry place: -1 leaves the key out, -2 creates it without a value, and 0 or more
// also writes the value.
void SetPlace(HKEY root, const char* value, int setting) {
    if (setting == -1)
        return;
    HKEY key = nullptr;
    RegCreateKeyExA(root, kOffice11, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegCloseKey(key);
    if (setting >= 0)
        qbtest::SetRegistryDword(root, kOffice11, value, static_cast<unsigned>(setting));
}

TEST_P(LanguageSourceTest, PicksTheOfficeLanguage) {
    const LanguageCase& c = GetParam();
    SetPlace(HKEY_CURRENT_USER, "UILanguage", c.userKey);
    SetPlace(HKEY_LOCAL_MACHINE, "SKULanguage", c.machineKey);
    std::string locale;
    unsigned short langId = 0;
    EXPECT_EQ(GetLanguageAndCountry(locale, &langId, 11), c.result);
    if (c.result) {
        EXPECT_EQ(locale, c.locale);
        EXPECT_EQ(langId, c.langId);
    }
    if (c.logged) {
        EXPECT_NE(platform::DebugOutput().find(c.logged), std::string::npos);
    }
}

// Zero means "not set" and passes on to the next place, as does a missing user value, but a
// missing user key ends the search with failure even though the machine has 1036. A nonzero user
// value settles it, so 3082 works without a machine key. The 2 closing the logged messages is the
// Windows error for something not found.
INSTANTIATE_TEST_SUITE_P(
    Places, LanguageSourceTest,
    ::testing::Values(
        LanguageCase{"UserSetting", 1031, 1036, true, "de_DE", 1031, nullptr},
        LanguageCase{"UserZeroFallsToMachine", 0, 1036, true, "fr_FR", 1036, nullptr},
        LanguageCase{"UserValueMissing", -2, 1036, true, "fr_FR", 1036,
                     "GetLanguageAndCountry: Failed to get \"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft"
                     "\\Office\\11.0\\Common\\LanguageResources\\UILanguage\" registry value. 2\n"},
        LanguageCase{
            "UserKeyMissing", -1, 1036, false, nullptr, 0,
            "GetLanguageAndCountry: Failed to open \"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft"
            "\\Office\\11.0\\Common\\LanguageResources\" 2\n"},
        LanguageCase{"MachineKeyMissing", 0, -1, false, nullptr, 0,
                     "Failed to open \"HKEY_LOCAL_MACHINE"},
        LanguageCase{"MachineValueMissing", 0, -2, false, nullptr, 0, "SKULanguage\" registry"},
        LanguageCase{"BothZeroKeepTheDefault", 0, 0, true, "nl_NL", 1043, nullptr},
        LanguageCase{"SpanishModernSort", 3082, -1, true, "es_ES", 3082, nullptr},
        LanguageCase{"UnknownLanguage", 0x7F7F, -1, false, nullptr, 0, nullptr}),
    [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// The version argument is built into the key path, so asking for 12 looks under 12.0 and fails,
// although 11.0 holds a usable language.
TEST_F(TranslateTest, OnlyTheInstalledVersionsKeyCounts) {
    qbtest::SetRegistryDword(HKEY_CURRENT_USER, kOffice11, "UILanguage", 1031);
    std::string locale;
    unsigned short langId = 0;
    EXPECT_FALSE(GetLanguageAndCountry(locale, &langId, 12));
    EXPECT_NE(platform::DebugOutput().find("\\Office\\12.0\\Common\\LanguageResources\""),
              std::string::npos);
}

}  // namespace
