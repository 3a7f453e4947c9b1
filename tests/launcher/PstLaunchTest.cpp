// pstlaunch as a real process: its command line, the files it hands the
// export, one line per file, its exit code, and one instance at a time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Win32.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TestSupport.h"

namespace {

struct Outcome {
    std::string out, err;
    int exit = -1;
};

// Runs pstlaunch with args in cwd, stdin from /dev/null, within 60 seconds.
Outcome Launch(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::string outFile = qbtest::TempDir() + "/out", errFile = qbtest::TempDir() + "/err";
    pid_t child = fork();
    if (child == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv{const_cast<char*>(QB_PSTLAUNCH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QB_PSTLAUNCH, argv.data());
        _exit(127);
    }
    Outcome r;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "pstlaunch did not end";
            break;
        }
        usleep(10000);
    }
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = qbtest::ReadFile(outFile);
    r.err = qbtest::ReadFile(errFile);
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// The configuration file each line is about, in order.
std::vector<std::string> Files(const Outcome& r) {
    std::vector<std::string> files;
    for (const std::string& line : Lines(r.out))
        files.push_back(line.substr(0, line.find(": ")));
    return files;
}

// The export as it stands in this build: until it is real it answers
// E_NOTIMPL for every file, so every line is a failure and the exit code 1.
bool ExportIsStub(const Outcome& r) {
    return r.out.find("0x80004001") != std::string::npos;
}

TEST(PstLaunch, ThreeMatchesAreExportedInNameOrderEachWithItsLine) {
    std::string dir = qbtest::TempDir();
    for (const char* n : {"b.xml", "A.xml", "c.xml", "notes.txt"})
        qbtest::WriteFile(dir + "/" + n, "<Settings/>");
    Outcome r = Launch({dir + "/*.xml"});
    EXPECT_EQ(Files(r), (std::vector<std::string>{dir + "/A.xml", dir + "/b.xml", dir + "/c.xml"}))
        << r.out << r.err;
    if (ExportIsStub(r)) {
        // A failed export is not reported as success.
        EXPECT_EQ(r.exit, 1);
        for (const std::string& line : Lines(r.out))
            EXPECT_NE(line.find(": failed: 0x80004001"), std::string::npos) << line;
    } else {
        // Files that name no export are skipped, and that is no failure.
        EXPECT_EQ(r.exit, 0) << r.out;
        for (const std::string& line : Lines(r.out))
            EXPECT_NE(line.find(": skipped"), std::string::npos) << line;
    }
    // Windows' separator works as well.
    std::string windows = dir;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    Outcome back = Launch({windows + "\\?.XML"});
    EXPECT_EQ(Files(back), (std::vector<std::string>{windows + "\\A.xml", windows + "\\b.xml",
                                                     windows + "\\c.xml"}));
}

TEST(PstLaunch, AWindowsPatternNamesItsFilesAsWindowsWould) {
    // Drive C: is a folder of the state folder.
    std::string cfg = qbtest::StateDir() + "/drives/c/cfg";
    ASSERT_EQ(system(("mkdir -p '" + cfg + "'").c_str()), 0);
    for (const char* n : {"site1.xml", "site2.xml", "site3.xml"})
        qbtest::WriteFile(cfg + "/" + n, "<Settings/>");
    Outcome r = Launch({"C:\\cfg\\*.xml"});
    EXPECT_EQ(Files(r), (std::vector<std::string>{"C:\\cfg\\site1.xml", "C:\\cfg\\site2.xml",
                                                  "C:\\cfg\\site3.xml"}))
        << r.out << r.err;
}

TEST(PstLaunch, NoMatchExportsNothingAndSaysNothing) {
    std::string dir = qbtest::TempDir();
    Outcome r = Launch({dir + "/*.xml"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit, 0);
    // A path with a blank is cut there, opening quote and all: nothing matches.
    std::string spaced = dir + "/My Files";
    mkdir(spaced.c_str(), 0755);
    qbtest::WriteFile(spaced + "/site.xml", "<Settings/>");
    Outcome cut = Launch({spaced + "/*.xml"});
    EXPECT_EQ(cut.out, "");
    EXPECT_EQ(cut.exit, 0);
}

TEST(PstLaunch, APatternWithoutFolderHandsTheBareNameToTheExport) {
    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/site.xml", "<Settings/>");
    Outcome r = Launch({"site.xml"}, dir);
    EXPECT_EQ(Files(r), (std::vector<std::string>{"site.xml"})) << r.out << r.err;
    // Only the first word counts.
    Outcome two = Launch({"site.xml", "other.xml"}, dir);
    EXPECT_EQ(Files(two), (std::vector<std::string>{"site.xml"}));
}

TEST(PstLaunch, WithoutAWordTheExportRunsOnceWithoutAFile) {
    Outcome r = Launch({});
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("(no configuration file): ", 0), 0u) << r.out;
    // Without a terminal nothing waits for input: the settings dialog, once
    // the export shows it, takes its default and the program ends.
}

TEST(PstLaunch, PathsThatDoNotFitTheBufferAreRefusedNotOverflowed) {
    std::string longPattern = "/" + std::string(300, 'x') + "/*.xml";
    Outcome r = Launch({longPattern});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.out.find(": failed: the path is longer than 259 characters"), std::string::npos)
        << r.out;

