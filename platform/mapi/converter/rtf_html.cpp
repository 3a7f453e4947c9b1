/*
 * Reads RTF and returns UTF-8, either the HTML that was encapsulated in it or its plain text.
 * RtfToHtml first checks the header with RtfEncapsulatesHtml, while RtfToText takes the RTF as it
 * comes; both run the same reader, with a flag that decides which groups produce output. The
 * reader keeps a stack of group settings and gathers raw bytes until a code page change, a Unicode
 * character or the end forces their conversion. Decoded text collects as UTF-16 and becomes UTF-8
 * in one step at the end.
 */
#include "platform/mapi/converter/rtf_html.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codepage/win32_codepage.h"

namespace platform {
namespace mapi {

namespace {

// Settings that follow RTF's group scoping: "{" copies the current ones and "}" drops the copy, so
// a change inside a group ends with it.
struct Group {
    bool skip = false;     // a destination that holds no text
    bool htmlTag = false;  // inside \*\htmltag: HTML markup
    bool htmlRtf = false;  // \htmlrtf on: RTF-only text, not part of the HTML
    int ucSkip = 1;
};

// Destinations whose content is never body text.
bool SkippedDestination(const std::string& word) {
    static const char* const kSkip[] = {"fonttbl",      "colortbl",
                                        "stylesheet",   "info",
                                        "pict",         "object",
                                        "header",       "footer",
                                        "headerl",      "headerr",
                                        "footerl",      "footerr",
                                        "listtable",    "listoverridetable",
                                        "revtbl",       "rsidtbl",
                                        "generator",    "xmlnstbl",
                                        "themedata",    "colorschememapping",
                                        "latentstyles", "datastore",
                                        "filetbl",      "pntext",
                                        "pntxta",       "pntxtb",
                                        "fldinst",      "mhtmltag",
                                        "htmlbase"};
    for (const char* s : kSkip)
        if (word == s)
            return true;
    return false;
}

class RtfReader {
  public:
    // The reader holds a reference to rtf, so the string must outlive it. Output and code page
    // live in members that Run does not reset, so each conversion needs a new reader.
    RtfReader(const std::string& rtf, bool html) : m_rtf(rtf), m_html(html) {}

    std::string Run() {
        std::vector<Group> stack(1);
        size_t i = 0;
        bool destinationNext = false;  // after \*: the next word names a destination
        int pendingSkip = 0;           // fallback characters after \uN
        while (i < m_rtf.size()) {
            char c = m_rtf[i];
            if (c == '{') {
                stack.push_back(stack.back());
                destinationNext = false;
                ++i;
                continue;
            }
            if (c == '}') {
                // The outermost entry stays even when the input has too many closing braces, so
                // stack.back() below is valid.
                if (stack.size() > 1)
                    stack.pop_back();
                destinationNext = false;
                ++i;
                continue;
            }
            // Fetched anew on each pass, because push_back may move the groups and leave an older
            // reference dangling.
            Group& g = stack.back();
            // Raw line breaks in RTF source are layout, not text, and do not use up a fallback
            // character.
            if (c == '\r' || c == '\n') {
                ++i;
                continue;
            }
            if (c != '\\') {
                if (pendingSkip > 0) {
                    --pendingSkip;
                } else {
                    Byte(g, uint8_t(c));
                }
                ++i;
                continue;
            }
            // A control word or symbol.
            ++i;
            if (i >= m_rtf.size())
                break;
            char s = m_rtf[i];
            if (!isalpha(static_cast<unsigned char>(s))) {
                ++i;
                // A hex escape is one byte in the document's code page and counts as one fallback
                // character. With code page 1252, \'e9 becomes é.
                if (s == '\'') {
                    int v = 0;
                    if (i + 2 <= m_rtf.size()) {
                        v = int(strtol(m_rtf.substr(i, 2).c_str(), nullptr, 16));
                        i += 2;
                    }
                    if (pendingSkip > 0)
                        --pendingSkip;
                    else
                        Byte(g, uint8_t(v));
                } else if (s == '*') {
                    destinationNext = true;
                } else if (s == '\\' || s == '{' || s == '}') {
                    if (pendingSkip > 0)
                        --pendingSkip;
                    else
                        Byte(g, uint8_t(s));
                } else if (s == '~') {
                    Text(g, u"\u00A0");
                } else if (s == '_') {
                    Text(g, u"\u2011");
                } else if (s == '\r' || s == '\n') {
                    Text(g, u"\r\n");
                }
                continue;
            }
            size_t start = i;
            while (i < m_rtf.size() && isalpha(static_cast<unsigned char>(m_rtf[i])))
                ++i;
            std::string word = m_rtf.substr(start, i - start);
            bool hasParam = false;
            long param = 0;
            size_t numStart = i;
            if (i < m_rtf.size() &&
                (m_rtf[i] == '-' || isdigit(static_cast<unsigned char>(m_rtf[i])))) {
                ++i;
                while (i < m_rtf.size() && isdigit(static_cast<unsigned char>(m_rtf[i])))
                    ++i;
                param = strtol(m_rtf.substr(numStart, i - numStart).c_str(), nullptr, 10);
                hasParam = true;
            }
            // One blank after a control word is its delimiter and not text; a second blank would
            // be output.
            if (i < m_rtf.size() && m_rtf[i] == ' ')
                ++i;

            bool wasDestination = destinationNext;
            destinationNext = false;
            if (wasDestination) {
                // In text mode htmltag takes the other branch, so the markup is dropped through
                // skip. Nested groups inherit skip, and nothing clears it before the group closes.
                if (word == "htmltag" && m_html) {
                    g.htmlTag = true;
                } else {
                    // An unknown \* destination is ignored, as every reader must.
                    g.skip = true;
                }
                continue;
            }
            if (SkippedDestination(word)) {
                g.skip = true;
                continue;
            }
            if (word == "ansicpg" && hasParam) {
                // Bytes gathered so far belong to the old code page and must be converted before
                // it changes.
                Flush();
                m_codePage = UINT(param);
            } else if (word == "htmlrtf") {
                // \htmlrtf and \htmlrtf1 switch it on, \htmlrtf0 switches it off.
                g.htmlRtf = !hasParam || param != 0;
            } else if (word == "uc" && hasParam) {
                g.ucSkip = int(param);
            } else if (word == "u" && hasParam) {
                if (param < 0)
                    param += 65536;
                char16_t ch = char16_t(param);
                Text(g, std::u16string(1, ch));
                pendingSkip = g.ucSkip;
                continue;
            } else if (word == "par" || word == "line") {
                Text(g, u"\r\n");
            } else if (word == "tab") {
                Text(g, u"\t");
            } else if (word == "lquote") {
                Text(g, u"\u2018");
            } else if (word == "rquote") {
                Text(g, u"\u2019");
            } else if (word == "ldblquote") {
                Text(g, u"\u201C");
            } else if (word == "rdblquote") {
                Text(g, u"\u201D");
            } else if (word == "bullet") {
                Text(g, u"\u2022");
            } else if (word == "endash") {
                Text(g, u"\u2013");
            } else if (word == "emdash") {
                Text(g, u"\u2014");
            }
            pendingSkip = 0;
        }
        Flush();
        return ToUtf8(m_out);
    }

