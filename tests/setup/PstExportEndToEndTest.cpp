// Every fixture PST exported into a real Dovecot through CarrovexFile, then
// read back with doveadm and compared, item for item, with what Debian's
// pffexport extracts from the same file (support/compare_export.py does the
// comparing). The damaged files must give their error and export nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "setup/Quickbind.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

namespace {

using qbtest::DovecotOptions;
using qbtest::DovecotServer;

struct Fixture {
    const char* file;
    bool damaged;
};

// Names the case by its file in test listings.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.file;
}

// The README of the fixtures folder says what each holds.
const Fixture kFixtures[] = {
    {"all-item-kinds.pst", false},
    {"ansi-many-mails.pst", false},
    {"body-types.pst", false},
    {"contacts-calendar-distlist.pst", false},
    {"drafts-sent-html.pst", false},
    {"embedded-message.pst", false},
    {"follow-up-flags.pst", false},
    {"html-attachment-ansi.pst", false},
    {"html-attachment-unicode.pst", false},
    {"mail-calendar-contacts.pst", false},
    {"nested-folders.pst", false},
    {"notes.pst", false},
    {"password-protected.pst", false},
    {"corrupt-header-checksum.pst", true},
    {"corrupt-truncated-header.pst", true},
};

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string XmlText(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

class PstExportEndToEnd : public testing::TestWithParam<Fixture> {
  protected:
    void SetUp() override {
        QB_REQUIRE_FIXTURES();
        QB_REQUIRE_DOVECOT();
        for (const char* tool : {"pffexport", "ytnef"}) {
            if (!OnPath(tool)) {
                if (getenv("CI"))
                    FAIL() << tool << " missing under CI (pff-tools, ytnef)";
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
            }
        }
        pst = qbtest::FixturesDir() + "/pst/" + GetParam().file;
        ASSERT_EQ(access(pst.c_str(), R_OK), 0) << pst;
        DovecotOptions o;
        o.acl = true;
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        setenv("SSL_CERT_DIR", qbtest::TempDir().c_str(), 1);
        previousAgent = platform::SetDialogAgent(&agent);
        work = qbtest::TempDir();
        logFile = work + "/export.log";
    }
    void TearDown() override {
        // The library's unloading would close the log the export opened.
        CloseDebugLog();
        if (server)
            platform::SetDialogAgent(previousAgent);
        if (HasFailure() && !logFile.empty())
            std::cerr << "--- export log\n" << qbtest::ReadFile(logFile);
    }

    // Runs the export as the launcher does; returns CarrovexFile's result.
    int Export(std::string* summary) {
        std::string config = work + "/export.xml";
        std::ostringstream xml;
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            << "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\"><Settings>\n"
            << "<ProfileName>End to end</ProfileName>\n"
            << "<YourName>Alice</YourName>\n"
            << "<EmailAddress>alice@example.test</EmailAddress>\n"
            << "<IMAPUserName>alice</IMAPUserName>\n"
            << "<IMAPPassword>secret</IMAPPassword>\n"
            << "<IncomingServer>localhost</IncomingServer>\n"
            << "<IncomingPort>" << server->Port() << "</IncomingPort>\n"
            << "<CarrovexFile>" << XmlText(pst) << "</CarrovexFile>\n"
            << "<Folders>All</Folders>\n"
            << "<Verbose>Yes</Verbose>\n"
            << "<LogFile>" << XmlText(logFile) << "</LogFile>\n"
            << "</Settings></Application></TCFF>\n";
        qbtest::WriteFile(config, xml.str());
        unsetenv("QUICKBIND_EXPORT_SUMMARY");
        int result = CarrovexFile(nullptr, config.c_str(), nullptr, nullptr);
        const char* line = getenv("QUICKBIND_EXPORT_SUMMARY");
        *summary = line ? line : "";
        return result;
    }

    std::string pst, work, logFile;
    std::unique_ptr<DovecotServer> server;
    platform::NonInteractiveDialogAgent agent;
    platform::DialogAgent* previousAgent = nullptr;
};

TEST_P(PstExportEndToEnd, ArrivesAsPffexportReadsIt) {
    std::string summary;
    int result = Export(&summary);

    if (GetParam().damaged) {
        EXPECT_EQ(result, MAPI_E_CORRUPT_STORE) << summary;
        EXPECT_EQ(summary, "failed: the store could not be opened (MAPI_E_CORRUPT_STORE)");
        std::string boxes;
        server->Doveadm({"mailbox", "list", "-u", "alice"}, &boxes);
        EXPECT_EQ(boxes, "INBOX\n");
        std::string status;
        server->Doveadm({"mailbox", "status", "-u", "alice", "messages", "INBOX"}, &status);
        EXPECT_NE(status.find("messages=0"), std::string::npos) << status;
        return;
    }

    // The script knows how many items libpff cannot read, so it judges the
    // result and the summary too.
    std::string report;
    int rc = qbtest::RunProgram(
        {"python3", qbtest::SourceDir() + "/tests/setup/support/compare_export.py", "--pst", pst,
         "--doveadm-config", server->Dir() + "/dovecot.conf", "--user", "alice", "--work", work,
         "--result", std::to_string(result), "--summary", summary},
        &report, 60000);
    EXPECT_EQ(rc, 0) << "export returned " << result << " (" << summary << ")\n" << report;
    // Known faults, reported to their owners, are shown without failing.
    if (rc == 0 && !report.empty())
        std::cout << report;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PstExportEndToEnd, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& info) {
                             std::string name;
                             for (const char* p = info.param.file; *p && *p != '.'; ++p)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
