// Bodies kept as RTF: the HTML a mail client encapsulated in it (\fromhtml1),
// or the plain text of any other RTF.
#pragma once

#include <string>

namespace platform {
namespace mapi {

// Whether the RTF's header declares encapsulated HTML (\fromhtml1).
bool RtfEncapsulatesHtml(const std::string& rtf);

// The encapsulated HTML, UTF-8. False when the RTF does not encapsulate HTML.
bool RtfToHtml(const std::string& rtf, std::string& html);

// The text of the RTF (UTF-8, CR LF line ends), as a reader shows it: groups
// that are not text (font and colour tables, pictures, hidden destinations)
// are left out; of encapsulated HTML only what is not markup.
std::string RtfToText(const std::string& rtf);

}  // namespace mapi
}  // namespace platform
