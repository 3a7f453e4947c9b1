#include "foundation/DebugLog.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

struct LevelCase {
    unsigned threshold;
    unsigned level;
    bool written;
};

TEST(DebugLog, ThresholdDecidesWhatIsWritten) {
    const LevelCase cases[] = {
        {0, 1, false}, {0xFFFFFFFFu, 1000, true}, {500, 900, false}, {500, 100, true},
        {500, 500, true},
    };
    OpenDebugLog(nullptr, 2, "");
    for (const auto& c : cases) {
        platform::ClearDebugOutput();
        SetDebugLevel(c.threshold);
        DebugLog(c.level, "line\n");
        EXPECT_EQ(platform::DebugOutput() == "line\n", c.written)
            << c.threshold << " " << c.level;
    }
    SetDebugLevel(0);
}

TEST(DebugLog, FileGetsBannerAndLinesWithCrLf) {
    std::string path = qbtest::TempDir() + "/log.txt";
    ASSERT_EQ(OpenDebugLog(nullptr, 1, path.c_str()), 0);
    SetDebugLevel(0xFFFFFFFFu);
    DebugLog(1, "[%s:%d] %s\n", "f.cpp", 7, "50% done");
    // A second open while a file is open keeps the first file.
    std::string other = qbtest::TempDir() + "/other.txt";
    EXPECT_EQ(OpenDebugLog(nullptr, 2, other.c_str()), 0);
    DebugLog(1, "more\n");
    CloseDebugLog();
    SetDebugLevel(0);
    std::string text = qbtest::ReadFile(path);
    EXPECT_EQ(text.rfind("\r\n********** START **********\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\n\r\n[f.cpp:7] 50% done\r\nmore\r\n"), std::string::npos) << text;
    EXPECT_EQ(qbtest::ReadFile(other), "");
    EXPECT_EQ(platform::DebugOutput(), "");
}

}  // namespace
