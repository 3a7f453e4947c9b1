/*
 * Scripts the about dialog from opening to closing and then checks what a click on its link handed
 * to the shell; a second test checks the title string that BuildDialogTitle fills. The script is
 * set up before DialogBoxParamW because that call returns only once the dialog has ended, so
 * checks of the open dialog sit in callbacks.
 */
#include <gtest/gtest.h>

#include "platform/Win32.h"
#include "setup/AboutBox.h"
#include "setup/DialogTitle.h"
#include "setup/Resources.h"
#include "tests/support/DialogScript.h"

namespace {

TEST(AboutDialog, ShowsVersionAndNoticeDrawsTheLinkAndOpensItWithTheShell) {
    qbtest::DialogScript script;
    script.ExpectDialog(IDD_ABOUT)
        .Do([](platform::DialogSession& d) {
            platform::DialogView v = d.View();
            EXPECT_EQ(v.caption, "Telvane Carrovex 3.1.5-1112228");
            EXPECT_EQ(v.Text(IDC_ABOUT_VERSION), "Telvane Carrovex 3.1.5-1112228");
            EXPECT_EQ(v.Text(IDC_ABOUT_LINK), kMakerWebAddress);
            EXPECT_NE(v.Text(IDC_ABOUT_NOTICE).find('\n'), std::string::npos);  // two lines
            ASSERT_NE(v.Find(IDC_ABOUT_IMAGE), nullptr);
            EXPECT_EQ(v.Find(IDC_ABOUT_IMAGE)->kind, platform::ControlView::kImage);
            EXPECT_NE(
                SendDlgItemMessageW(d.Window(), IDC_ABOUT_IMAGE, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);

            platform::StaticColours link = platform::QueryStaticColours(d.Window(), IDC_ABOUT_LINK);
            EXPECT_EQ(link.text, RGB(0, 0, 192));
            EXPECT_EQ(link.bkMode, TRANSPARENT);
            EXPECT_EQ(link.brush, GetStockObject(NULL_BRUSH));
            // The version text must report default colours, so a dialog procedure that coloured
            // every static control like the link would fail here.
            EXPECT_TRUE(platform::QueryStaticColours(d.Window(), IDC_ABOUT_VERSION).defaulted);
        })
        .Click(IDC_ABOUT_LINK)
        .Do([](platform::DialogSession& d) { EXPECT_FALSE(d.Ended()); })
        .Enter();
    EXPECT_EQ(DialogBoxParamW(ResourceInstance(), MAKEINTRESOURCEW(IDD_ABOUT), nullptr,
                              AboutDialogProc, 0),
              IDOK);
    std::vector<platform::ShellExecuteRecord> shell = platform::ShellExecuted();
    ASSERT_EQ(shell.size(), 1u);
    EXPECT_EQ(shell[0].verb, "open");
    EXPECT_EQ(shell[0].file, kMakerWebAddress);
    EXPECT_EQ(shell[0].show, SW_SHOWNORMAL);
    EXPECT_EQ(platform::LiveGdiObjects(), 0);  // the image went with the dialog
}

TEST(AboutDialog, TitleOfTheDialogsIsBuiltWithTheVersion) {
    // The title is empty until BuildDialogTitle first runs, so this holds only while nothing
    // earlier in the process has built it.
    EXPECT_EQ(DialogsTitle(), u"");
    BuildDialogTitle();
    EXPECT_EQ(DialogsTitle(), u"Telvane Carrovex 3.1");
    // Building again must replace the text, not append to it.
    BuildDialogTitle();
    EXPECT_EQ(DialogsTitle(), u"Telvane Carrovex 3.1");
}

}  // namespace
