// The strings of search programs, converted to UTF-8 in place.
#include "mail/utf8/utf8_private.h"

namespace {

// Replaces text by its conversion when that made a new text.
long convert_text(SIZEDTEXT* text, const char* charset) {
    SIZEDTEXT txt;
    long ok = utf8_text(text, charset, &txt, 0);
    // The result may share the source's data; only a different pointer means a new block, and
    // freeing an equal one would leave text dangling.
    if (ok && txt.data != text->data) {
        fs_give(&text->data);
        *text = txt;
    }
    return ok;
}

}  // namespace

// A failed string does not stop the walk, so later ones are still converted; an empty list gives
// 1.
long utf8_stringlist(STRINGLIST* st, const char* charset) {
    long ok = 1;
    for (; st; st = st->next)
        if (!convert_text(&st->text, charset))
            ok = 0;
    return ok;
}

// Recurses through the OR and NOT branches. Nothing is rolled back on 0, so some strings may
// already be converted.
long utf8_searchpgm(SEARCHPGM* pgm, const char* charset) {
    if (!pgm)
        return 1;
    long ok = 1;
    STRINGLIST* lists[] = {pgm->bcc,     pgm->cc,   pgm->from, pgm->to,
                           pgm->subject, pgm->body, pgm->text};
    for (STRINGLIST* st : lists)
        if (!utf8_stringlist(st, charset))
            ok = 0;
    for (SEARCHHEADER* hdr = pgm->header; hdr; hdr = hdr->next) {
        // Kept in a variable so that a failure here cannot short-circuit the conversion of
        // hdr->text.
        long line = convert_text(&hdr->line, charset);
        if (!convert_text(&hdr->text, charset) || !line)
            ok = 0;
    }
    for (SEARCHOR* pgo = pgm->or_; pgo; pgo = pgo->next) {
        // Likewise, the second branch is converted even when the first fails.
        long first = utf8_searchpgm(pgo->first, charset);
        if (!utf8_searchpgm(pgo->second, charset) || !first)
            ok = 0;
    }
    for (SEARCHPGMLIST* pgl = pgm->not_; pgl; pgl = pgl->next)
        if (!utf8_searchpgm(pgl->pgm, charset))
            ok = 0;
    return ok;
}
