// The export driver against a real Dovecot, from an in-memory store: the
// folder tree with its names and classes, notes through the MIME converter
// with their flags, dates and transport headers, other items rebuilt with
// their TNEF part, and every item that does not arrive counted as lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "imap/IMAP.h"
#include "platform/Mapi.h"
#include "platform/Win32.h"
#include "platform/mapi/mapi_memstore.h"
#include "platform/mapi/mapi_testing.h"
#include "setup/Profile.h"
#include "setup/QuickbindConfig.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace platform::mapi;
using qbtest::DovecotOptions;
using qbtest::DovecotServer;

#ifndef PR_SENDER_EMAIL_ADDRESS_A
// The fallbacks apply where the MAPI headers lack the tag. PROP_TAG joins the property type with
// its identifier, and PT_STRING8 selects the narrow-character form that the notes below are built
// with.
#define PR_SENDER_EMAIL_ADDRESS_A PROP_TAG(PT_STRING8, 0x0C1F)
#endif
#ifndef PR_SENDER_ADDRTYPE_A
#define PR_SENDER_ADDRTYPE_A PROP_TAG(PT_STRING8, 0x0C1E)
#endif
#ifndef PR_CLIENT_SUBMIT_TIME
#define PR_CLIENT_SUBMIT_TIME PROP_TAG(PT_SYSTIME, 0x0039)
#endif

// 2021-03-04 05:06:07 UTC as a file time.
const ULONGLONG kDelivered = 132593079670000000ULL;
// 1965-01-01, before anything an internal date can carry.
const ULONGLONG kTooEarly = 114867072000000000ULL;

// Builds the properties of a mail item. In flags, 0x01 marks it as read; verb 102 stands for a
// reply and 104 for a forward; status 2 means flagged. Delivery and submit time get the same
// value, so a test that looks at the date need not care which of them was used.
std::vector<SPropValue> Note(const std::string& subject, LONG flags, LONG verb, LONG status,
                             ULONGLONG delivered = kDelivered) {
    return {StringProp(PR_MESSAGE_CLASS_A, "IPM.Note"),
            StringProp(PR_SUBJECT_A, subject),
            StringProp(PR_BODY_A, "Body of " + subject + "\r\n"),
            StringProp(PR_SENDER_NAME_A, "Sender Name"),
            StringProp(PR_SENDER_EMAIL_ADDRESS_A, "sender@example.test"),
            StringProp(PR_SENDER_ADDRTYPE_A, "SMTP"),
            LongProp(PR_MESSAGE_FLAGS, flags),
            LongProp(PR_LAST_VERB_EXECUTED, verb),
            LongProp(PR_FLAG_STATUS, status),
            TimeProp(PR_MESSAGE_DELIVERY_TIME, delivered),
            TimeProp(PR_CLIENT_SUBMIT_TIME, delivered)};
}

// Runs a Dovecot server for the user alice and points a configuration at it. Export sends a
// MemStore through a Profile, and Mailboxes, Fetch and Count then ask the server through doveadm,
// so the result is judged without the IMAP code under test. The Profile stays in the fixture,
// where its counters can be read after the export.
class ExportDriver : public testing::Test {
  protected:
    void SetUp() override {
        QB_REQUIRE_DOVECOT();
        // The server shows internal dates in its own zone.
        setenv("TZ", "UTC", 1);
        // Makes this process take up the new zone. It is done before Start because a child process
        // receives its environment when it is launched.
        tzset();
        DovecotOptions o;
        o.acl = true;
        server = std::make_unique<DovecotServer>(o);
        std::string why;
        ASSERT_TRUE(server->Start(&why)) << why;
        // OpenSSL looks up its default CA file and folder in these two variables. The server's own
        // CA goes in here, so that its certificate can be verified.
        setenv("SSL_CERT_FILE", server->CaFile().c_str(), 1);
        setenv("SSL_CERT_DIR", qbtest::TempDir().c_str(), 1);
        // The earlier agent is kept for TearDown, because the new one is a member and ends with
        // the fixture.
        previousAgent = platform::SetDialogAgent(&agent);
        // The export's log, shown when a case fails.
        logFile = qbtest::TempDir() + "/export.log";
        OpenDebugLog(nullptr, 1, logFile.c_str());
        SetDebugLevel(0xFFFFFFFFu);
        config = std::make_unique<QuickbindConfig>("");
        config->ProfileName = "Export test";
        config->IMAPUserName = "alice";
        config->IMAPPassword = "secret";
        config->IncomingServer = "localhost";
        config->IncomingPort = static_cast<unsigned short>(server->Port());
        config->YourName = "Alice";
        config->EmailAddress = "alice@example.test";
    }
    void TearDown() override {
        platform::SetDialogAgent(previousAgent);
        // Closed before the file is read below, so that what was logged has reached it.
        CloseDebugLog();
        if (HasFailure())
            std::cerr << qbtest::ReadFile(logFile);
    }

