/*
 * Checks at which log thresholds a failed assertion is ignored, logged, or logged and also put to
 * the user in a message box.
 */
#include <gtest/gtest.h>

#include "foundation/DebugLog.h"
#include "foundation/Windows.h"
#include "tests/support/DialogScript.h"

namespace {

// The log threshold decides: below 100 nothing, at 100 a log line, above it
// also the prompt (answered No here, so no break).
TEST(AssertPrompt, ThresholdDecidesLogLineAndPrompt) {
    // Flags 2 send the log to the debugger output, which the test reads back.
    OpenDebugLog(nullptr, 2, "");
    platform::ClearDebugOutput();

    SetDebugLevel(99);
    AssertFailed("a.cpp", 3);
    EXPECT_EQ(platform::DebugOutput(), "");

    SetDebugLevel(100);
    AssertFailed("a.cpp", 3);
    EXPECT_EQ(platform::DebugOutput(), "Assertion failed in File: a.cpp, Line: 3\n");

    platform::ClearDebugOutput();
    SetDebugLevel(0xFFFFFFFFu);
    {
        qbtest::DialogScript script;
        script.ExpectMessageBox(
            IDNO, "Assertion failed in File: a.cpp, Line: 3 - Break into the debugger?", "WARNING");
        script.ExpectMessageBox(
            IDNO, "broken\r\nAssertion in File: b.cpp, Line: 9\r\nBreak into the debugger?",
            "WARNING");
        AssertFailed("a.cpp", 3);
        AssertFailedText("broken", "b.cpp", 9);
    }
    // The question about breaking belongs to the prompt alone; the logged text stops before it and
    // ends with a newline.
    EXPECT_EQ(
        platform::DebugOutput(),
        "Assertion failed in File: a.cpp, Line: 3\nbroken\r\nAssertion in File: b.cpp, Line: 9\n");
    // The threshold outlasts the test, so it is put back to 0.
    SetDebugLevel(0);
}

}  // namespace
