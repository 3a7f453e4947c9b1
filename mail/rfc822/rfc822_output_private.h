// Helpers shared by the RFC 822 writer's own files only (rfc822_output*.cpp,
// rfc822_address_write.cpp, rfc822_encode_body.cpp).
#pragma once

#include <string>
#include <vector>

#include "mail/rfc822/rfc822_output.h"

namespace rfc822out {

// The pieces an address list is written in, empty ones left out: each
// mailbox (with its ", " when a further address follows), each group start
// ("name: ") and each group end (";" and its ", "). Group members are left out
// when omitMembers is set.
std::vector<std::string> address_pieces(ADDRESS* adr, bool omitMembers);

// A new boundary: "%ld-%ld-%ld-%ld" of the processor clock, the toolkit's
// random number, the time and the process id.
std::string make_boundary();

// The names a body's type and encoding codes are written with; a code past
// its table or a free slot is written "x-unknown".
const char* type_name(unsigned short type);
const char* encoding_name(unsigned short encoding);

}  // namespace rfc822out