    // Exports the store (whole tree, or the Inbox alone) and returns the result.
    HRESULT Export(MemStore& store, bool all, Profile** kept = nullptr) {
        // Builds a new Profile on each call, from the configuration as it stands then; a test that
        // changes a setting must do so before calling Export.
        profile = std::make_unique<Profile>(config.get());
        EXPECT_EQ(profile->GetProfile(), S_OK);
        // The in-memory store is put directly into the profile's store pointer, after GetProfile
        // and before the export reads from it.
        EXPECT_EQ(store.OpenStore(&profile->m_lpMsgStore), S_OK);
        HRESULT hr = all ? profile->ExportAllFolders() : profile->ExportInbox();
        if (kept)
            *kept = profile.get();
        return hr;
    }
    std::vector<std::string> Mailboxes() {
        std::string out;
        server->Doveadm({"mailbox", "list", "-u", "alice"}, &out);
        std::vector<std::string> names;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                names.push_back(line);
        // Sorted by byte value, so that expected lists do not depend on the order in which the
        // server names its mailboxes.
        std::sort(names.begin(), names.end());
        return names;
    }
    // doveadm fetch of one field for every message of a mailbox.
    std::string Fetch(const std::string& mailbox, const std::string& fields) {
        // The fields travel as one argument, separated by spaces, as in "flags hdr.subject
        // date.received"; the search that follows takes all messages of the mailbox.
        std::string out;
        server->Doveadm({"fetch", "-u", "alice", fields, "mailbox", mailbox, "ALL"}, &out);
        return out;
    }
    int Count(const std::string& mailbox) {
        std::string out;
        server->Doveadm({"mailbox", "status", "-u", "alice", "messages", mailbox}, &out);
        size_t at = out.find("messages=");
        // Skips the 9 characters of "messages=", so "messages=3" gives 3. Without that text the
        // result is -1, which keeps a mailbox that cannot be queried apart from an empty one.
        return at == std::string::npos ? -1 : atoi(out.c_str() + at + 9);
    }

    std::unique_ptr<DovecotServer> server;
    std::string logFile;
    platform::NonInteractiveDialogAgent agent;
    platform::DialogAgent* previousAgent = nullptr;
    std::unique_ptr<QuickbindConfig> config;
    // Declared after config and therefore destroyed before it, which matters because Profile is
    // constructed from a raw pointer to config.
    std::unique_ptr<Profile> profile;
};

