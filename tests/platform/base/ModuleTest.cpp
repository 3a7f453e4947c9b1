/*
 * Checks loading, lookup and release of modules, both library files and ones registered inside the
 * program. A library file is reached by host path or by drive path, a registered module by its
 * bare name. Each successful load is matched by a FreeLibrary, and after the last one the handle
 * is no longer valid.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Win32.h"
#include "tests/support/LanguageFixture.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Intl() {
    return qbtest::LanguageLibraryDir() + "/intl.dll";
}

int Answer() {
    return 42;
}

TEST(ModuleTest, LoadsLooksUpAndFrees) {
    HMODULE m = LoadLibraryA(Intl().c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_NE(GetProcAddress(m, "libintl_gettext"), nullptr);
    // gettext itself lives in the C library intl.dll depends on, which is not
    // one of intl.dll's own exports.
    EXPECT_EQ(GetProcAddress(m, "gettext"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(m, "no_such_entry"), nullptr);

    char name[MAX_PATH];
    DWORD n = GetModuleFileNameA(m, name, sizeof name);
    // The string is built from the returned length, so a wrong count fails here too.
    EXPECT_EQ(std::string(name, n), Intl());

    // A second load is the same module and needs its own FreeLibrary.
    HMODULE again = LoadLibraryA(Intl().c_str());
    EXPECT_EQ(again, m);
    EXPECT_TRUE(FreeLibrary(again));
    // After one release the first load still keeps the module usable; the next release ends it.
    EXPECT_NE(GetProcAddress(m, "libintl_gettext"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddress(m, "libintl_gettext"), nullptr);
}

TEST(ModuleTest, LoadedSymbolsStayOutOfTheGlobalScope) {
    HMODULE m = LoadLibraryA(Intl().c_str());
    ASSERT_NE(m, nullptr);
    // RTLD_DEFAULT searches the global scope, so null means that the module's names cannot stand
    // in for those of another library.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "libintl_bindtextdomain"), nullptr);
    FreeLibrary(m);
}

TEST(ModuleTest, WindowsPathsWithDrivesAndBackslashes) {
    // Drive C is the folder drives/c under the state folder, so the copy made here is what the
    // Windows path below finds.
    std::string folder = qbtest::StateDir() + "/drives/c/Program Files/Arcwell";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Intl(), folder + "/intl.dll");
    HMODULE m = LoadLibraryA("C:\\Program Files\\Arcwell\\intl.dll");
    ASSERT_NE(m, nullptr);
    char name[MAX_PATH];
    GetModuleFileNameA(m, name, sizeof name);
    EXPECT_STREQ(name, "C:\\Program Files\\Arcwell\\intl.dll");
    FreeLibrary(m);
}

TEST(ModuleTest, FailuresCarryTheWindowsError) {
    struct Case {
        std::string path;
        DWORD error;
    };
    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/text.dll", "not a library");
    const Case cases[] = {
        {dir + "/missing.dll", ERROR_MOD_NOT_FOUND},
        {dir + "/text.dll", ERROR_BAD_EXE_FORMAT},
        // A bare name never reaches the host's library search path.
        {"libc.so.6", ERROR_MOD_NOT_FOUND},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Clearing the error first keeps a code left by the previous case from passing as this
        // one's.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(ModuleTest, BuiltinModulesByBareName) {
    platform::RegisterBuiltinModule("Answer.dll", {{"Answer", reinterpret_cast<void*>(&Answer)}});
    // Registered as Answer.dll, loaded as ANSWER.DLL and removed as answer.dll: the case of a
    // module name does not matter.
    HMODULE m = LoadLibraryA("ANSWER.DLL");
    ASSERT_NE(m, nullptr);
    // The lookup gives a general pointer, which must be cast back to Answer's real type before the
    // call.
    auto proc =
        reinterpret_cast<int (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(m, "Answer")));
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc(), 42);
    EXPECT_EQ(GetProcAddress(m, "Question"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(FreeLibrary(m));

    platform::UnregisterBuiltinModule("answer.dll");
    EXPECT_EQ(LoadLibraryA("Answer.dll"), nullptr);
}

}  // namespace
