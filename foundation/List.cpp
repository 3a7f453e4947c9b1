/*
 * Keeps heap-allocated items in a doubly linked list that owns them, with a single cursor for
 * walking and for positional inserts. Link and Unlink hold the common bookkeeping of head, tail,
 * cursor and count; the cursor inserts, MoveToFront and Exchange rewire the links themselves.
 * First, Next, Last and Prev share the one cursor, so two such walks over the same list disturb
 * each other, while the searches and VisitAll use local pointers. Nothing here takes a lock.
 */
#include "foundation/List.h"

#include <cstring>

#include "foundation/DebugLog.h"

namespace {
// Byte-wise over the shorter length, unsigned; on an equal prefix the shorter is less.
int CompareNames(const std::string& a, const std::string& b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    // Bytes are compared as they are, so sorting is case-sensitive although FindNamed is not. "ab"
    // against "abc" is equal over two bytes, and the length then makes it the lesser.
    int r = n ? memcmp(a.data(), b.data(), n) : 0;
    if (r != 0)
        return r;
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}
}  // namespace

ListItem::ListItem() : id(0), next(nullptr), prev(nullptr) {}
ListItem::ListItem(const std::string& name) : name(name), id(0), next(nullptr), prev(nullptr) {}
ListItem::ListItem(const std::string& name, int id)
    : name(name), id(id), next(nullptr), prev(nullptr) {}
ListItem::ListItem(int id) : id(id), next(nullptr), prev(nullptr) {}
ListItem::~ListItem() {}

void ListItem::Visit() {}

// An item with a nonzero id is not copied and yields null, which callers must expect. The copy is
// unlinked and belongs to the caller.
ListItem* ListItem::Clone() {
    if (id != 0)
        return nullptr;
    return new ListItem(name);
}

void ListItem::SetName(const std::string& newName) {
    name = newName;
}

bool ListItem::Equals(const ListItem* other) const {
    if (!other)
        return false;
    // Equality needs the same name and a shared neighbour pointer. Null counts as shared, so two
    // unlinked items with equal names are equal.
    return (prev == other->prev || next == other->next) && name == other->name;
}

bool ListItem::NameLess(const ListItem* other) const {
    return CompareNames(name, other->name) < 0;
}

bool ListItem::NameGreater(const ListItem* other) const {
    return CompareNames(name, other->name) > 0;
}

List::List() : count(0), head(nullptr), tail(nullptr), cursor(nullptr) {}

// Walking the source moves its cursor, which is why the parameter is not const. Since each copy
// goes in at the head, A, B, C becomes C, B, A, and items that Clone declines are left out.
List::List(List& other) : count(0), head(nullptr), tail(nullptr), cursor(nullptr) {
    for (ListItem* item = other.First(); item; item = other.Next()) {
        ListItem* copy = item->Clone();
        if (copy)
            AddHead(copy);
    }
}

List::~List() {
    DeleteAll();
}

// Overwrites the item's links, so the item must not be in a list already. The first item also
// becomes the cursor; later ones leave the cursor where it is.
void List::Link(ListItem* item, bool atTail) {
    item->next = nullptr;
    item->prev = nullptr;
    if (!head) {
        head = tail = cursor = item;
    } else if (atTail) {
        tail->next = item;
        item->prev = tail;
        tail = item;
    } else {
        item->next = head;
        head->prev = item;
        head = item;
    }
    ++count;
}

// On success the list owns the item and will delete it.
int List::Add(ListItem* item, bool atTail) {
    if (!item)
        return -1;
    Link(item, atTail);
    return 0;
}

int List::AddHead(ListItem* item) {
    return Add(item, false);
}

int List::InsertBeforeCursor(ListItem* item) {
    if (!item)
        return -1;
    if (!head) {
        Link(item, true);
        return 0;
    }
    // A list with items can lack a cursor, since unlinking the tail while the cursor is on it
    // leaves the cursor null.
    if (!cursor)
        return -1;
    item->next = cursor;
    item->prev = cursor->prev;
    if (cursor->prev)
        cursor->prev->next = item;
    else
        head = item;
    cursor->prev = item;
    // The cursor moves to the new item, so inserting X and then Y before C gives Y, X, C.
    cursor = item;
    ++count;
    return 0;
}

int List::InsertAfterCursor(ListItem* item) {
    if (!item)
        return -1;
    if (!head) {
        Link(item, true);
        return 0;
    }
    if (!cursor)
        return -1;
    item->prev = cursor;
    item->next = cursor->next;
    if (cursor->next)
        cursor->next->prev = item;
    // The cursor stays put, so inserting X and then Y after A gives A, Y, X.
    cursor->next = item;
    if (tail == cursor)
        tail = item;
    ++count;
    return 0;
}

bool List::MoveToFront(ListItem* item) {
    if (!head || item == head)
        return false;
    // The search proves that the item is in this list and behind the head, so item->prev can be
    // followed below without a null test.
    ListItem* found = head->next;
    while (found && found != item)
        found = found->next;
    if (!found)
        return false;
    // The tail has to step back before item->prev is cleared further down. Cursor and count are
    // unaffected by the move.
    if (item == tail)
        tail = item->prev;
    if (item->next)
        item->next->prev = item->prev;
    item->prev->next = item->next;
    item->prev = nullptr;
    item->next = head;
    head->prev = item;
    head = item;
    return true;
}

// Does not check membership, so the item must be in this list. The cursor passes to the following
// item, or to null at the tail, and the item keeps its old link values.
void List::Unlink(ListItem* item) {
    if (item == cursor)
        cursor = item->next;
    if (item == tail)
        tail = item->prev;
    if (item == head) {
        head = item->next;
        if (head)
            head->prev = nullptr;
    } else {
        item->prev->next = item->next;
        if (item->next)
            item->next->prev = item->prev;
    }
    --count;
}

