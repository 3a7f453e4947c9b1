/*
 * Turns MAPI property values and table columns into plain strings that a test can compare, and
 * makes the inputs such tests need: a file with a PST signature and text property values. Column
 * asks the table for a single property and formats each row through ValueText, so both share the
 * same text forms.
 */
#include "tests/support/MapiFixture.h"

#include <cstdio>
#include <deque>

#include "tests/support/TestSupport.h"

namespace qbtest {

std::string ValueText(const SPropValue& v) {
    // The longest text written here, "error 0x" with eight digits, takes 17 bytes with its
    // terminator.
    char buf[32];
    switch (PROP_TYPE(v.ulPropTag)) {
        case PT_STRING8:
            return v.Value.lpszA ? v.Value.lpszA : "";
        case PT_UNICODE:
            return platform::mapi::AnsiFromWide(v.Value.lpszW);
        case PT_LONG:
            snprintf(buf, sizeof buf, "%ld", (long)v.Value.l);
            return buf;
        case PT_BOOLEAN:
            return v.Value.b ? "1" : "0";
        case PT_ERROR:
            snprintf(buf, sizeof buf, "error 0x%08x", (unsigned)v.Value.err);
            return buf;
        case PT_BINARY: {
            std::string out;
            for (ULONG i = 0; i < v.Value.bin.cb; ++i) {
                snprintf(buf, sizeof buf, "%02x", v.Value.bin.lpb[i]);
                out += buf;
            }
            return out;
        }
        default:
            return "?";
    }
}

std::vector<std::string> Column(IMAPITable* table, ULONG tag) {
    std::vector<std::string> out;
    // The sized variant is laid out like SPropTagArray but has room for its one tag, which is why
    // the cast below works.
    SizedSPropTagArray(1, cols) = {1, {tag}};
    LPSRowSet rows = nullptr;
    if (FAILED(HrQueryAllRows(table, reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0,
                              &rows)))
        return out;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        const SPropValue& v = rows->aRow[i].lpProps[0];
        // A row without the property carries PT_ERROR in its place. It still adds an empty string,
        // so the index in the result equals the row's index.
        out.push_back(PROP_TYPE(v.ulPropTag) == PT_ERROR ? "" : ValueText(v));
    }
    FreeProws(rows);
    return out;
}

std::string MakePstLikeFile(const std::string& name) {
    std::string host = StateDir() + "/drives/c/" + name;
    std::string dir = host.substr(0, host.rfind('/'));
    std::string mk = "mkdir -p '" + dir + "'";
    if (system(mk.c_str()) != 0)
        return "";
    // The signature and 508 zero bytes make a file of 512 bytes.
    WriteFile(host, std::string("!BDN") + std::string(508, '\0'));
    // A name of "mail/a.pst" is written below drives/c on the host and returned as C:\mail\a.pst.
    std::string windows = "C:\\" + name;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

SPropValue TextValue(ULONG tag, const std::string& text) {
    // The value only points at its text. A deque does not move its elements on push_back, so
    // earlier pointers stay valid, and it is never deleted, so they hold until the process ends.
    static std::deque<std::string>* keep = new std::deque<std::string>;
    keep->push_back(text);
    SPropValue v{};
    v.ulPropTag = tag;
    v.Value.lpszA = &keep->back()[0];
    return v;
}

}  // namespace qbtest
