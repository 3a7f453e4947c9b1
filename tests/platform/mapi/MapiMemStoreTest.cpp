/*
 * Exercises an in-memory message store through the MAPI interfaces. The fixture fills a MemStore
 * directly with folders, messages, a recipient and attachments, then opens it as an IMsgStore. The
 * tests find objects by entry id, read them through tables, properties and streams, and change
 * them to see whether the store keeps the change. Interface pointers are given back with Release
 * and returned buffers with MAPIFreeBuffer, and both have to happen before the fixture lets go of
 * the store.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Mapi.h"
#include "platform/mapi/mapi_memstore.h"
#include "platform/mapi/mapi_testing.h"
#include "tests/support/MapiFixture.h"

using namespace platform::mapi;
using qbtest::Column;

namespace {

typedef std::vector<std::string> Texts;

// Opens an object by entry id and checks that the store reports the expected kind. T has to agree
// with expectedType, because the cast is not checked in any other way. The caller owns the
// reference and must Release it.
template <class T>
T* Open(IMsgStore* store, const std::string& id, ULONG expectedType) {
    ULONG type = 0;
    LPUNKNOWN object = nullptr;
    // EXPECT is used and not ASSERT, since ASSERT can only stand in a function that returns void.
    EXPECT_EQ(store->OpenEntry((ULONG)id.size(), (LPENTRYID)id.data(), nullptr, MAPI_BEST_ACCESS,
                               &type, &object),
              S_OK);
    EXPECT_EQ(type, expectedType);
    return reinterpret_cast<T*>(object);
}

// Gives one property as text, or "(none)" if it cannot be read, so a test can check for absence
// with a plain comparison. The text is made before the buffer holding the value is freed.
std::string Text(IMAPIProp* object, ULONG tag) {
    LPSPropValue v = nullptr;
    if (FAILED(HrGetOneProp(object, tag, &v)))
        return "(none)";
    std::string out = qbtest::ValueText(*v);
    MAPIFreeBuffer(v);
    return out;
}

struct MemStoreTest : ::testing::Test {
    void SetUp() override {
        // The order of these calls matters: hierarchy tables list the folders as they were added,
        // after the Inbox that the store already has.
        archive = mem.AddFolder(mem.IpmSubtree(), "Archive", "IPF.Note");
        calendar = mem.AddFolder(mem.IpmSubtree(), "Calendar", "IPF.Appointment");
        old = mem.AddFolder(archive, "2009");
        note = mem.AddMessage(mem.Inbox(), {StringProp(PR_SUBJECT_A, "Hello"),
                                            LongProp(PR_MESSAGE_FLAGS, MSGFLAG_READ),
                                            StringProp(PR_MESSAGE_CLASS_A, "IPM.Note")});
        // This message has no flags, so it is the unread one of the two in the Inbox. It is given
        // a wide subject only, which lets a test ask for the narrow form.
        mem.AddMessage(mem.Inbox(), {WideProp(PR_SUBJECT_W, u"Gr\u00fc\u00dfe")});
        mem.AddRecipient(
            note, {StringProp(PR_DISPLAY_NAME_A, "Ann"), LongProp(PR_RECIPIENT_TYPE, MAPI_TO)});
        attach = mem.AddAttachment(note, {StringProp(PR_ATTACH_LONG_FILENAME_A, "a.txt"),
                                          LongProp(PR_ATTACH_METHOD, ATTACH_BY_VALUE),
                                          BinaryProp(PR_ATTACH_DATA_BIN, "data")});
        // Added without an attach method; the embedded message put into it is what makes it report
        // method 5 later.
        ULONG inner = mem.AddAttachment(note, {});
        mem.AddEmbeddedMessage(inner, {StringProp(PR_SUBJECT_A, "Inner")});
        ASSERT_EQ(mem.OpenStore(&store), S_OK);
    }
    void TearDown() override {
        if (store) {
            // A count of zero proves that no reference to the store was left behind by the test.
            EXPECT_EQ(store->Release(), 0u);
        }
    }
    // Holds the data behind store. TearDown runs before the members are destroyed, so the
    // interface is released while mem still exists.
    MemStore mem;
    IMsgStore* store = nullptr;
    MemStore::Item archive = 0, calendar = 0, old = 0, note = 0, attach = 0;
};

TEST_F(MemStoreTest, FoldersShowTheirTreeAndContents) {
    // The root opens without an id; the subtree is named by the store.
    ULONG type = 0;
    IMAPIFolder* root = nullptr;
    ASSERT_EQ(store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type,
                               reinterpret_cast<LPUNKNOWN*>(&root)),
              S_OK);
    EXPECT_EQ(type, MAPI_FOLDER);
    root->Release();
    LPSPropValue subtreeId = nullptr;
    ASSERT_EQ(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtreeId), S_OK);
    // The id is copied out because freeing the property value frees the bytes it points to.
    std::string id((char*)subtreeId->Value.bin.lpb, subtreeId->Value.bin.cb);
    MAPIFreeBuffer(subtreeId);
    IMAPIFolder* subtree = Open<IMAPIFolder>(store, id, MAPI_FOLDER);

    IMAPITable* table = nullptr;
    ASSERT_EQ(subtree->GetHierarchyTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Inbox", "Archive", "Calendar"}));
    // Only Archive has a folder below it, "2009", so the middle value is 1.
    EXPECT_EQ(Column(table, PR_SUBFOLDERS), (Texts{"0", "1", "0"}));
    EXPECT_EQ(Column(table, PR_CONTENT_COUNT), (Texts{"2", "0", "0"}));
    EXPECT_EQ(Column(table, PR_CONTAINER_CLASS_A),
              (Texts{"IPF.Note", "IPF.Note", "IPF.Appointment"}));
    table->Release();
    // CONVENIENT_DEPTH lists the whole tree below the folder. A child follows its parent directly,
    // so "2009" comes between Archive and Calendar with depth 2, while direct children have depth
    // 1.
    ASSERT_EQ(subtree->GetHierarchyTable(CONVENIENT_DEPTH, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Inbox", "Archive", "2009", "Calendar"}));
    EXPECT_EQ(Column(table, PR_DEPTH), (Texts{"1", "1", "2", "1"}));
    table->Release();
    subtree->Release();

    IMAPIFolder* inbox = Open<IMAPIFolder>(store, mem.EntryId(mem.Inbox()), MAPI_FOLDER);
    EXPECT_EQ(Text(inbox, PR_CONTENT_UNREAD), "1");
    ASSERT_EQ(inbox->GetContentsTable(0, &table), S_OK);
    // The subject stored as wide text comes back as single bytes, FC and DF for the two special
    // letters. The literal is split because the final e is a hex digit and would be taken into the
    // \xdf escape.
    EXPECT_EQ(Column(table, PR_SUBJECT_A), (Texts{"Hello",
                                                  "Gr\xfc\xdf"
                                                  "e"}));
    EXPECT_EQ(Column(table, PR_SUBJECT_W), (Texts{"Hello",
                                                  "Gr\xfc\xdf"
                                                  "e"}));
    table->Release();

    // Folders and messages made through the interfaces show up too.
    IMAPIFolder* made = nullptr;
    ASSERT_EQ(
        inbox->CreateFolder(FOLDER_GENERIC, const_cast<LPTSTR>("Sub"), nullptr, nullptr, 0, &made),
        S_OK);
    IMAPIFolder* again = nullptr;
    // "SUB" collides with "Sub", so folder names are compared without regard to case. No folder
    // comes back from the refused call, so again needs no Release.
    EXPECT_EQ(
        inbox->CreateFolder(FOLDER_GENERIC, const_cast<LPTSTR>("SUB"), nullptr, nullptr, 0, &again),
        MAPI_E_COLLISION);
    IMessage* message = nullptr;
    ASSERT_EQ(made->CreateMessage(nullptr, 0, &message), S_OK);
    SPropValue subject = StringProp(PR_SUBJECT_A, "New");
    ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
    // The subject was set on the open message; it is saved before the contents table is read.
    ASSERT_EQ(message->SaveChanges(0), S_OK);
    message->Release();
    ASSERT_EQ(made->GetContentsTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_SUBJECT_A), (Texts{"New"}));
    table->Release();
    made->Release();
    // The Inbox object was opened before "Sub" existed and still reports it, so the value is
    // worked out when asked for and not when the folder is opened.
    EXPECT_EQ(Text(inbox, PR_SUBFOLDERS), "1");
    inbox->Release();
}

TEST_F(MemStoreTest, MessagesCarryRecipientsAttachmentsAndEmbeddedMessages) {
    IMessage* message = Open<IMessage>(store, mem.EntryId(note), MAPI_MESSAGE);
    // The fixture never sets this property; it follows from the two attachments.
    EXPECT_EQ(Text(message, PR_HASATTACH), "1");
    IMAPITable* table = nullptr;
    ASSERT_EQ(message->GetRecipientTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Ann"}));
    table->Release();
    ASSERT_EQ(message->GetAttachmentTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_ATTACH_NUM), (Texts{"0", "1"}));
    // 1 is ATTACH_BY_VALUE as set by the fixture, and 5 is the method for an embedded message.
    EXPECT_EQ(Column(table, PR_ATTACH_METHOD), (Texts{"1", "5"}));
    table->Release();

    IAttach* file = nullptr;
    // Attachments are opened by the number from PR_ATTACH_NUM, here 0 for the file and 1 for the
    // embedded message.
    ASSERT_EQ(message->OpenAttach(0, nullptr, MAPI_BEST_ACCESS, &file), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(file->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, 0,
                                 reinterpret_cast<LPUNKNOWN*>(&stream)),
              S_OK);
    char buf[16] = {};
    ULONG read = 0;
    // Asking for 16 bytes succeeds although there are just 4, so the text length must be taken
    // from read.
    ASSERT_EQ(stream->Read(buf, sizeof buf, &read), S_OK);
    EXPECT_EQ(std::string(buf, read), "data");
    stream->Release();
    file->Release();

    IAttach* inner = nullptr;
    ASSERT_EQ(message->OpenAttach(1, nullptr, MAPI_BEST_ACCESS, &inner), S_OK);
    IMessage* embedded = nullptr;
    // An embedded message is reached through the data object property with the message interface,
    // where the file's bytes were asked for as a stream.
    ASSERT_EQ(inner->OpenProperty(PR_ATTACH_DATA_OBJ, &IID_IMessage, 0, 0,
                                  reinterpret_cast<LPUNKNOWN*>(&embedded)),
              S_OK);
    EXPECT_EQ(Text(embedded, PR_SUBJECT_A), "Inner");
    EXPECT_EQ(Text(embedded, PR_ENTRYID), "(none)");  // embedded messages have no entry id
    embedded->Release();
    inner->Release();
    EXPECT_EQ(message->OpenAttach(7, nullptr, 0, &inner), MAPI_E_NOT_FOUND);

    // Recipients change by row id.
    SPropValue bob[2] = {StringProp(PR_DISPLAY_NAME_A, "Bob"),
                         LongProp(PR_RECIPIENT_TYPE, MAPI_CC)};
    // One entry with two properties. It points at the bob array on the stack, which has to live
    // until the call returns.
    ADRLIST add = {1, {{0, 2, bob}}};
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_ADD, &add), S_OK);
    ASSERT_EQ(message->GetRecipientTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Ann", "Bob"}));
    // Row ids are read from the table and not assumed, since the store hands them out.
    Texts ids = Column(table, PR_ROWID);
    table->Release();
    // To remove a recipient the row id alone is enough; Ann's name is not needed.
    SPropValue first = LongProp(PR_ROWID, std::stol(ids[0]));
    ADRLIST remove = {1, {{0, 1, &first}}};
    ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, &remove), S_OK);
    ASSERT_EQ(message->GetRecipientTable(0, &table), S_OK);
    EXPECT_EQ(Column(table, PR_DISPLAY_NAME_A), (Texts{"Bob"}));
    table->Release();
    message->Release();
}

TEST_F(MemStoreTest, EntryIdsReceiveFoldersAndNamedProperties) {
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    LPTSTR explicitClass = nullptr;
    // No folder is set for "IPM.Note.Secure", so the search falls back to the shorter class and
    // names the one that matched, in lower case.
    ASSERT_EQ(
        store->GetReceiveFolder(const_cast<LPTSTR>("IPM.Note.Secure"), 0, &cb, &id, &explicitClass),
        S_OK);
    EXPECT_STREQ(explicitClass, "ipm.note");
    std::string inbox = mem.EntryId(mem.Inbox());
    ULONG same = FALSE;
    // Ids are compared by the store and not byte by byte, as MAPI asks of callers.
    ASSERT_EQ(
        store->CompareEntryIDs(cb, id, (ULONG)inbox.size(), (LPENTRYID)inbox.data(), 0, &same),
        S_OK);
    EXPECT_EQ(same, (ULONG)TRUE);
    std::string other = mem.EntryId(archive);
    ASSERT_EQ(
        store->CompareEntryIDs(cb, id, (ULONG)other.size(), (LPENTRYID)other.data(), 0, &same),
        S_OK);
    EXPECT_EQ(same, (ULONG)FALSE);
    MAPIFreeBuffer(id);
    MAPIFreeBuffer(explicitClass);

    mem.SetReceiveFolder("IPM.Appointment", calendar);
    // Once a folder is set for the class, it is found directly. The caller may pass null if it
    // does not want the matching class.
    ASSERT_EQ(store->GetReceiveFolder(const_cast<LPTSTR>("IPM.Appointment"), 0, &cb, &id, nullptr),
              S_OK);
    EXPECT_EQ(std::string((char*)id, cb), mem.EntryId(calendar));
    MAPIFreeBuffer(id);

    // An id of 24 bytes that names nothing is not found, while one of 3 bytes is refused as
    // malformed. The two errors tell a missing object from a bad id.
    std::string bogus(24, 'x');
    ULONG type = 0;
    LPUNKNOWN object = nullptr;
    EXPECT_EQ(store->OpenEntry(24, (LPENTRYID)bogus.data(), nullptr, 0, &type, &object),
              MAPI_E_NOT_FOUND);
    EXPECT_EQ(store->OpenEntry(3, (LPENTRYID)bogus.data(), nullptr, 0, &type, &object),
              MAPI_E_INVALID_ENTRYID);

    // A named property: the same id for the same name, and the name back.
    GUID set = PSETID_Common;
    MAPINAMEID name{&set, MNID_ID, {0x8530}};
    LPMAPINAMEID names[] = {&name};
    LPSPropTagArray tags = nullptr;
    // MAPI_CREATE lets the store assign an id if the name has none yet.
    ASSERT_EQ(store->GetIDsFromNames(1, names, MAPI_CREATE, &tags), S_OK);
    ULONG tag = tags->aulPropTag[0];
    // Asking the MemStore directly for the same set and number must lead to the same id, not to a
    // second one.
    EXPECT_EQ(PROP_ID(tag), mem.NamedId(PSETID_Common, 0x8530));
    MAPIFreeBuffer(tags);
    IMessage* message = Open<IMessage>(store, mem.EntryId(note), MAPI_MESSAGE);
    // The mapping fixes the id of a named property; the type is chosen here, and the same one is
    // needed again to read the value back.
    SPropValue value = StringProp(CHANGE_PROP_TYPE(tag, PT_STRING8), "named");
    ASSERT_EQ(message->SetProps(1, &value, nullptr), S_OK);
    EXPECT_EQ(Text(message, CHANGE_PROP_TYPE(tag, PT_STRING8)), "named");
    SizedSPropTagArray(1, ask) = {1, {CHANGE_PROP_TYPE(tag, PT_STRING8)}};
    // GetNamesFromIDs takes the address of a pointer to the tags, so the sized array is given a
    // pointer variable of its own.
    LPSPropTagArray askp = reinterpret_cast<LPSPropTagArray>(&ask);
    ULONG count = 0;
    LPMAPINAMEID* back = nullptr;
    ASSERT_EQ(message->GetNamesFromIDs(&askp, nullptr, 0, &count, &back), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(back[0]->Kind.lID, 0x8530);
    MAPIFreeBuffer(back);
    message->Release();
}

TEST_F(MemStoreTest, LargeValuesAreReadThroughStreamsAndWritesStick) {
    std::string headers(100, 'h');
    mem.SetProps(note, {StringProp(PR_TRANSPORT_MESSAGE_HEADERS_A, headers),
                        WideProp(PR_BODY_W, WString(60, u'b'))});
    // The limit counts bytes: the body has 60 characters, fewer than 64, but takes 120 bytes and
    // is refused just like the 100 bytes of headers.
    mem.SetLargeValueLimit(64);
    IMessage* message = Open<IMessage>(store, mem.EntryId(note), MAPI_MESSAGE);
    SizedSPropTagArray(3, tags) = {3, {PR_TRANSPORT_MESSAGE_HEADERS_A, PR_BODY_W, PR_SUBJECT_A}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // A warning, not a failure: the values array is filled and has to be freed. The short subject
    // arrives while the two large values are replaced by errors in their own places.
    ASSERT_EQ(message->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values),
              MAPI_W_ERRORS_RETURNED);
    // The id of the requested property is kept and just its type becomes PT_ERROR, so a caller can
    // still tell which value was too large.
    EXPECT_EQ(values[0].ulPropTag, PROP_TAG(PT_ERROR, 0x007D));
    EXPECT_EQ(values[0].Value.err, MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_ENOUGH_MEMORY);
    EXPECT_STREQ(values[2].Value.lpszA, "Hello");
    MAPIFreeBuffer(values);

    IStream* stream = nullptr;
    ASSERT_EQ(message->OpenProperty(PR_TRANSPORT_MESSAGE_HEADERS_A, &IID_IStream, 0, 0,
                                    reinterpret_cast<LPUNKNOWN*>(&stream)),
              S_OK);
    STATSTG st;
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    // The full size is reported, without a terminator, so a reader can make its buffer before the
    // single Read below.
    EXPECT_EQ(st.cbSize.QuadPart, 100u);
    std::string read(100, '\0');
    ULONG got = 0;
    ASSERT_EQ(stream->Read(&read[0], 100, &got), S_OK);
    EXPECT_EQ(read, headers);
    stream->Release();
    ASSERT_EQ(
        message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream)),
        S_OK);
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 120u);  // UTF-16, no terminator
    stream->Release();
    EXPECT_EQ(
        message->OpenProperty(PR_BODY_A, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream)),
        S_OK);  // the wide body as narrow text
    stream->Release();
    // A property the message does not have fails at once, so stream holds nothing to release after
    // this.
    EXPECT_EQ(
        message->OpenProperty(PR_HTML, &IID_IStream, 0, 0, reinterpret_cast<LPUNKNOWN*>(&stream)),
        MAPI_E_NOT_FOUND);
    message->Release();

    // A mark set on the root folder is there for the next opener.
    IMAPIFolder* root = nullptr;
    ULONG type = 0;
    ASSERT_EQ(store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type,
                               reinterpret_cast<LPUNKNOWN*>(&root)),
              S_OK);
    SPropValue mark = BoolProp(PROP_TAG(PT_BOOLEAN, 0x6250), true);
    // A folder needs no SaveChanges: the mark has to be there after the Release and the second
    // OpenEntry.
    ASSERT_EQ(root->SetProps(1, &mark, nullptr), S_OK);
    root->Release();
    ASSERT_EQ(store->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type,
                               reinterpret_cast<LPUNKNOWN*>(&root)),
              S_OK);
    EXPECT_EQ(Text(root, PROP_TAG(PT_BOOLEAN, 0x6250)), "1");
    root->Release();
}

TEST_F(MemStoreTest, CallsFailWhenToldTo) {
    // With 0 and 1 as the last arguments the first call fails and the next one goes through, as
    // the two OpenEntry calls show.
    FailCall("IMsgStore::OpenEntry", MAPI_E_NO_ACCESS, 0, 1);
    ULONG type = 0;
    LPUNKNOWN object = nullptr;
    EXPECT_EQ(store->OpenEntry(0, nullptr, nullptr, 0, &type, &object), MAPI_E_NO_ACCESS);
    ASSERT_EQ(store->OpenEntry(0, nullptr, nullptr, 0, &type, &object), S_OK);
    IMAPIFolder* root = reinterpret_cast<IMAPIFolder*>(object);
    // Failures are chosen by interface and method name. The folder's table call goes by
    // IMAPIContainer, but its GetProps below goes by IMAPIFolder.
    FailCall("IMAPIContainer::GetHierarchyTable", MAPI_E_CALL_FAILED);
    IMAPITable* table = nullptr;
    EXPECT_EQ(root->GetHierarchyTable(0, &table), MAPI_E_CALL_FAILED);
    FailCall("IMAPIFolder::GetProps", MAPI_E_CORRUPT_DATA);
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // Nothing is freed after the failed call, since values is still null as far as the caller may
    // assume.
    EXPECT_EQ(root->GetProps(nullptr, 0, &count, &values), MAPI_E_CORRUPT_DATA);
    root->Release();
    // "IPM.Note" would otherwise be found, as the Inbox receives it, so the error must come from
    // the injected failure.
    FailCall("IMsgStore::GetReceiveFolder", MAPI_E_NOT_FOUND);
    ULONG cb = 0;
    LPENTRYID id = nullptr;
    EXPECT_EQ(store->GetReceiveFolder(const_cast<LPTSTR>("IPM.Note"), 0, &cb, &id, nullptr),
              MAPI_E_NOT_FOUND);
}

}  // namespace
