// Helpers shared by the RFC 822 parser's own files only (rfc822_*.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "mail/rfc822/rfc822.h"

namespace rfc822 {

// Formats a report (printf rules, MAILTMPLEN bytes) and logs it at MM_PARSE
// with no stream.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A new NUL-terminated copy of the bytes from begin to end (null when memory
// ran out).
char* span_copy(const char* begin, const char* end);

// A placeholder address: mailbox the error word, host ERRHOST.
ADDRESS* error_address(const char* mailbox);

// Parses the addresses of string and appends them after last, the last
// entry of *lst (null when the list is empty); returns the new last entry.
ADDRESS* append_adrlist(ADDRESS** lst, ADDRESS* last, const char* string, const char* host);

// Starts a new text: its unterminated comment is reported once, however
// often the parsers meet it.
void new_text();

// Moves s past the comment it points at; false, with s at the end of the
// text, when the comment is unterminated. text and len receive the comment's
// inside when given.
bool skip_comment_at(const char*& s, const char** text = nullptr, size_t* len = nullptr);

// A piece of the message source held in memory: offset is where data begins
// inside the whole source, which the body records' offsets refer to.
struct Region {
    const char* data;
    size_t size;
    unsigned long offset;
};

// Collects the next logical header line of text[0, len) from pos into line:
// folded lines joined, tabs turned into blanks, runs of blanks collapsed to
// one when collapse is set. False when the header has ended (text used up,
// or a line that begins with LF or CR LF).
bool next_header_line(const char* text, size_t len, size_t& pos, std::string& line, bool collapse);

// Parses a header into a new *en (and a new *bdy, when given, whose content
// comes from content, or is empty when that is null).
void parse_message(ENVELOPE** en, BODY** bdy, const char* header, size_t hdrlen,
                   const Region* content, const char* host, unsigned long depth,
                   unsigned long flags);

// Parses content into body, whose Content-* headers are in place.
void parse_content(BODY* body, const Region& content, const char* host, unsigned long depth,
                   unsigned long flags);

}  // namespace rfc822
