// SetupConnector when memory runs out: one allocation at a time is made to
// fail, and no exception may leave the operation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "setup/LibraryState.h"
#include "setup/Quickbind.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/FailingAllocator.h"
#include "tests/support/SetupFixture.h"
#include "tests/support/SetupProfileProbe.h"
#include "tests/support/TestSupport.h"

using qbtest::g_allocations;
using qbtest::g_failAt;

namespace {

int RunSetup(const std::string& config) {
    return SetupConnector(config.c_str(), "jurgen", "secret8!", nullptr, nullptr, "seven77",
                          nullptr, nullptr, nullptr, nullptr);
}

TEST(SetupConnectorMemoryTest, RunningOutOfMemoryIsAResultNotACrash) {
    qbtest::InstallOutlook(11, 0, 8010, 0);
    qbtest::InstallPasswordKey();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    std::string dir = qbtest::TempDir();
    std::string config = qbtest::WriteSetupConfig(dir + "/setup.xml",
                                                  {{"ProfileName", "Arcwell"},
                                                   {"IncomingServer", "imap.example.org"},
                                                   {"DefaultStore", "Yes"},
                                                   {"ReadURL", "https://fb.example.org/fb/x.vfb"}});

    // The first allocation is the configuration's.
    g_failAt = 0;
    EXPECT_EQ(RunSetup(config), static_cast<int>(E_OUTOFMEMORY));
    g_failAt = -1;

    // Every allocation of reading the configuration: the set-up answers out
    // of memory, having released what it made (the leak check sees to that),
    // unless the stand-in below got over it and the set-up went through.
    long before = g_allocations.load();
    {
        QuickbindConfig probe(config);
        ASSERT_TRUE(probe.Load());
    }
    long reading = g_allocations.load() - before;
    ASSERT_GT(reading, 10);
    long outOfMemory = 0;
    for (long n = 0; n < reading; ++n) {
        SCOPED_TRACE(n);
        g_failAt = n;
        int result = RunSetup(config);
        g_failAt = -1;
        if (result == static_cast<int>(E_OUTOFMEMORY))
            ++outOfMemory;
        else
            EXPECT_EQ(result, 0);
    }
    EXPECT_GT(outOfMemory, reading / 2);
    EXPECT_EQ(RunSetup(config), 0);

    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

TEST(SetupConnectorMemoryTest, TheConnectorFileIsWholeOrAsItWas) {
    qbtest::InstallPasswordKey();
    DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr);
    std::string path = qbtest::TempDir() + "/connector.xml";
    const std::string old =
        "<TCFF><Application app=\"Telvane Arcwell Connector 3.0\"><Settings>"
        "<Old>1</Old></Settings></Application></TCFF>";
    QuickbindConfig config("unused.xml");
    config.IncomingServer = "imap.example.org";
    config.IMAPPassword = "secret8!";
    WString wide(path.begin(), path.end());

    // The whole new file, and how many allocations writing it takes.
    qbtest::WriteFile(path, old);
    long before = g_allocations.load();
    ASSERT_TRUE(config.WriteConnectorConfig(wide));
    long writing = g_allocations.load() - before;
    const std::string whole = qbtest::ReadFile(path);

    int thrown = 0;
    for (long n = 0; n < writing; ++n) {
        SCOPED_TRACE(n);
        qbtest::WriteFile(path, old);
        g_failAt = n;
        bool written = false;
        try {
            written = config.WriteConnectorConfig(wide);
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
        g_failAt = -1;
        std::string now = qbtest::ReadFile(path);
        EXPECT_EQ(now, written ? whole : old);
    }
    EXPECT_GT(thrown, 0);
    DllMain(nullptr, DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