int List::Remove(ListItem* item) {
    if (!item)
        return -1;
    // During a walk, removing the current item already puts the cursor on its successor, so
    // calling Next straight afterwards would skip that one.
    Unlink(item);
    delete item;
    return 0;
}

int List::RemoveNamed(std::string name) {
    ListItem* item = FindNamed(name);
    if (!item)
        return -1;
    return Remove(item);
}

int List::RemoveNamed(const char* name) {
    return RemoveNamed(std::string(name ? name : ""));
}

// Hands ownership back to the caller, who must delete the item or add it to a list again.
int List::Detach(ListItem* item) {
    if (!item)
        return -1;
    Unlink(item);
    return 0;
}

void List::DeleteAll() {
    while (head) {
        ListItem* item = head;
        // The successor is read before the delete, as the item's memory is gone afterwards.
        head = item->next;
        delete item;
    }
    count = 0;
    tail = nullptr;
    cursor = nullptr;
}

// Ignores case and returns the match nearest the head; later items of the same name stay hidden.
ListItem* List::FindNamed(std::string name) const {
    for (ListItem* item = head; item; item = item->next)
        if (_stricmp(item->name.c_str(), name.c_str()) == 0)
            return item;
    return nullptr;
}

ListItem* List::FindNamed(const char* name) const {
    return FindNamed(std::string(name ? name : ""));
}

// Ids need not be unique, and an item built without one has id 0, so 0 finds the first such item.
ListItem* List::FindById(int id) const {
    for (ListItem* item = head; item; item = item->next)
        if (item->id == id)
            return item;
    return nullptr;
}

bool List::Contains(const ListItem* item) const {
    if (!item)
        return false;
    for (ListItem* p = head; p; p = p->next)
        if (p == item)
            return true;
    return false;
}

bool List::SetCursor(ListItem* item) {
    // The membership test keeps the cursor from pointing into another list; on failure the old
    // cursor stays.
    if (!Contains(item))
        return false;
    cursor = item;
    return true;
}

ListItem* List::First() {
    cursor = head;
    return cursor;
}

ListItem* List::Next() {
    // At the tail this returns null without moving, so a following Prev gives the last item but
    // one.
    if (!cursor || !cursor->next)
        return nullptr;
    cursor = cursor->next;
    return cursor;
}

ListItem* List::Last() {
    cursor = tail;
    return cursor;
}

ListItem* List::Prev() {
    if (!cursor || cursor == head || !cursor->prev)
        return nullptr;
    cursor = cursor->prev;
    return cursor;
}

void List::VisitAll() {
    // The next pointer is read after Visit returns, so the item must still exist then.
    for (ListItem* item = head; item; item = item->next)
        item->Visit();
}

// Swaps the places of two items, earlier nearer the head.
void List::Exchange(ListItem* earlier, ListItem* later) {
    ListItem* before = earlier->prev;
    ListItem* after = later->next;
    // Neighbours need their own case: the general branch would take later as earlier's successor
    // and link it to itself.
    if (earlier->next == later) {
        later->prev = before;
        later->next = earlier;
        earlier->prev = later;
        earlier->next = after;
    } else {
        ListItem* earlierNext = earlier->next;
        ListItem* laterPrev = later->prev;
        later->prev = before;
        later->next = earlierNext;
        earlierNext->prev = later;
        laterPrev->next = earlier;
        earlier->prev = laterPrev;
        earlier->next = after;
    }
    if (before)
        before->next = later;
    else
        head = later;
    if (after)
        after->prev = earlier;
    else
        tail = earlier;
}

// Order 1 sorts ascending, any other value descending. Nodes are relinked rather than their
// contents swapped, so item pointers and the cursor stay on the same items. Equal names may change
// their relative order: B1, B2, A becomes A, B2, B1.
void List::Sort(int order) {
    if (!head || count == 1)
        return;
    for (ListItem* a = head; a; a = a->next) {
        for (ListItem* b = a->next; b; b = b->next) {
            bool outOfOrder = order == 1 ? a->NameGreater(b) : a->NameLess(b);
            if (outOfOrder) {
                // For C, A, B ascending, the first exchange gives A, C, B. The pointers are then
                // swapped so that a stands on the first place again, and the next pass yields A,
                // B, C.
                Exchange(a, b);
                // Keep walking from the same places in the list.
                ListItem* t = a;
                a = b;
                b = t;
            }
        }
    }
}

// Reports a mismatch of head and tail but repairs nothing, and count is not compared with the
// links.
void List::CheckConsistency() {
    if (head && !tail)
        DebugLog(100, "Assert in %s:%d - %s\n", QB_FILE, __LINE__,
                 "Tail is NULL and it shouldn't be!!");
    if (!head && tail)
        DebugLog(100, "Assert in %s:%d - %s\n", QB_FILE, __LINE__,
                 "Head is NULL and it shouldn't be!!");
}

// The caller owns the returned list. Each character of delimiters separates on its own and runs of
// them count as one, so "a,,b" gives two items. Adding at the head leaves the last piece first.
List* SplitToList(const std::string& text, const std::string& delimiters) {
    List* list = new List;
    // Like strtok: the text ends at its first NUL.
    std::string copy(text.c_str());
    size_t pos = copy.find_first_not_of(delimiters);
    while (pos != std::string::npos) {
        size_t end = copy.find_first_of(delimiters, pos);
        list->AddHead(new ListItem(copy.substr(pos, end == std::string::npos ? end : end - pos)));
        if (end == std::string::npos)
            break;
        pos = copy.find_first_not_of(delimiters, end);
    }
    return list;
}
