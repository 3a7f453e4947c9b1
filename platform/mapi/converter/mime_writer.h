// A small MIME writer for the converter: header lines with RFC 2047 words and
// folding, base64 and quoted-printable bodies, nested multiparts. Output lines
// end in CR LF.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace mapi {
namespace mime {

// The text as is when it is printable ASCII, else as UTF-8 encoded words.
std::string EncodeWord(const std::string& utf8);
// A display name and address as one mailbox ("Name" <addr>, or addr alone).
std::string Mailbox(const std::string& nameUtf8, const std::string& address);
// A parameter value: quoted when it needs to be, encoded words for non-ASCII
// (what mail readers understand best for file names).
std::string ParamValue(const std::string& utf8);

std::string Base64(const std::string& data);
std::string QuotedPrintable(const std::string& data);
// Whether data is 7-bit text with short lines (no coding needed).
bool Is7BitText(const std::string& data);

struct Part {
    std::vector<std::pair<std::string, std::string>> headers;  // values already encoded
    std::string body;                                          // already coded
    std::vector<Part> parts;                                   // a multipart's children
    std::string boundary;                                      // set for a multipart

    void Add(const std::string& name, const std::string& value) {
        headers.emplace_back(name, value);
    }
};

// A leaf with its Content-Type and the body coded the way that suits it:
// 7-bit text as is, other text as quoted-printable, everything else base64.
Part Leaf(const std::string& contentType, const std::string& data, bool text);
// A multipart of the subtype, its boundary unique to this message.
Part Multipart(const std::string& subtype, std::vector<Part> parts, unsigned& counter);

// The part's header lines, folded at 78 columns, a blank line and its body.
std::string Serialize(const Part& part);

}  // namespace mime
}  // namespace mapi
}  // namespace platform
