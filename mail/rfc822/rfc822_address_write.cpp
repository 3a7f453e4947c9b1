// Address writers: words with their quoting, one mailbox address, and
// address lists, folded or not.
#include <cstring>

#include "mail/rfc822/rfc822_output_private.h"

namespace {

bool is_control(unsigned char c) {
    return (c >= 0x01 && c <= 0x1f) || c == 0x7f;
}

// True when word holds a character of specials, a control character or DEL.
bool holds_special(const char* word, const char* specials) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word); *p; ++p)
        if (is_control(*p) || strchr(specials, *p))
            return true;
    return false;
}

// A local part goes unquoted only as dot-separated atoms.
bool needs_quoting_as_local_part(const char* word) {
    size_t n = strlen(word);
    return holds_special(word, wspecials) || word[0] == '.' || word[n - 1] == '.' ||
           strstr(word, "..");
}

}  // namespace

void rfc822_cat(std::string& dst, const char* src, const char* specials) {
    if (!src || !*src) {
        dst += "\"\"";
        return;
    }
    if (specials ? !holds_special(src, specials) : !needs_quoting_as_local_part(src)) {
        dst += src;
        return;
    }
    dst += '"';
    for (const char* p = src; *p; ++p) {
        if (*p == '\\' || *p == '"')
            dst += '\\';
        dst += *p;
    }
    dst += '"';
}

void rfc822_address(std::string& dst, ADDRESS* adr) {
    if (!adr)
        return;
    rfc822_cat(dst, adr->mailbox, nullptr);
    // A host that begins with "@" marks an address that has none.
    if (adr->host && adr->host[0] != '@') {
        dst += '@';
        dst += adr->host;
    }
}

namespace rfc822out {

std::vector<std::string> address_pieces(ADDRESS* adr, bool omitMembers) {
    std::vector<std::string> pieces;
    unsigned long depth = 0;  // groups open
    for (ADDRESS* a = adr; a; a = a->next) {
        std::string piece;
        bool more = a->next && a->next->mailbox;
        if (a->host) {
            if (depth && omitMembers)
                continue;
            if (a->personal && *a->personal) {
                rfc822_cat(piece, a->personal, ptspecials);
                piece += " <";
                rfc822_address(piece, a);
                piece += '>';
            } else {
                rfc822_address(piece, a);
            }
            if (more)
                piece += ", ";
        } else if (a->mailbox) {
            rfc822_cat(piece, a->mailbox, ptspecials);
            piece += ": ";
            ++depth;
        } else if (depth) {
            piece = ";";
            if (!--depth && more)
                piece += ", ";
        }
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace rfc822out

void rfc822_write_address_full(std::string& dst, ADDRESS* adr, size_t* base) {
    for (const std::string& piece : rfc822out::address_pieces(adr, base != nullptr)) {
        if (base) {
            size_t column = dst.size() - *base;
            // A piece right after the indentation stays on its line: folding
            // there would leave a line of blanks.
            if (column > 4 && column + piece.size() > 78) {
                dst += "\r\n";
                *base = dst.size();
                dst += "    ";
            }
        }
        dst += piece;
    }
}