  private:
    bool Emits(const Group& g) const {
        if (g.skip)
            return false;
        // In HTML mode markup is kept even where \htmlrtf is on, and other text only where it is
        // off.
        if (m_html)
            return g.htmlTag || !g.htmlRtf;
        // Plain text of encapsulated HTML: the RTF rendering, not the markup.
        return !g.htmlTag;
    }
    // Bytes are held back because one character may span several of them: in code page 932,
    // \'82\'a0 is a single kana.
    void Byte(const Group& g, uint8_t b) {
        if (Emits(g))
            m_bytes.push_back(char(b));
    }
    void Text(const Group& g, const std::u16string& t) {
        if (!Emits(g))
            return;
        // Earlier bytes must reach m_out first, or this text would overtake them.
        Flush();
        m_out += t;
    }
    // Bytes are in the document's code page; they become text in runs.
    void Flush() {
        if (m_bytes.empty())
            return;
        int n = MultiByteToWideChar(m_codePage, 0, m_bytes.data(), int(m_bytes.size()), nullptr, 0);
        // An unusable code page falls back to 1252, which stays in force until the next \ansicpg.
        // The second call reads m_codePage, so it has to match the length just computed.
        if (n <= 0) {
            n = MultiByteToWideChar(1252, 0, m_bytes.data(), int(m_bytes.size()), nullptr, 0);
            m_codePage = 1252;
        }
        std::u16string w(size_t(n > 0 ? n : 0), u'\0');
        if (n > 0)
            MultiByteToWideChar(m_codePage, 0, m_bytes.data(), int(m_bytes.size()), &w[0], n);
        m_out += w;
        m_bytes.clear();
    }
    static std::string ToUtf8(const std::u16string& w) {
        if (w.empty())
            return std::string();
        // The first call only measures, the second fills a string of that size. If measuring
        // fails, the result is empty.
        int n =
            WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
        std::string s(size_t(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
        return s;
    }

    const std::string& m_rtf;
    bool m_html;
    UINT m_codePage = 1252;
    std::string m_bytes;
    std::u16string m_out;
};

}  // namespace

bool RtfEncapsulatesHtml(const std::string& rtf) {
    // The declaration sits in the header, before the font table.
    size_t end = rtf.find("{\\fonttbl");
    // Limiting the search to the header, or to 1024 bytes without a font table, keeps body text
    // that mentions \fromhtml from matching.
    std::string head = rtf.substr(0, end == std::string::npos ? 1024 : end);
    size_t at = head.find("\\fromhtml");
    if (at == std::string::npos)
        return false;
    at += strlen("\\fromhtml");
    // Only a parameter starting with 1 counts; \fromhtml0 or a bare \fromhtml gives false.
    return at < head.size() && head[at] == '1';
}

bool RtfToHtml(const std::string& rtf, std::string& html) {
    // Callers get an empty html when the result is false. The two arguments must be different
    // strings, since html is cleared before rtf is read.
    html.clear();
    if (!RtfEncapsulatesHtml(rtf))
        return false;
    html = RtfReader(rtf, true).Run();
    return true;
}

std::string RtfToText(const std::string& rtf) {
    // No header check is needed: for encapsulated HTML this yields the RTF rendering, including
    // the text under \htmlrtf.
    return RtfReader(rtf, false).Run();
}

}  // namespace mapi
}  // namespace platform