TEST_F(ExportDriver, WholeTreeWithNamesClassesFlagsAndDates) {
    MemStore store;
    store.AddMessage(store.Inbox(), Note("read flagged forwarded", 0x01, 104, 2));
    store.AddMessage(store.Inbox(), Note("unread replied", 0x00, 102, 0));
    // An item kept in the top folder itself travels with the Inbox's.
    store.AddMessage(store.IpmSubtree(), Note("kept at the top", 0x01, 0, 0));
    // The slash separates levels in the server's mailbox names, so it cannot stay within one. It
    // and the parentheses become underscores: "Pro/jects (old)" arrives as "Pro_jects _old_".
    MemStore::Item projects = store.AddFolder(store.IpmSubtree(), "Pro/jects (old)", "IPF.Note");
    store.AddMessage(projects, Note("no flags", 0x00, 0, 0));
    MemStore::Item deep = store.AddFolder(projects, "Deep", "IPF.Custom");
    store.AddMessage(deep, Note("deep note", 0x01, 0, 0));
    store.AddFolder(store.IpmSubtree(), "Plain", "IPF.Imap");
    MemStore::Item calendar = store.AddFolder(store.IpmSubtree(), "Calendar", "IPF.Appointment");
    store.AddMessage(
        calendar,
        {StringProp(PR_MESSAGE_CLASS_A, "IPM.Appointment"), StringProp(PR_SUBJECT_A, "Meeting"),
         StringProp(PR_BODY_A, "Agenda\r\n"), TimeProp(PR_CREATION_TIME, kDelivered)});

    ASSERT_EQ(Export(store, true), S_OK);
    EXPECT_EQ(profile->m_itemsLost, 0u);
    // Two in the Inbox, one in the top folder, and one each in the projects folder, Deep and
    // Calendar. The empty folder Plain adds nothing.
    EXPECT_EQ(profile->m_itemsExported, 6u);
    std::vector<std::string> expected = {"Calendar", "INBOX", "Plain", "Pro_jects _old_",
                                         "Pro_jects _old_/Deep"};
    EXPECT_EQ(Mailboxes(), expected);

    EXPECT_EQ(Count("INBOX"), 3);
    std::string inbox = Fetch("INBOX", "flags hdr.subject date.received");
    // Read, flagged and forwarded arrive as \Seen, \Flagged and the two forward keywords. The
    // forwarded item is expected to have \Answered too. \Recent is set by the server, not by the
    // export.
    EXPECT_NE(inbox.find("flags: \\Answered \\Flagged \\Seen \\Recent $Forwarded awc-forward"),
              std::string::npos)
        << inbox;
    // The line end is part of the search, so nothing may follow \Recent, and the text before it
    // leaves no room for \Seen: the unread item must stay unread.
    EXPECT_NE(inbox.find("flags: \\Answered \\Recent\n"), std::string::npos) << inbox;
    // The internal date is the delivery time, not the moment of the export.
    EXPECT_NE(inbox.find("date.received: 2021-03-04"), std::string::npos) << inbox;

    // A custom class gets its hidden marker; IPF.Imap gets nothing.
    EXPECT_NE(Fetch("Pro_jects _old_/Deep", "hdr.x-telvane-folder-class").find("IPF.Custom"),
              std::string::npos);
    // Zero rather than -1: the mailbox was created even though it has no items, and no marker
    // message was put into it.
    EXPECT_EQ(Count("Plain"), 0);

    // The appointment was added without message flags, yet it must arrive as seen.
    std::string meeting = Fetch("Calendar", "flags body");
    EXPECT_NE(meeting.find("\\Seen"), std::string::npos) << meeting;
    std::string parts = Fetch("Calendar", "body.bodystructure");
    std::string all = Fetch("Calendar", "text");
    EXPECT_NE(all.find("application/ms-tnef"), std::string::npos) << all;
    EXPECT_NE(all.find("winmail.dat"), std::string::npos) << all;
}

TEST_F(ExportDriver, InboxOnlyGoesToTheServersInbox) {
    MemStore store;
    store.AddMessage(store.Inbox(), Note("one", 0x01, 0, 0));
    MemStore::Item other = store.AddFolder(store.IpmSubtree(), "Other");
    store.AddMessage(other, Note("not exported", 0x01, 0, 0));
    ASSERT_EQ(Export(store, false), S_OK);
    EXPECT_EQ(Count("INBOX"), 1);
    // Compares the full list, so a mailbox created for the skipped folder would show even if it
    // were empty.
    EXPECT_EQ(Mailboxes(), std::vector<std::string>{"INBOX"});
}

