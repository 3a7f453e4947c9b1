// The intrusive list that holds the system's own objects. Every listed object
// derives from ListItem; a List owns its items and deletes them through the
// item's virtual destructor when they are removed or the list is cleared.
#pragma once

#include <string>

class ListItem {
  public:
    ListItem();
    explicit ListItem(const std::string& name);
    ListItem(const std::string& name, int id);
    explicit ListItem(int id);
    virtual ~ListItem();

    // Empty here; derived classes that guard their state override it.
    virtual void Visit();
    // A plain ListItem with this item's name, or null when the id is not 0.
    // The caller owns the result.
    virtual ListItem* Clone();

    void SetName(const std::string& name);
    const std::string& GetName() const { return name; }
    int GetId() const { return id; }
    ListItem* GetNext() const { return next; }
    ListItem* GetPrev() const { return prev; }

    // True when both share a prev or a next link and their names match exactly.
    bool Equals(const ListItem* other) const;
    // Byte-wise name order (unsigned bytes; a shorter equal prefix is less).
    bool NameLess(const ListItem* other) const;
    bool NameGreater(const ListItem* other) const;

    std::string name;
    int id;
    ListItem* next;
    ListItem* prev;

  private:
    ListItem(const ListItem&) = delete;
    ListItem& operator=(const ListItem&) = delete;
};

class List {
  public:
    List();
    // Copies the clones of the source's items, in reverse order; items that
    // cannot be cloned (non-zero id) are left out. Moves the source's cursor
    // to its last item.
    List(List& other);
    // Deletes what is still linked in, so a forgotten DeleteAll leaks nothing.
    ~List();

    // All return 0; -1 for a null item (nothing changes, the caller keeps it).
    int Add(ListItem* item, bool atTail = true);
    int AddHead(ListItem* item);
    // The cursor insertions also give -1 when the list is not empty and has no
    // cursor (after the cursor ran off the tail), leaving the item to the caller.
    int InsertBeforeCursor(ListItem* item);
    int InsertAfterCursor(ListItem* item);
    bool MoveToFront(ListItem* item);

    // Unlinks and deletes; the item must be in this list.
    int Remove(ListItem* item);
    int RemoveNamed(std::string name);
    int RemoveNamed(const char* name);
    // Unlinks without deleting: the caller owns the item afterwards.
    int Detach(ListItem* item);
    void DeleteAll();

    // First item from the head whose name matches, ASCII case folded; a null
    // name is taken as empty.
    ListItem* FindNamed(std::string name) const;
    ListItem* FindNamed(const char* name) const;
    ListItem* FindById(int id) const;
    bool Contains(const ListItem* item) const;

    bool SetCursor(ListItem* item);
    ListItem* First();
    ListItem* Next();
    ListItem* Last();
    ListItem* Prev();

    void VisitAll();
    // order 1 ascending by name, any other value descending.
    void Sort(int order);
    // Logs assertion lines when head and tail disagree about emptiness.
    void CheckConsistency();

    int GetCount() const { return count; }
    ListItem* GetHead() const { return head; }
    ListItem* GetTail() const { return tail; }
    ListItem* GetCursor() const { return cursor; }

    int count;
    ListItem* head;
    ListItem* tail;
    ListItem* cursor;

  private:
    List& operator=(const List&) = delete;
    void Link(ListItem* item, bool atTail);
    void Unlink(ListItem* item);
    void Exchange(ListItem* earlier, ListItem* later);
};

// A new list (owned by the caller) of the tokens of text between any of the
// delimiter characters, empty tokens skipped, in reverse order.
List* SplitToList(const std::string& text, const std::string& delimiters);
