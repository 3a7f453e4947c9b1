// Helpers of the message tests: the text a commit would send, and Python's
// email package as the reader of it.
#pragma once

#include <string>

class IMAPMessage;

namespace msgtest {

// The RFC 822 text of the message as a commit writes it ("" when the
// writer fails).
std::string Rendered(IMAPMessage& message);
// One line per part (number, type, charset, transfer encoding, disposition,
// name, filename and, for leaves, the decoded size) as Python's email
// package reads text; with dumpDir each leaf's decoded bytes go to
// dumpDir/<number>.bin. "" when Python could not run.
std::string PythonTree(const std::string& text, const std::string& dumpDir = "");
// The header block of text (up to the empty line).
std::string HeaderBlock(const std::string& text);
// The value of the first header line called name (unfolded), "" when none.
std::string HeaderValue(const std::string& text, const std::string& name);

}  // namespace msgtest

#define QB_REQUIRE_PYTHON()                                                                \
    do {                                                                                   \
        if (system("python3 -c 'import email' >/dev/null 2>&1") != 0) {                    \
            if (getenv("CI"))                                                              \
                FAIL() << "python3 missing under CI";                                      \
            GTEST_SKIP() << "python3 is not installed (scripts/install-deps installs it)"; \
        }                                                                                  \
    } while (0)
