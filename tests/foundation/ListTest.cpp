/*
 * Exercises a doubly linked list whose items carry their own links, while the list keeps head,
 * tail, count and a cursor. The tests build a list, often with Make, change it, and compare the
 * result of Names, which also verifies the links, the tail and the count on its way. The cursor
 * gets as much attention as the order, because several operations move it and others must leave it
 * alone. Items handed to the list are created with new, since Remove and DeleteAll delete them;
 * Detach gives an item back to the caller.
 */
#include "foundation/List.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/DebugLog.h"
#include "tests/support/TestSupport.h"

namespace {

// Counts destructions so ownership is visible.
struct Tracked : ListItem {
    explicit Tracked(const std::string& n, int* deaths) : ListItem(n), deaths(deaths) {}
    // Deleting through a ListItem pointer still reaches this destructor, so the counter also sees
    // items that the list deletes.
    ~Tracked() override { ++*deaths; }
    // The text is static and shared by all Tracked items, so a test must clear it before it starts
    // a visit.
    void Visit() override { visited += GetName(); }
    int* deaths;
    static std::string visited;
};
std::string Tracked::visited;

// Names from head to tail, checking every link on the way in both directions.
std::string Names(const List& list) {
    std::string out;
    const ListItem* prev = nullptr;
    int n = 0;
    for (const ListItem* p = list.head; p; p = p->next) {
        EXPECT_EQ(p->prev, prev) << "back link of " << p->name;
        if (!out.empty())
            out += ",";
        out += p->name;
        prev = p;
        ++n;
    }
    // After the walk prev is the last item reached, or null for an empty list, so this one
    // comparison covers both cases.
    EXPECT_EQ(list.tail, prev);
    EXPECT_EQ(list.count, n);
    if (!list.head) {
        EXPECT_EQ(list.cursor, nullptr);
    }
    return out;
}

// The caller owns the returned list. Names keep their order, and the cursor stays on the first
// one, as the next test shows.
List* Make(const std::vector<std::string>& names) {
    List* list = new List;
    for (const auto& n : names)
        list->Add(new ListItem(n), true);
    return list;
}

TEST(List, AddKeepsCursorOnFirstItem) {
    List list;
    ListItem* a = new ListItem("a");
    EXPECT_EQ(list.Add(a, true), 0);
    EXPECT_EQ(list.cursor, a);
    list.Add(new ListItem("b"), true);
    list.AddHead(new ListItem("c"));
    EXPECT_EQ(list.cursor, a);
    EXPECT_EQ(Names(list), "c,a,b");
    EXPECT_EQ(list.Add(nullptr, true), -1);
    EXPECT_EQ(list.count, 3);
}

// Running off either end returns null but leaves the cursor on the last item reached. That is why
// Prev gives a, and not b, after Next has failed twice at the tail.
TEST(List, NextAndPrevStopAtTheEnds) {
    std::unique_ptr<List> list(Make({"a", "b"}));
    EXPECT_EQ(list->First()->name, "a");
    EXPECT_EQ(list->Next()->name, "b");
    EXPECT_EQ(list->Next(), nullptr);
    EXPECT_EQ(list->Next(), nullptr);
    EXPECT_EQ(list->cursor, list->tail);
    EXPECT_EQ(list->Prev()->name, "a");
    EXPECT_EQ(list->Prev(), nullptr);
    EXPECT_EQ(list->cursor, list->head);
    EXPECT_EQ(list->Last()->name, "b");
    List empty;
    EXPECT_EQ(empty.First(), nullptr);
    EXPECT_EQ(empty.Next(), nullptr);
    EXPECT_EQ(empty.Prev(), nullptr);
    EXPECT_EQ(empty.Last(), nullptr);
}

struct RemoveCase {
    std::vector<std::string> names;
    int cursorAt;  // index of the cursor before removal
    int removeAt;
    const char* after;
    const char* cursorAfter;  // null for no cursor
};

TEST(List, RemoveRelinksAndMovesCursor) {
    const RemoveCase cases[] = {
        {{"a", "b"}, 0, 0, "b", "b"},             // head of two: a lone item remains
        {{"a", "b", "c"}, 1, 1, "a,c", "c"},      // cursor item: cursor to the next
        {{"a", "b", "c"}, 2, 2, "a,b", nullptr},  // cursor on the tail: cursor gone
        {{"a", "b", "c"}, 0, 2, "a,b", "a"},      // tail, cursor elsewhere
        {{"a"}, 0, 0, "", nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<List> list(Make(c.names));
        // The pointers are collected before anything is removed, because Remove deletes its item
        // and the links could no longer be followed to it.
        std::vector<ListItem*> items;
        for (ListItem* p = list->head; p; p = p->next)
            items.push_back(p);
        list->cursor = items[c.cursorAt];
        EXPECT_EQ(list->Remove(items[c.removeAt]), 0);
        EXPECT_EQ(Names(*list), c.after);
        EXPECT_EQ(list->cursor ? list->cursor->name : "<none>",
                  c.cursorAfter ? c.cursorAfter : "<none>")
            << c.after;
        if (list->count == 1) {
            EXPECT_EQ(list->head, list->tail);
            EXPECT_EQ(list->head->next, nullptr);
            EXPECT_EQ(list->head->prev, nullptr);
        }
    }
}

// The death count follows ownership step by step: Detach leaves it at 0, Remove makes it 1,
// RemoveNamed finds d despite the capital and makes it 2, and DeleteAll takes c for 3. Only the
// explicit delete of b brings it to 4, which shows that the list no longer held b.
TEST(List, RemoveDetachAndDeleteAllOwnership) {
    int deaths = 0;
    List* list = new List;
    Tracked* a = new Tracked("a", &deaths);
    Tracked* b = new Tracked("b", &deaths);
    list->Add(a, true);
    list->Add(b, true);
    list->Add(new Tracked("c", &deaths), true);
    list->Add(new Tracked("d", &deaths), true);
    EXPECT_EQ(list->Detach(b), 0);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(list->Remove(a), 0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list->Remove(nullptr), -1);
    EXPECT_EQ(list->Detach(nullptr), -1);
    EXPECT_EQ(list->RemoveNamed("D"), 0);
    EXPECT_EQ(list->RemoveNamed("zz"), -1);
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(Names(*list), "c");
    list->DeleteAll();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(Names(*list), "");
    EXPECT_EQ(list->tail, nullptr);
    delete list;
    delete b;
    EXPECT_EQ(deaths, 4);
}

TEST(List, FindNamedFoldsAsciiCaseOnly) {
    List list;
    ListItem* inbox = new ListItem("INBOX");
    ListItem* empty = new ListItem(7);
    ListItem* accented = new ListItem("\xc3\x89t\xc3\xa9");  // UTF-8 "Ete" with accents
    list.Add(inbox, true);
    list.Add(empty, true);
    list.Add(accented, true);
    EXPECT_EQ(list.FindNamed("inbox"), inbox);
    EXPECT_EQ(list.FindNamed(std::string("InBoX")), inbox);
    EXPECT_EQ(list.FindNamed(""), empty);
    EXPECT_EQ(list.FindNamed(static_cast<const char*>(nullptr)), empty);
    // The capital accented letter ends in byte 0x89 and the small one in 0xA9. Bytes outside ASCII
    // must match exactly, so this lookup fails, while the next one succeeds because just t and T
    // differ.
    EXPECT_EQ(list.FindNamed("\xc3\xa9T\xc3\xa9"), nullptr);
    EXPECT_EQ(list.FindNamed("\xc3\x89T\xc3\xa9"), accented);
    EXPECT_EQ(list.FindById(7), empty);
    EXPECT_EQ(list.FindById(8), nullptr);
    EXPECT_TRUE(list.Contains(inbox));
    // It has the same name as a member, so the refusals below show that membership goes by
    // address. SetCursor leaves the cursor where it was when it refuses.
    ListItem stranger("INBOX");
    EXPECT_FALSE(list.Contains(&stranger));
    EXPECT_FALSE(list.SetCursor(&stranger));
    EXPECT_EQ(list.cursor, inbox);
    EXPECT_TRUE(list.SetCursor(accented));
    EXPECT_EQ(list.cursor, accented);
}

// Inserting before the cursor moves the cursor to the new item; inserting after it does not. From
// a, adding m keeps the cursor on a, so n then lands directly before a and the order becomes
// x,n,a,m,b,y. On an empty list the item is accepted and gets the cursor.
TEST(List, CursorInsertion) {
    std::unique_ptr<List> list(Make({"a", "b"}));
    list->First();
    ListItem* x = new ListItem("x");
    EXPECT_EQ(list->InsertBeforeCursor(x), 0);  // before the head
    EXPECT_EQ(list->cursor, x);
    EXPECT_EQ(Names(*list), "x,a,b");
    list->Last();
    EXPECT_EQ(list->InsertAfterCursor(new ListItem("y")), 0);  // after the tail
    EXPECT_EQ(list->cursor->name, "b");
    EXPECT_EQ(list->tail->name, "y");
    list->Prev();  // a
    list->InsertAfterCursor(new ListItem("m"));
    list->InsertBeforeCursor(new ListItem("n"));
    EXPECT_EQ(Names(*list), "x,n,a,m,b,y");
    EXPECT_EQ(list->cursor->name, "n");

    List empty;
    EXPECT_EQ(empty.InsertAfterCursor(new ListItem("only")), 0);
    EXPECT_EQ(Names(empty), "only");
    EXPECT_EQ(empty.cursor, empty.head);
}

TEST(List, CursorInsertionWithoutCursorRefuses) {
    // Removing the cursor's item at the tail leaves a non-empty list without cursor.
    std::unique_ptr<List> list(Make({"c", "d", "e"}));
    list->Last();
    list->Remove(list->cursor);
    ASSERT_EQ(list->cursor, nullptr);
    // A refused item stays with the caller, so an object on the stack will do here.
    ListItem item("z");
    EXPECT_EQ(list->InsertBeforeCursor(&item), -1);
    EXPECT_EQ(list->InsertAfterCursor(&item), -1);
    EXPECT_EQ(Names(*list), "c,d");
}

// Moving the head returns false because nothing changes. The order goes from a,b,c to c,a,b, then
// a,c,b, then b,a,c, covering the tail, a middle item and the tail again. The cursor follows its
// item, not its position.
TEST(List, MoveToFront) {
    std::unique_ptr<List> list(Make({"a", "b", "c"}));
    ListItem* b = list->head->next;
    ListItem* c = list->tail;
    list->Last();
    EXPECT_FALSE(list->MoveToFront(list->head));
    EXPECT_TRUE(list->MoveToFront(c));  // the tail
    EXPECT_EQ(Names(*list), "c,a,b");
    EXPECT_EQ(list->cursor, c);
    EXPECT_TRUE(list->MoveToFront(list->head->next));  // a middle item
    EXPECT_EQ(Names(*list), "a,c,b");
    EXPECT_TRUE(list->MoveToFront(b));
    EXPECT_EQ(Names(*list), "b,a,c");
    ListItem stranger("s");
    EXPECT_FALSE(list->MoveToFront(&stranger));
    List empty;
    EXPECT_FALSE(empty.MoveToFront(&stranger));
    EXPECT_EQ(list->count, 3);
}

TEST(List, SortBothOrdersKeepsLinksAndCursor) {
    struct SortCase {
        std::vector<std::string> names;
        int order;
        const char* sorted;
    };
    const SortCase cases[] = {
        {{"b", "a", "ab"}, 1, "a,ab,b"},
        {{"b", "a", "ab"}, 0, "b,ab,a"},
        {{"b", "a"}, 1, "a,b"},
        {{"e", "d", "c", "b", "a"}, 1, "a,b,c,d,e"},
        {{"a", "c", "b", "e", "d", "a"}, 2, "e,d,c,b,a,a"},
        {{"B", "a", "\xe9", "A"}, 1, "A,B,a,\xe9"},  // bytes unsigned, no case folding
        {{"x"}, 1, "x"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<List> list(Make(c.names));
        // The second item is used where there is one, since the cursor has to stay with its item
        // when sorting moves it elsewhere. Order 1 sorts upwards; the cases with 0 and 2 both sort
        // downwards.
        ListItem* cur = list->head->next ? list->head->next : list->head;
        list->cursor = cur;
        list->Sort(c.order);
        EXPECT_EQ(Names(*list), c.sorted);
        EXPECT_EQ(list->cursor, cur);
    }
    List empty;
    empty.Sort(1);
    EXPECT_EQ(Names(empty), "");
}

TEST(List, NameComparisonsAndEquals) {
    ListItem a("a"), ab("ab"), b("b"), a2("a");
    EXPECT_TRUE(a.NameLess(&ab));
    EXPECT_TRUE(ab.NameLess(&b));
    EXPECT_TRUE(b.NameGreater(&a));
    EXPECT_FALSE(a.NameLess(&a2));
    EXPECT_FALSE(a.NameGreater(&a2));
    EXPECT_TRUE(a.Equals(&a2));  // both unlinked: same null links
    List list;
    ListItem* x = new ListItem("a");
    ListItem* y = new ListItem("a");
    ListItem* z = new ListItem("a");
    list.Add(x, true);
    list.Add(y, true);
    list.Add(z, true);
    // Equals looks at the links as well as the name: x has no item before it and z has none after
    // it. It also respects case, unlike FindNamed.
    EXPECT_FALSE(x->Equals(z));  // different neighbours on both sides
    EXPECT_TRUE(y->Equals(y));
    ListItem upper("A");
    EXPECT_FALSE(a.Equals(&upper));
}

TEST(List, CloneCarriesOnlyTheName) {
    int deaths = 0;
    Tracked item("Port", &deaths);
    ListItem* clone = item.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "Port");
    EXPECT_EQ(clone->GetId(), 0);
    delete clone;  // a plain ListItem: the Tracked destructor does not run
    EXPECT_EQ(deaths, 0);
    // An item with an id gives no clone, which is also why b is missing from the copied list in
    // the next test.
    ListItem withId("x", 5);
    EXPECT_EQ(withId.Clone(), nullptr);
}

TEST(List, CopyHoldsClonesInReverseAndSkipsItemsWithId) {
    List source;
    source.Add(new ListItem("a"), true);
    source.Add(new ListItem("b", 5), true);
    source.Add(new ListItem("c"), true);
    // The copy comes out reversed, c,a from a,b,c. Copying also moves the cursor of the source,
    // which ends up on its tail, so code that is walking a list loses its place when it copies it.
    List copy(source);
    EXPECT_EQ(Names(copy), "c,a");
    EXPECT_EQ(source.cursor, source.tail);
    EXPECT_NE(copy.head, source.tail);
    EXPECT_EQ(Names(source), "a,b,c");
}

TEST(List, VisitAllRunsHeadToTail) {
    int deaths = 0;
    List list;
    list.Add(new Tracked("1", &deaths), true);
    list.Add(new ListItem("plain"), true);
    list.Add(new Tracked("2", &deaths), true);
    Tracked::visited.clear();
    list.VisitAll();
    EXPECT_EQ(Tracked::visited, "12");
}

// Each character of the second argument is a delimiter, and the pieces end up in reverse order.
// Runs of delimiters produce no empty items, and text without any pieces gives an empty list, not
// null. With no delimiters the whole text is one item.
TEST(List, SplitToList) {
    struct SplitCase {
        const char* text;
        const char* delimiters;
        const char* names;
    };
    const SplitCase cases[] = {
        {"a,b;c", ",;", "c,b,a"}, {",,a,,b,,", ",", "b,a"}, {"", ",", ""},
        {",,,", ",", ""},         {"whole", "", "whole"},   {"one two", ",", "one two"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<List> list(SplitToList(c.text, c.delimiters));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Names(*list), c.names) << c.text;
    }
}

TEST(List, CheckConsistencyLogsAssertions) {
    OpenDebugLog(nullptr, 2, "");
    SetDebugLevel(0xFFFFFFFFu);
    platform::ClearDebugOutput();  // the banner
    List list;
    ListItem item("x");
    list.CheckConsistency();
    EXPECT_EQ(platform::DebugOutput(), "");
    // Fields are set by hand to break the rule that head and tail are either both null or both
    // set.
    list.head = &item;
    list.CheckConsistency();
    std::string out = platform::DebugOutput();
    EXPECT_NE(out.find("Assert in List.cpp:"), std::string::npos) << out;
    EXPECT_NE(out.find(" - Tail is NULL and it shouldn't be!!\n"), std::string::npos) << out;
    platform::ClearDebugOutput();
    list.head = nullptr;
    list.tail = &item;
    list.CheckConsistency();
    out = platform::DebugOutput();
    EXPECT_EQ(out.rfind("Assert in List.cpp:", 0), 0u) << out;
    EXPECT_NE(out.find(" - Head is NULL and it shouldn't be!!\n"), std::string::npos) << out;
    list.tail = nullptr;
    SetDebugLevel(100 - 1);
    platform::ClearDebugOutput();
    list.head = &item;
    list.CheckConsistency();
    EXPECT_EQ(platform::DebugOutput(), "");
    // The item lives on the stack, so it is unhooked before the list is destroyed.
    list.head = nullptr;
    SetDebugLevel(0);
}

}  // namespace