    // A folder that fits, with a name that takes the path past the buffer.
    std::string dir = qbtest::TempDir();
    while (dir.size() < 240) {
        dir += "/" + std::string(std::min<size_t>(60, 245 - dir.size()), 'd');
        mkdir(dir.c_str(), 0755);
    }
    qbtest::WriteFile(dir + "/short.xml", "<Settings/>");
    qbtest::WriteFile(dir + "/a-name-that-is-too-long-for-the-buffer.xml", "<Settings/>");
    Outcome mixed = Launch({dir + "/*.xml"});
    std::vector<std::string> lines = Lines(mixed.out);
    ASSERT_EQ(lines.size(), 2u) << mixed.out;
    EXPECT_NE(lines[0].find("too-long-for-the-buffer.xml: failed: the path is longer"),
              std::string::npos);
    EXPECT_EQ(lines[1].rfind(dir + "/short.xml: ", 0), 0u);
    EXPECT_EQ(mixed.exit, 1);
}

TEST(PstLaunch, ASecondInstanceEndsAtOnceWhileTheFirstRuns) {
    // The first instance: a process holding the launcher's window.
    auto first = std::make_unique<qbtest::WindowHolder>(u"CarrovexClass", u"Carrovex");
    ASSERT_TRUE(first->Held());
    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/site.xml", "<Settings/>");
    Outcome second = Launch({dir + "/*.xml"});
    EXPECT_EQ(second.exit, 0);
    EXPECT_EQ(second.out, "");  // no export ran
    EXPECT_NE(second.err.find("another pstlaunch is running"), std::string::npos);
    first.reset();
    // With the first gone, the next start runs.
    Outcome third = Launch({dir + "/*.xml"});
    EXPECT_EQ(Lines(third.out).size(), 1u);
}

TEST(PstLaunch, ImportsOnlyTheExportOperation) {
    FILE* p = popen(("nm -D --undefined-only '" + std::string(QB_PSTLAUNCH) + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string symbols;
    char line[512];
    while (fgets(line, sizeof line, p))
        symbols += line;
    pclose(p);
    if (symbols.empty())
        GTEST_SKIP() << "nm is not installed";
    EXPECT_NE(symbols.find(" CarrovexFile\n"), std::string::npos) << symbols;
    for (const char* other : {"SetupConnector", "GetXMLParam", "DisplayBetaMessage",
                              "libintl_textdomain", "libintl_bindtextdomain", "libintl_gettext"})
        EXPECT_EQ(symbols.find(std::string(" ") + other + "\n"), std::string::npos) << other;
}

TEST(PstLaunch, OnATerminalTheSettingsDialogAsksAndASecondStartEndsAtOnce) {
    // pstlaunch on a pseudo-terminal: the person at it answers the dialogs.
    qbtest::PseudoTerminal first([] {
        execl(QB_PSTLAUNCH, QB_PSTLAUNCH, static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitFor("Number to change or press")) << first.seen;
    EXPECT_NE(first.seen.find("=== Telvane Carrovex 3.1 ==="), std::string::npos) << first.seen;
    EXPECT_NE(first.seen.find("Incoming Mail (IMAP):"), std::string::npos);

    std::string dir = qbtest::TempDir();
    qbtest::WriteFile(dir + "/site.xml", "<Settings/>");
    Outcome second = Launch({dir + "/*.xml"});
    EXPECT_EQ(second.exit, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_NE(second.err.find("another pstlaunch is running"), std::string::npos);

    // End of input closes the dialog: the export is cancelled, not failed.
    first.Type("\x04");
    ASSERT_TRUE(first.WaitFor("(no configuration file): cancelled")) << first.seen;
    EXPECT_EQ(first.Exit(), 0);
}

}  // namespace
