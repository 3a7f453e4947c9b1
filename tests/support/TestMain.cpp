/*
 * Entry point and shared helpers of the test programs. A GoogleTest listener makes a new state
 * folder before each test, points QUICKBIND_HOME at it and resets the platform layer; StateDir and
 * TempDir then work from that folder through g_state, so they are useful only once a test has
 * started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Win32.h"
#include "tests/support/TestSupport.h"

namespace {
std::string g_state;
// Never set back between tests, so folder numbers keep rising through the run: tmp1 and tmp2 in
// one test, tmp3 in the next.
int g_temp = 0;

// GoogleTest calls OnTestStart before it builds the fixture and OnTestEnd after destroying it, so
// fixture constructors and destructors can use the folder too.
class StateFolderListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        char tmpl[] = "/tmp/qbtest-XXXXXX";
        const char* d = mkdtemp(tmpl);
        g_state = d ? d : "/tmp";
        setenv("QUICKBIND_HOME", g_state.c_str(), 1);
        unsetenv("QUICKBIND_DEBUG_OUTPUT");
        platform::ResetForTests();
    }
    void OnTestEnd(const testing::TestInfo& info) override {
        platform::ResetForTests();
        // A failed test keeps its folder for inspection; QB_KEEP_STATE keeps the others as well.
        if (!getenv("QB_KEEP_STATE") && info.result() && !info.result()->Failed()) {
            std::error_code ec;
            std::filesystem::remove_all(g_state, ec);
        }
    }
};
}  // namespace

namespace qbtest {

std::string StateDir() {
    return g_state;
}

std::string TempDir() {
    std::string d = g_state + "/tmp" + std::to_string(++g_temp);
    std::filesystem::create_directories(d);
    return d;
}

std::string SourceDir() {
    return QB_SOURCE_DIR;
}
std::string BinaryDir() {
    return QB_BINARY_DIR;
}

std::string FixturesDir() {
    std::string d = SourceDir() + "/../shared/fixtures";
    struct stat st;
    if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return d;
    return "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

}  // namespace qbtest

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The listener list takes ownership and deletes the listener.
    testing::UnitTest::GetInstance()->listeners().Append(new StateFolderListener);
    return RUN_ALL_TESTS();
}
