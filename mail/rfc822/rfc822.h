// RFC 822 and MIME: the content coders (base64, quoted-printable), the
// header, address and MIME structure parser, and the name tables and
// character sets that the parser and the writer share.
//
// Every text these functions return is new, NUL-terminated and owned by the
// caller, who frees it with fs_give (records with their free functions).
// Problems in the data are reported through mm_log with no stream at
// MM_PARSE; parsing never fails.
#pragma once

#include "mail/access/mail.h"

// ---------------------------------------------------------------------------
// Name tables and character sets (rfc822_tables.cpp)

// Body type names by type code: lower-case built-in names, then slots the
// parser fills (in upper case) with names it meets; null marks a free slot.
extern const char* body_types[TYPEMAX + 1];
// Body encoding names by encoding code, filled the same way.
extern const char* body_encodings[ENCMAX + 1];

// The code of a type name (any case); an unknown name takes the first free
// slot, in upper case, or TYPEOTHER when the table is full.
unsigned short rfc822_type_code(const char* name);
// The code of an encoding name (any case); an unknown name takes the first
// free slot, in upper case, or ENCOTHER when the table is full.
unsigned short rfc822_encoding_code(const char* name);
// The subtype a body of this type has when it names none (upper case).
const char* rfc822_default_subtype(unsigned short type);

// Quoting sets of the writer; each also holds the control characters and DEL.
extern const char* wspecials;   // local parts; address words end at these
extern const char* ptspecials;  // personal names and group names
extern const char* tspecials;   // parameter values and languages
// Where a MIME word (type, subtype, parameter, disposition, language) ends:
// unlike tspecials, "." does not end it.
extern const char* mimespecials;

// Mailbox text of the placeholders an unparsable address list gets, and the
// host they carry.
#define ERRHOST ".SYNTAX-ERROR."
// Host of an address that names none when the caller gives no default.
#define MISSINGHOST ".MISSING-HOST-NAME."

// Deepest MIME nesting and group nesting the parser follows.
#define MAXMIMEDEPTH 50
#define MAXGROUPDEPTH 50

// rfc822_parse_msg_full flag: the body source already has CR LF line ends.
#define RFC822_CRLF DR_CRLF

// ---------------------------------------------------------------------------
// Content coders (coders_base64.cpp, coders_qprint.cpp). Results are
// NUL-terminated (the NUL is not counted in *len); null after a fatal report.

// Base64 text of srcl bytes: lines of 60 characters ended by CR LF, and one
// more CR LF at the end.
unsigned char* rfc822_binary(const void* src, unsigned long srcl, unsigned long* len);
// Quoted-printable text of srcl bytes: lines of at most 75 characters before
// a soft line break; a blank before a line end or at the end is encoded.
unsigned char* rfc822_8bit(const unsigned char* src, unsigned long srcl, unsigned long* len);
// Bytes of srcl characters of base64 text, or null (*len 0) when the text
// holds a character outside the alphabet and white space, or misplaced
// padding.
unsigned char* rfc822_base64(const unsigned char* src, unsigned long srcl, unsigned long* len);
// Bytes of srcl characters of quoted-printable text; never fails.
unsigned char* rfc822_qprint(const unsigned char* src, unsigned long srcl, unsigned long* len);

// ---------------------------------------------------------------------------
// Messages and MIME structures (rfc822_parse.cpp, rfc822_content.cpp)

// Parses hdrlen bytes of header text into a new *en and, when bdy is given,
// the content that bs (positioned at it, or null) holds into a new *bdy.
// Addresses without a host get host (MISSINGHOST when null). depth counts the
// nesting of encapsulated messages (0 at the top); flags RFC822_CRLF.
void rfc822_parse_msg_full(ENVELOPE** en, BODY** bdy, const char* header, unsigned long hdrlen,
                           STRING* bs, const char* host, unsigned long depth, unsigned long flags);
// Parses the content bs holds from its position to its end into body, whose
// Content-* headers are already in place.
void rfc822_parse_content(BODY* body, STRING* bs, const char* host, unsigned long depth,
                          unsigned long flags);
// One Content-* header: name is what follows "Content-", in upper case.
void rfc822_parse_content_header(BODY* body, const char* name, const char* value);
// Appends the parameters of text (each "; attribute=value") to *par.
void rfc822_parse_parameter(PARAMETER** par, const char* text);

// ---------------------------------------------------------------------------
// Addresses (rfc822_address.cpp, rfc822_words.cpp). Parsers take the text at
// a cursor and leave the cursor where they stopped (at the text's NUL when
// all was used).

// Appends the addresses of string to the list *lst.
void rfc822_parse_adrlist(ADDRESS** lst, const char* string, const char* host);
// One address (a group or a mailbox) appended after last (or as the head of
// *lst); returns the new last entry, or null when there was no address.
ADDRESS* rfc822_parse_address(ADDRESS** lst, ADDRESS* last, const char** string,
                              const char* defaulthost, unsigned long depth);
// A group: start entry, members, end entry; null when the text is no group.
ADDRESS* rfc822_parse_group(ADDRESS** lst, ADDRESS* last, const char** string,
                            const char* defaulthost, unsigned long depth);
// One mailbox (possibly followed by a placeholder), or null.
ADDRESS* rfc822_parse_mailbox(const char** string, const char* defaulthost);
// "<" [route ":"] addr-spec ">" at string; *ret receives where it stopped.
ADDRESS* rfc822_parse_routeaddr(const char* string, const char** ret, const char* defaulthost);
// local-part ["@" domain], or null for an empty text.
ADDRESS* rfc822_parse_addrspec(const char* string, const char** ret, const char* defaulthost);
// A new copy of the domain at string (a literal keeps its brackets), or null
// after a report; *end receives where it stopped.
char* rfc822_parse_domain(const char* string, const char** end);
// The end of the phrase (words separated by white space) at s, or null.
const char* rfc822_parse_phrase(const char* s);
// The end of the word at s, which ends at a character of delimiters
// (wspecials when null) outside quotes and escapes, or at a control
// character or DEL; null when no character belongs to the word, or for an
// unterminated quoted string.
const char* rfc822_parse_word(const char* s, const char* delimiters);
// True when only blanks, then the end, "," or ";" follow.
long rfc822_phraseonly(const char* end);
// A new copy of src with its quoting removed.
char* rfc822_cpy(const char* src);
// Removes quoting in place: double quotes go, a backslash makes the next
// character literal. Returns src.
char* rfc822_quote(char* src);
// A copy of an address list (personal, adl, mailbox and host of each entry).
ADDRESS* rfc822_cpy_adr(const ADDRESS* adr);
// Skips blanks, tabs, CR, LF and comments at *s.
void rfc822_skipws(const char** s);
// Skips the comment at *s (which begins with "("), returning a new copy of its
// text (outer blanks cut when trim); null, with *s at the end of the text,
// when it is unterminated.
char* rfc822_skip_comment(const char** s, long trim);
