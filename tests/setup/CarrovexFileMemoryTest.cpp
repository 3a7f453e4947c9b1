// CarrovexFile when memory runs out: one allocation at a time is made to
// fail, and no exception may leave the operation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "foundation/DebugLog.h"
#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "setup/ExportStatus.h"
#include "setup/Quickbind.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/FailingAllocator.h"
#include "tests/support/TestSupport.h"

using qbtest::g_allocations;
using qbtest::g_failAt;

namespace {

// A file that names a PST export but whose PST is not there: the operation
// reads it all and shows the box and the dialog (nobody answers them), and
// touches neither MAPI's profiles nor a server.
std::string WriteConfig() {
    std::string path = qbtest::TempDir() + "/export.xml";
    qbtest::WriteFile(path,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<TCFF>\n"
                      "<Application app=\"Telvane Arcwell Connector 3.0\">\n<Settings>\n"
                      "<ProfileName>Export test</ProfileName>\n"
                      "<YourName>Alice</YourName>\n"
                      "<EmailAddress>alice@example.test</EmailAddress>\n"
                      "<IMAPUserName>alice</IMAPUserName>\n"
                      "<IMAPPassword>secret</IMAPPassword>\n"
                      "<IncomingServer>127.0.0.1</IncomingServer>\n"
                      "<IncomingPort>1</IncomingPort>\n"
                      "<CarrovexFile>" +
                          qbtest::TempDir() +
                          "/gone.pst</CarrovexFile>\n"
                          "<Folders>All</Folders>\n"
                          "</Settings>\n</Application>\n</TCFF>\n");
    return path;
}

int RunExport(const std::string& config) {
    return CarrovexFile(nullptr, config.c_str(), nullptr, nullptr);
}

TEST(CarrovexFileMemoryTest, RunningOutOfMemoryIsAResultNotAnException) {
    platform::NonInteractiveDialogAgent quiet;
    platform::DialogAgent* previous = platform::SetDialogAgent(&quiet);
    std::string config = WriteConfig();
    ASSERT_EQ(RunExport(config), MAPI_E_USER_CANCEL);

    // Every allocation of the language support, of reading the configuration
    // and of the steps up to the box: out of memory, having released what it
    // made (the leak check sees to that), or the run as without a failure
    // where an allocation may fail quietly. QB_OOM_WHOLE_RUN=1 goes on
    // through the box and the settings dialog, every ninth allocation.
    long before = g_allocations.load();
    {
        QuickbindConfig probe(config);
        ASSERT_TRUE(probe.Load());
    }
    long reading = g_allocations.load() - before;
    before = g_allocations.load();
    RunExport(config);
    long total = g_allocations.load() - before;
    ASSERT_GT(total, reading);
    long tried = 0, outOfMemory = 0;
    long end = getenv("QB_OOM_WHOLE_RUN") ? total : reading + 20;
    for (long n = 0; n < end; n += n < reading + 20 ? 1 : 9) {
        SCOPED_TRACE(n);
        ++tried;
        g_failAt = n;
        int result = E_FAIL;
        try {
            result = RunExport(config);
        } catch (...) {
            ADD_FAILURE() << "an exception left CarrovexFile";
        }
        g_failAt = -1;
        if (result == static_cast<int>(E_OUTOFMEMORY))
            ++outOfMemory;
        else
            EXPECT_EQ(result, MAPI_E_USER_CANCEL);
    }
    EXPECT_GT(outOfMemory, tried / 2);
    EXPECT_EQ(RunExport(config), MAPI_E_USER_CANCEL);
    platform::SetDialogAgent(previous);
    CloseDebugLog();
}

}  // namespace