TEST_F(ExportDriver, LargeTransportHeadersAreReadThroughTheirStreamAndKeepEveryLine) {
    MemStore store;
    // Values above 64 bytes are no longer handed out with the other properties. The header text is
    // well over that, which forces the export to open it as a stream.
    store.SetLargeValueLimit(64);
    // Two Received lines differ only in their values, so code that kept one line per header name
    // would lose a hop.
    std::string headers =
        "Received: from a.example by b.example; Thu, 4 Mar 2021 05:06:00 +0000\r\n"
        "Received: from c.example by a.example; Thu, 4 Mar 2021 05:05:00 +0000\r\n"
        "X-Original-Tag: kept\r\n"
        "Content-Type: text/html; charset=bogus\r\n";
    std::vector<SPropValue> note = Note("with headers", 0x01, 0, 0);
    note.push_back(StringProp(PR_TRANSPORT_MESSAGE_HEADERS_A, headers));
    store.AddMessage(store.Inbox(), note);
    ASSERT_EQ(Export(store, false), S_OK);
    std::string text = Fetch("INBOX", "hdr");
    EXPECT_NE(text.find("from a.example by b.example"), std::string::npos) << text;
    EXPECT_NE(text.find("from c.example by a.example"), std::string::npos) << text;
    EXPECT_NE(text.find("X-Original-Tag: kept"), std::string::npos) << text;
    // The converter's Content-Type describes the body that was sent.
    EXPECT_EQ(text.find("charset=bogus"), std::string::npos) << text;
}

TEST_F(ExportDriver, AnItemThatCannotBeOpenedIsCountedAndTheExportFails) {
    MemStore store;
    store.AddMessage(store.Inbox(), Note("first", 0x01, 0, 0));
    store.AddMessage(store.Inbox(), Note("second", 0x01, 0, 0));
    // The receive folder opens, then the first item does not.
    FailCall("IMsgStore::OpenEntry", MAPI_E_NOT_FOUND, 1, 1);
    // The failure hits the first item only. The export must go on to the second, count one lost
    // and one exported, and still report failure, so that a partial export is not taken for a
    // complete one.
    HRESULT hr = Export(store, false);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(profile->m_itemsLost, 1u);
    EXPECT_EQ(profile->m_itemsExported, 1u);
    EXPECT_EQ(Count("INBOX"), 1);
}

TEST_F(ExportDriver, ADateOutsideWhatTheServerCarriesIsLeftOut) {
    MemStore store;
    // 1965 is 157,766,400 seconds before 1970 and so a negative Unix time. The date must be
    // dropped, not the message: the item still has to arrive, with a date that does not show 1965.
    store.AddMessage(store.Inbox(), Note("old", 0x01, 0, 0, kTooEarly));
    ASSERT_EQ(Export(store, false), S_OK);
    EXPECT_EQ(Count("INBOX"), 1);
    EXPECT_EQ(Fetch("INBOX", "date.received").find("1965"), std::string::npos);
}

TEST_F(ExportDriver, AStoreWithoutAnInboxStillExportsItsFolders) {
    MemStore store;
    MemStore::Item notes = store.AddFolder(store.IpmSubtree(), "Notes", "IPF.StickyNote");
    store.AddMessage(
        notes, {StringProp(PR_MESSAGE_CLASS_A, "IPM.StickyNote"),
                StringProp(PR_SUBJECT_A, "Remember"), TimeProp(PR_CREATION_TIME, kDelivered)});
    // With no receive folder there is no Inbox to start from, but the tree below the top folder
    // can still be walked, so the result stays S_OK.
    FailCall("IMsgStore::GetReceiveFolder", MAPI_E_NOT_FOUND);
    ASSERT_EQ(Export(store, true), S_OK);
    EXPECT_EQ(profile->m_itemsExported, 1u);
    EXPECT_EQ(Count("Notes"), 1);
}

TEST_F(ExportDriver, AnUnreachableServerFailsTheExportAndSaysSo) {
    // Set before Export, which builds its Profile from the configuration. The port was free when
    // asked for, so no server is expected to answer there.
    config->IncomingPort = static_cast<unsigned short>(qbtest::FreeLoopbackPort());
    MemStore store;
    store.AddMessage(store.Inbox(), Note("one", 0x01, 0, 0));
    HRESULT hr = Export(store, false);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
}

}  // namespace
