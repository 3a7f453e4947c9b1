// RFC 822 and MIME writing: an envelope and a body tree written as an
// Internet message, piece by piece, through an output callback; the address
// writers; and the preparation of a body tree for 7-bit or 8-bit output.
//
// Every piece is built in a growing string, so no header line, address list
// or part header is cut, however long. Pieces carry their own CR LF line ends
// and are handed to the callback in order; the first piece it refuses ends the
// output, which then reports failure.
#pragma once

#include <cstddef>
#include <string>

#include "mail/access/mail.h"
#include "mail/rfc822/rfc822.h"

// ---------------------------------------------------------------------------
// The streaming writer (rfc822_output.cpp)

// Writes env and body (null: header only) through f(s, piece). A replacement
// writer set with SET_RFC822OUTPUT gets all six arguments instead (t is only
// for it). The body tree is first prepared by rfc822_encode_body_8bit when
// ok8bit is non-zero, else by rfc822_encode_body_7bit. 1 when every piece was
// taken, 0 otherwise.
long rfc822_output(char* t, ENVELOPE* env, BODY* body, soutr_t f, void* s, long ok8bit);

// Writes the header lines of env in their fixed order, then (with a body and
// no remail text) "MIME-Version: 1.0" and the body's header, then the empty
// line. 1 when every piece was taken, 0 at the first refusal.
long rfc822_output_header_stream(ENVELOPE* env, BODY* body, soutr_t f, void* s);

// Writes body: multipart parts between their delimiters, any other body as
// its contents text followed by CR LF. 1, or 0 when f refused a piece.
long rfc822_output_body(BODY* body, soutr_t f, void* s);

// The header as one text appended to dst: the same lines as the streaming
// writer except the extra header text and X-Mailer, address lines folded at
// 78 columns.
void rfc822_header(std::string& dst, ENVELOPE* env, BODY* body);

// ---------------------------------------------------------------------------
// Body headers and preparation (rfc822_output_body.cpp, rfc822_encode_body.cpp)

// Appends body's Content-* lines to dst. Lower-cases the subtype, the
// parameter attributes and the disposition type in the record.
void rfc822_write_body_header(std::string& dst, BODY* body);

// Prepare a body tree for output: multiparts without a boundary get one;
// 8-bit contents become quoted-printable (the 8-bit variant keeps them) and
// binary contents base64, the old contents freed. An included message's
// encoding stays; one that does not fit the pass is reported.
void rfc822_encode_body_7bit(ENVELOPE* env, BODY* body);
void rfc822_encode_body_8bit(ENVELOPE* env, BODY* body);

// ---------------------------------------------------------------------------
// Addresses (rfc822_address_write.cpp)

// Appends the address list adr to dst. With base (the offset in dst where the
// current line begins), a piece that would end more than 78 columns after it
// starts a continuation line "\r\n    " and *base moves to that line; group
// members are then left out. Without base nothing is folded and group members
// are written.
void rfc822_write_address_full(std::string& dst, ADDRESS* adr, size_t* base);
inline void rfc822_write_address(std::string& dst, ADDRESS* adr) {
    rfc822_write_address_full(dst, adr, nullptr);
}
// Appends one mailbox address: local part, then "@" and the host unless the
// host begins with "@". The source route is not written.
void rfc822_address(std::string& dst, ADDRESS* adr);
// Appends src as a word: unchanged when it needs no quoting under specials
// (null: the rules for a local part), else in double quotes with every
// backslash and double quote escaped; an empty word is written as "".
void rfc822_cat(std::string& dst, const char* src, const char* specials);
