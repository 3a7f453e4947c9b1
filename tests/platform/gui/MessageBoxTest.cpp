/*
 * Checks which buttons a message box style gives and how the installed dialog agent answers a box.
 * MessageBoxA and MessageBoxW hand the request to the agent set with SetDialogAgent and return the
 * button id it chooses, or 0 when the style is invalid or the script does not fit. That agent is
 * shared by the whole process, so the tests that install one themselves take it out again before
 * it goes out of scope. The terminal tests go round it: AskOnTerminal calls a TerminalDialogAgent
 * directly, with streams in place of a keyboard and screen.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Win32.h"
#include "tests/support/DialogScript.h"

namespace {

using platform::MessageBoxButtons;
using platform::MessageBoxCloseButton;
using platform::MessageBoxDefaultButton;

TEST(MessageBox, ButtonsDefaultsAndClosing) {
    // MB_CANCELTRYCONTINUE | MB_DEFBUTTON4 asks for a fourth default among three buttons, so the
    // default wraps to the first, IDCANCEL. Style 7 lies just past the last defined button set and
    // must give no buttons and two zeros.
    const struct {
        UINT type;
        std::vector<int> buttons;
        int def;
        // The answer when the box is closed without a choice: Cancel if there is one, IDOK for a
        // lone OK, and 0 where closing is not possible, as with Yes/No.
        int close;
    } cases[] = {
        {MB_OK, {IDOK}, IDOK, IDOK},
        {MB_OK | MB_DEFBUTTON2, {IDOK}, IDOK, IDOK},  // past the last: the first
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE, 0},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONHAND | MB_TASKMODAL | MB_SETFOREGROUND, {IDYES, IDNO}, IDYES, 0},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, 0},
        {MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON4,
         {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
         IDCANCEL,
         IDCANCEL},
        {7, {}, 0, 0},
    };
    for (const auto& c : cases) {
        // The type is printed in hex on failure so that the combined style flags can be told
        // apart.
        EXPECT_EQ(MessageBoxButtons(c.type), c.buttons) << std::hex << c.type;
        EXPECT_EQ(MessageBoxDefaultButton(c.type), c.def) << std::hex << c.type;
        EXPECT_EQ(MessageBoxCloseButton(c.type), c.close) << std::hex << c.type;
    }
}

TEST(MessageBox, ScriptedAnswersAndSeesWideTextAsUtf8) {
    qbtest::DialogScript script;
    // The scripted text is a fragment: "Break into" is enough to match the longer assertion text.
    // Boxes are answered in the order in which they were scripted.
    script.ExpectMessageBox(IDNO, "Break into", "WARNING", MB_YESNO | MB_ICONHAND | MB_TASKMODAL)
        .ExpectMessageBox(IDOK, "caf\xC3\xA9 \xF0\x9F\x98\x80", "Error");
    // A made-up handle; the test only needs to find the same value again in the record of shown
    // boxes.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(MessageBoxA(owner, "Assertion - Break into the debugger?", "WARNING",
                          MB_YESNO | MB_ICONHAND | MB_TASKMODAL),
              IDNO);
    // A null caption is Windows' default one; a surrogate pair becomes one character.
    EXPECT_EQ(MessageBoxW(nullptr, u"caf\u00e9 \U0001F600", nullptr, MB_OK), IDOK);
    // Shown keeps the boxes in call order, so index 0 is the narrow call and index 1 the wide one.
    auto shown = script.Agent().Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].owner, owner);
    EXPECT_FALSE(shown[0].wide);
    EXPECT_EQ(shown[0].caption, "WARNING");
    EXPECT_TRUE(shown[1].wide);
    EXPECT_EQ(shown[1].caption, "Error");
    EXPECT_EQ(shown[1].text, "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(MessageBox, LoneSurrogateShowsAsReplacement) {
    qbtest::DialogScript script;
    script.ExpectMessageBox(IDOK);
    // 0xD800 is the first half of a surrogate pair, but u'b' is no second half, so it cannot be
    // turned into a character.
    const WCHAR text[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(MessageBoxW(nullptr, text, u"t", MB_OK), IDOK);
    // EF BF BD is U+FFFD in UTF-8. The literal is split because b is a hex digit and would
    // otherwise be read as part of the \xBD escape.
    EXPECT_EQ(script.Agent().Shown().at(0).text,
              "a\xEF\xBF\xBD"
              "b");
}

TEST(MessageBox, MismatchOrUnscriptedBoxFailsAndAnswersZero) {
    platform::ScriptedDialogAgent agent;
    std::vector<std::string> reported;
    // Failures are collected here instead of failing the test, since three of them are what the
    // test wants to see.
    agent.onFailure = [&](const std::string& why) { reported.push_back(why); };
    agent.ExpectMessageBox(IDOK, "PST file");
    agent.ExpectMessageBox(IDYES, "", "", MB_OK);  // an answer the box does not have
    platform::DialogAgent* previous = platform::SetDialogAgent(&agent);
    // The text lacks "PST file", so the answer is 0. The expectation is used up all the same: the
    // next call is measured against the second one, and the third call finds the script empty.
    EXPECT_EQ(MessageBoxW(nullptr, u"Failed to connect to the server", nullptr, MB_ICONHAND), 0);
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OK), 0);
    EXPECT_EQ(MessageBoxA(nullptr, "one too many", "y", MB_OK), 0);
    // SetDialogAgent returns the agent it replaces, which shows that this one stayed installed
    // throughout. It is swapped out before the ASSERT below can leave the function.
    EXPECT_EQ(platform::SetDialogAgent(previous), &agent);
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_NE(reported[0].find("Failed to connect to the server"), std::string::npos);
    EXPECT_NE(reported[0].find("PST file"), std::string::npos);
    EXPECT_NE(reported[1].find("no button"), std::string::npos);
    EXPECT_NE(reported[2].find("unscripted"), std::string::npos);
    EXPECT_EQ(agent.Failures(), reported);
    EXPECT_EQ(agent.Pending(), 0u);
}

// With no script a test must end, not wait for a person.
TEST(MessageBoxDeathTest, UnscriptedBoxInATestAborts) {
    // The box is raised in a child process, so the abort does not end the test run. The pattern is
    // a regular expression, hence the escaped brackets and parentheses.
    EXPECT_DEATH(MessageBoxA(nullptr, "Could not get a connection to the IMAP server.", "c-client",
                             MB_OK | MB_ICONEXCLAMATION),
                 "unscripted message box \\[c-client\\] \\(Warning\\) \"Could not get a "
                 "connection");
}

TEST(MessageBox, InvalidStyleFailsWithoutAsking) {
    qbtest::DialogScript script;
    // Clears any older error, so the code read below must come from this call.
    SetLastError(0);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", 7), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_MSGBOX_STYLE);
    EXPECT_TRUE(script.Agent().Shown().empty());
}

// Puts one box to a terminal agent that reads input as if it were typed. Returns all that the
// agent wrote and stores the chosen button in answer.
std::string AskOnTerminal(const std::string& input, UINT type, int* answer) {
    FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    // fmemopen may refuse a size of zero, so empty input is read from /dev/null, which is at its
    // end from the start.
    if (input.empty())
        in = fopen("/dev/null", "r");
    char* outText = nullptr;
    size_t outSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    platform::TerminalDialogAgent agent(in, out);
    platform::MessageBoxRequest box;
    box.caption = "Quickbind";
    box.text = "Export the Inbox?";
    box.type = type;
    *answer = agent.AnswerMessageBox(box);
    fclose(in);
    // open_memstream brings outText and outSize up to date on a flush or close, so the stream must
    // be closed before they are read. The buffer then belongs to the caller, who frees it.
    fclose(out);
    std::string shown(outText, outSize);
    free(outText);
    return shown;
}

TEST(MessageBox, TerminalAgentReadsTheChoice) {
    // Choices are numbered from 1 in button order, so "2" is No in Yes/No/Cancel while 0 and 9 are
    // refused. A name or its first letter works too, whatever its case and with blanks or a
    // carriage return around it.
    const struct {
        const char* input;
        UINT type;
        int answer;
    } cases[] = {
        {"2\n", MB_YESNOCANCEL, IDNO},
        {"\n", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {"  Yes \r\n", MB_YESNO | MB_DEFBUTTON2, IDYES},
        {"n\n", MB_YESNO, IDNO},
        {"R", MB_RETRYCANCEL | MB_DEFBUTTON2, IDRETRY},    // no line end at the end of input
        {"maybe\n9\n0\ncancel\n", MB_OKCANCEL, IDCANCEL},  // refused, asked again
        {"", MB_OKCANCEL, IDCANCEL},                       // end of input closes the box
        {"", MB_OK, IDOK},
        {"", MB_YESNO | MB_DEFBUTTON2, IDNO},  // cannot be closed: the default
        {"", 7, 0},
    };
    for (const auto& c : cases) {
        int answer = -1;
        AskOnTerminal(c.input, c.type, &answer);
        EXPECT_EQ(answer, c.answer) << "input \"" << c.input << "\" type " << c.type;
    }
    // An over-long line is refused as a whole, not read as several answers.
    int answer = -1;
    // Cancel is button 2, so the answer must come from the second line and not from the 300 digits
    // before it.
    AskOnTerminal(std::string(300, '1') + "\n2\n", MB_OKCANCEL, &answer);
    EXPECT_EQ(answer, IDCANCEL);
}

TEST(MessageBox, TerminalAgentShowsCaptionTextAndButtons) {
    int answer = 0;
    // The default is No but "1" picks Yes, so the answer cannot have come from the default.
    std::string shown = AskOnTerminal("1\n", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, &answer);
    EXPECT_EQ(answer, IDYES);
    EXPECT_NE(shown.find("=== Quickbind (Question) ===\nExport the Inbox?\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("1) Yes  2) No [default]\nChoice: "), std::string::npos) << shown;
}

TEST(MessageBox, NonInteractiveTakesTheDefaultAndLogsIt) {
    platform::NonInteractiveDialogAgent agent;
    platform::SetDialogAgent(&agent);
    // Capturing has to start before the call, because the agent writes its line while answering.
    testing::internal::CaptureStderr();
    int answer = MessageBoxW(nullptr, u"Failed to open the profile", nullptr,
                             MB_OKCANCEL | MB_ICONHAND | MB_DEFBUTTON2);
    std::string err = testing::internal::GetCapturedStderr();
    platform::SetDialogAgent(nullptr);
    EXPECT_EQ(answer, IDCANCEL);
    // The first Error is the caption used for a null one, the second comes from MB_ICONHAND. The
    // star marks the default, Cancel, which MB_DEFBUTTON2 selects.
    const std::string line =
        "message box [Error] (Error) \"Failed to open the profile\" buttons: OK Cancel* -> "
        "Cancel (no one to ask)\n";
    EXPECT_EQ(err, line);
    EXPECT_EQ(platform::DebugOutput(), line);
}

TEST(MessageBox, DebugBreakWithoutDebuggerOnlyNotesIt) {
    // With a debugger attached, DebugBreak would stop the run there instead of returning.
    if (platform::DebuggerAttached())
        GTEST_SKIP() << "running under a debugger";
    DebugBreak();
    EXPECT_NE(platform::DebugOutput().find("DebugBreak"), std::string::npos);
}

}  // namespace
