// Searching, sorting and threading done by the mail layer itself, over the
// message cache, for drivers that cannot do it on the server (and for the
// IMAP driver when the server cannot): the search program's evaluation, the
// short criteria language, local sorting with its sort cache, base subjects,
// and the "ORDEREDSUBJECT" and "REFERENCES" threaders.
//
// Programs handed in stay the caller's unless a flag says to free them
// (SE_FREE for search programs, SO_FREESORTPGM for sort programs). Sort
// results and thread trees are new and owned by the caller (fs_give,
// mail_free_threadnode).
#pragma once

#include "mail/access/mail.h"
#include "mail/access/mail_fetch.h"

// ---------------------------------------------------------------------------
// Search (mail_search.cpp)

// Clears every element's searched bit (unless SE_RETAIN), then runs the
// driver's search, or mail_search_default when it has none; frees pgm with
// SE_FREE. The search's result: 1, or 0 when nothing could be searched.
long mail_search_full(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags);
// Evaluates pgm against every message: a hit is reported to mm_searched by
// UID with SE_UID, otherwise its searched bit is set and mm_searched is told
// its number unless the stream is silent. A charset other than US-ASCII or
// UTF-8 must be known: the program's strings are converted from it first,
// in place. 0 after an unknown charset was reported, else 1.
long mail_search_default(MAILSTREAM* stream, const char* charset, SEARCHPGM* pgm, long flags);
// True when message msgno (or, with a section, the message/rfc822 part of
// that section) passes every criterion of pgm.
long mail_search_msg(MAILSTREAM* stream, unsigned long msgno, const char* section, SEARCHPGM* pgm);
// The packed day number of an element's internal date: (years since 1970) *
// 512 + month * 32 + day, so that numeric order is date order.
unsigned short mail_day_number(const MESSAGECACHE* elt);

// ---------------------------------------------------------------------------
// Text matching (mail_search_text.cpp)

// True when every string occurs in the header text s once its encoded words
// are decoded and its trailing CR and LF dropped (ASCII case ignored); an
// empty text matches only empty strings.
long mail_search_string(const SIZEDTEXT* s, STRINGLIST* st);
// The same over an address list written in RFC 822 form, one address after
// the other joined by ",".
long mail_search_addr(ADDRESS* adr, STRINGLIST* st);
// True when every string occurs in the message (or the message/rfc822 part
// section): in its header when flags is non-zero, or in the decoded contents
// of any body part.
long mail_search_text(MAILSTREAM* stream, unsigned long msgno, const char* section, STRINGLIST* st,
                      long flags);
// The streaming text reader of a low-memory driver's search: reads the text
// in blocks of SEARCHBLOCK bytes, each searched together with the last
// SEARCHSLOP bytes of the one before, dropping the strings found; keeps
// nothing (returns null).
char* mail_search_gets(readfn_t f, void* stream, unsigned long size, GETS_DATA* md);

#define SEARCHBLOCK 2048  // bytes the streaming reader reads at a time
#define SEARCHSLOP 128    // bytes of the block before searched again

// ---------------------------------------------------------------------------
// The short criteria language (mail_criteria.cpp)

// A new program from criteria such as "UNSEEN FROM ann SINCE 1-Feb-2009";
// null after "Unknown search criterion: %.30s" (MM_ERROR, no stream).
SEARCHPGM* mail_criteria(const char* criteria);

// ---------------------------------------------------------------------------
// Sort (mail_sort.cpp)

// The driver's sort, or mail_sort_msgs; frees spg with SO_FREE and pgm with
// SO_FREESORTPGM. Message numbers (UIDs with SO_UID) ended by 0, or null.
unsigned long* mail_sort(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                         long flags);
// Sorts the messages spg selects (run silently), or, without spg, those
// whose searched bit is set. {0} for none; null when the search failed, the
// sort was aborted or a key is unknown. The sort-results callback, when
// registered, gets the result too.
unsigned long* mail_sort_msgs(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg, SORTPGM* pgm,
                              long flags);
// Orders two sort-cache entries (given as SORTCACHE**) by their program's
// keys, then by message number.
int mail_sort_compare(const void* a1, const void* a2);

// ---------------------------------------------------------------------------
// Base subjects (mail_subject.cpp)

// *ret receives a new copy of the base subject of t: encoded words decoded,
// white space collapsed, reply and forward leaders, "(fwd)" trailers, leading
// "[...]" blobs and a "[fwd: ...]" wrapper removed. True when the subject was
// marked as a reply or forward.
long mail_strip_subject(const char* t, char** ret);

// ---------------------------------------------------------------------------
// Threading (mail_thread.cpp, mail_thread_references.cpp)

// The driver's thread, or mail_thread_msgs with mail_sort_msgs as sorter;
// frees spg with SE_FREE.
THREADNODE* mail_thread(MAILSTREAM* stream, const char* type, const char* charset, SEARCHPGM* spg,
                        long flags);
// Runs the local threader named type (any case); the thread-results callback,
// when registered, gets the tree. Null after "No such thread type".
THREADNODE* mail_thread_msgs(MAILSTREAM* stream, const char* type, const char* charset,
                             SEARCHPGM* spg, long flags, sorter_t sorter);
// The two local threaders. Node numbers are UIDs with SE_UID.
THREADNODE* mail_thread_orderedsubject(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg,
                                       long flags, sorter_t sorter);
THREADNODE* mail_thread_references(MAILSTREAM* stream, const char* charset, SEARCHPGM* spg,
                                   long flags, sorter_t sorter);
// Test hook: the sibling and parent links the REFERENCES threader has walked
// on this thread so far (placing, moving and checking containers and
// nodes), so tests count its work instead of timing it.
unsigned long mail_thread_links_walked();
