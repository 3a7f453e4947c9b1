/*
 * Checks the dialog in which the user picks a message store to export, using a profile built
 * through the MAPI admin interfaces and a script that plays the user. A test adds services, reads
 * their rows, queues the expected dialog actions and then calls ChooseMessageStore. The chosen
 * service comes back as a pointer into those rows, so results are compared by address with UidOf.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Mapi.h"
#include "platform/mapi/mapi_testing.h"
#include "setup/ProgressDialog.h"
#include "setup/Resources.h"
#include "setup/StoreChooser.h"
#include "tests/support/DialogScript.h"

namespace {

// A profile with services, and its service rows as the profile code reads them.
class StoreChooserDialog : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPIAdminProfiles(0, &m_profAdmin), S_OK);
        // A writable array is used because the MAPI calls take the profile name as a non-const
        // string.
        char name[] = "Test";
        ASSERT_EQ(m_profAdmin->CreateProfile(name, nullptr, 0, 0), S_OK);
        ASSERT_EQ(m_profAdmin->AdminServices(name, nullptr, 0, 0, &m_admin), S_OK);
    }
    // The rows are freed only here, since the pointers the tests hold point into them. The null
    // checks cover a SetUp that stopped at a failed assertion.
    void TearDown() override {
        FreeProws(m_rows);
        if (m_admin)
            m_admin->Release();
        if (m_profAdmin)
            m_profAdmin->Release();
    }
    void AddService(const char* service, const char* display) {
        ASSERT_EQ(
            m_admin->CreateMsgService(const_cast<char*>(service), const_cast<char*>(display), 0, 0),
            S_OK);
    }
    // Call this after the last AddService: the rows are a snapshot, and a service added later
    // would not be in them.
    void ReadRows() {
        LPMAPITABLE table = nullptr;
        ASSERT_EQ(m_admin->GetMsgServiceTable(0, &table), S_OK);
        // The column order fixes the indexes used in UidOf: lpProps[0] is the service UID and
        // lpProps[1] the display name.
        SizedSPropTagArray(2, columns) = {2, {PR_SERVICE_UID, PR_DISPLAY_NAME_A}};
        ASSERT_EQ(HrQueryAllRows(table, (LPSPropTagArray)&columns, nullptr, nullptr, 0, &m_rows),
                  S_OK);
        table->Release();
    }
    // The service row whose display name is display.
    const SPropValue* UidOf(const char* display) {
        for (ULONG i = 0; i < m_rows->cRows; ++i)
            if (strcmp(m_rows->aRow[i].lpProps[1].Value.lpszA, display) == 0)
                return &m_rows->aRow[i].lpProps[0];
        // No row has that display name.
        return nullptr;
    }

    LPPROFADMIN m_profAdmin = nullptr;
    IMsgServiceAdmin* m_admin = nullptr;
    LPSRowSet m_rows = nullptr;
};

TEST_F(StoreChooserDialog, ListsTheStoresSortedAndGivesTheChosenService) {
    // Work is added before Archive, so the expected list order can only come from sorting.
    AddService("MSPST MS", "Work");
    AddService("TLVLDAPABX", "Directory");  // no store provider: not listed
    AddService("MSUPST MS", "Archive");
    ReadRows();
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_STORE_CHOOSER)
        .Do([](platform::DialogSession& d) {
            platform::DialogView v = d.View();
            EXPECT_EQ(v.caption, "Telvane Carrovex 3.1");
            EXPECT_EQ(v.Text(IDC_STORE_PROMPT),
                      "Please choose which message store provider you which to export.");
            EXPECT_EQ(v.Find(IDC_STORE_LIST)->items, (std::vector<std::string>{"Archive", "Work"}));
            EXPECT_EQ(v.Find(IDC_STORE_LIST)->selection, 0);
        })
        .Select(IDC_STORE_LIST, 1)
        .Enter();
    // The flag is set beforehand to show that choosing with OK clears it.
    SetExportCanceled(true);
    LPSPropValue chosen = nullptr;
    EXPECT_EQ(ChooseMessageStore(m_rows, m_admin, &chosen), S_OK);
    // Index 1 of the sorted list is Work, although it was added first; the result must follow the
    // sorted list and not the order of creation.
    EXPECT_EQ(chosen, UidOf("Work"));
    EXPECT_FALSE(IsExportCanceled());

    // Without a change the first in sorted order is taken.
    script.ExpectDialog(IDD_STORE_CHOOSER).Enter();
    EXPECT_EQ(ChooseMessageStore(m_rows, m_admin, &chosen), S_OK);
    EXPECT_EQ(chosen, UidOf("Archive"));
}

TEST_F(StoreChooserDialog, CancelAndTheCloseBoxGiveUserCancel) {
    AddService("MSPST MS", "Work");
    ReadRows();
    qbtest::DialogScript script;
    // The two showings are queued in this order, and each pass of the loop below uses up one of
    // them.
    script.ExpectDialog(IDD_STORE_CHOOSER).Escape();
    script.ExpectDialog(IDD_STORE_CHOOSER).Close();
    for (int i = 0; i < 2; ++i) {
        LPSPropValue chosen = nullptr;
        // Both ways out give the same error code, set the canceled flag and leave the caller's
        // pointer null.
        EXPECT_EQ(ChooseMessageStore(m_rows, m_admin, &chosen), MAPI_E_USER_CANCEL);
        EXPECT_TRUE(IsExportCanceled());
        EXPECT_EQ(chosen, nullptr);
    }
}

TEST_F(StoreChooserDialog, AFailingCallEmptiesThatShowingOnly) {
    AddService("MSPST MS", "Work");
    AddService("MSPST MS", "Home");
    ReadRows();
    qbtest::DialogScript script;
    platform::mapi::FailCall("IMsgServiceAdmin::AdminProviders", MAPI_E_CALL_FAILED, 0, 1);
    script.ExpectDialog(IDD_STORE_CHOOSER)
        .Do([](platform::DialogSession& d) {
            EXPECT_TRUE(d.View().Find(IDC_STORE_LIST)->items.empty());
        })
        .Enter();
    // A non-null dummy that is never dereferenced; it proves that the call itself writes the null.
    LPSPropValue chosen = reinterpret_cast<LPSPropValue>(1);
    EXPECT_EQ(ChooseMessageStore(m_rows, m_admin, &chosen), S_OK);
    EXPECT_EQ(chosen, nullptr);  // OK with an empty list: nothing chosen

    script.ExpectDialog(IDD_STORE_CHOOSER)
        .Do([](platform::DialogSession& d) {
            EXPECT_EQ(d.View().Find(IDC_STORE_LIST)->items.size(), 2u);
        })
        .Enter();
    // The injected failure is used up, so both stores are listed again. Home sorts before Work and
    // is therefore the preselected entry.
    EXPECT_EQ(ChooseMessageStore(m_rows, m_admin, &chosen), S_OK);
    EXPECT_EQ(chosen, UidOf("Home"));

    // A failure while OK looks the choice up leaves nothing chosen.
    platform::mapi::FailCall("IProviderAdmin::GetProviderTable", MAPI_E_CALL_FAILED, 2, 1);
    script.ExpectDialog(IDD_STORE_CHOOSER).Enter();
    // The pointer still holds Home from the previous showing and must be reset. The result is S_OK
    // even so, which means a caller has to test the pointer as well as the return code.
    EXPECT_EQ(ChooseMessageStore(m_rows, m_admin, &chosen), S_OK);
    EXPECT_EQ(chosen, nullptr);
}

}  // namespace
