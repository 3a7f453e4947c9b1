// A thread tree written as an IMAP THREAD response writes it (RFC 5256):
// "(1 2 (3)(4))(5)", placeholders without a number.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mail/access/mail.h"

namespace mailtest {

inline std::string ThreadText(const THREADNODE* top) {
    // (node, what to write before it); written without recursion, since a
    // reply chain may be deep.
    std::string out;
    std::vector<std::pair<const THREADNODE*, std::string>> pending;
    std::vector<const THREADNODE*> tops;
    for (const THREADNODE* t = top; t; t = t->branch)
        tops.push_back(t);
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        pending.push_back({*it, "("});
    while (!pending.empty()) {
        auto [n, before] = pending.back();
        pending.pop_back();
        if (!n) {  // the closing parentheses of a finished chain
            out += before;
            continue;
        }
        out += before;
        std::string closing = (!before.empty() && before.back() == '(') ? ")" : "";
        if (n->num)
            out += std::to_string(n->num);
        const THREADNODE* c = n->next;
        std::string sep = n->num ? " " : "";
        if (!c) {
            pending.push_back({nullptr, closing});
        } else if (!c->branch) {
            pending.push_back({nullptr, closing});
            pending.push_back({c, sep});
        } else {
            pending.push_back({nullptr, closing});
            std::vector<const THREADNODE*> kids;
            for (; c; c = c->branch)
                kids.push_back(c);
            for (size_t i = kids.size(); i-- > 0;)
                pending.push_back({kids[i], i ? "(" : sep + "("});
        }
    }
    return out;
}

}  // namespace mailtest
