// What the local search, sort and threading files share (mail_search*.cpp,
// mail_sort.cpp, mail_thread*.cpp); nothing else includes it.
#pragma once

#include <string>

#include "mail/access/mail_layer_private.h"
#include "mail/access/mail_search.h"

namespace mailsearch {

// Puts a text reader in place for a scope and restores the one before. The
// toolkit's own searches need the texts they fetch in hand: a reader the
// application registered would take them away.
class ReaderScope {
  public:
    explicit ReaderScope(mailgets_t reader) : saved_(mail_gets_fn()) { set(reader); }
    ~ReaderScope() { set(saved_); }
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;

  private:
    static void set(mailgets_t reader) {
        mail_parameters(nullptr, SET_GETS, reinterpret_cast<void*>(reader));
    }
    mailgets_t saved_;
};

// The values of every header line of field in a header text, each with its
// continuation lines joined and ending with "\n"; "" when there is none.
std::string header_values(const char* header, unsigned long len, const char* field,
                          unsigned long fieldlen, bool first_only);

// The value of the first header line of field (fetched with peek and the
// given fetch flags), continuation lines joined; false when the header
// holds no such line.
bool fetched_field(MAILSTREAM* stream, unsigned long msgno, const char* field, std::string* value,
                   long flags = 0);

// The selection a sort or thread covers: runs spg (when given) silently, then
// counts the messages whose searched bit is set. -1 when the search failed.
long select_messages(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg);

// The sort-cache entry of message msgno, made when missing; null on failure.
SORTCACHE* sort_entry(MAILSTREAM* stream, unsigned long msgno);

// Sort-cache values shared with threading, each filled only when still empty.
void load_arrival(MAILSTREAM* stream, SORTCACHE* sc);
// The date of the Date text given (without one: of the cached envelope's,
// else of the fetched header line), the arrival when there is none.
void load_date(MAILSTREAM* stream, SORTCACHE* sc, const char* date, bool have_date);
// The subject given (without one: the cached envelope's, else the fetched
// header line), "" when there is none, with its base subject and mark.
void load_subject(MAILSTREAM* stream, SORTCACHE* sc, const char* subject, bool have_subject);

// The cached envelope of a message, without fetching anything; null when
// none is cached.
ENVELOPE* cached_envelope(MAILSTREAM* stream, unsigned long msgno);

// Thread trees (mail_thread.cpp). A node's date is its message's, or for a
// placeholder its first child's.
// A new node for a message (null: a placeholder); num is its number, or its
// UID with SE_UID.
THREADNODE* thread_node(MAILSTREAM* stream, SORTCACHE* sc, long flags);
// The sort-cache entry that dates a node, or null.
const SORTCACHE* thread_dater(const THREADNODE* node);
// Sorts a list of siblings (linked through branch) by date, then by message
// number; returns its new head.
THREADNODE* sort_threads(THREADNODE* list);
// The same for every sibling list of a tree, from the leaves up.
THREADNODE* sort_thread_tree(THREADNODE* top);

}  // namespace mailsearch
