// Shared by every test program: a fresh state folder per test case, and the
// places of the source tree and the shared fixtures.
#pragma once

#include <string>

namespace qbtest {

// The state folder of the running test case (also in $QUICKBIND_HOME).
std::string StateDir();
// A fresh folder inside the state folder, for files a test writes.
std::string TempDir();
std::string SourceDir();
std::string BinaryDir();
// ../shared/fixtures beside the checkout; empty when absent.
std::string FixturesDir();
// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

}  // namespace qbtest

// Skips the test when the shared fixtures are absent, and fails instead when
// CI is set, so CI never skips them silently.
#define QB_REQUIRE_FIXTURES()                                                 \
    do {                                                                      \
        if (qbtest::FixturesDir().empty()) {                                  \
            if (getenv("CI"))                                                 \
                FAIL() << "shared fixtures missing under CI";                 \
            GTEST_SKIP() << "shared fixtures (../shared/fixtures) not found"; \
        }                                                                     \
    } while (0)
