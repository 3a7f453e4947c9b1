/*
 * Keeps one shared caption, which DialogsTitle hands out by reference, so a rebuild also changes
 * what earlier callers hold.
 */
#include "setup/DialogTitle.h"

#include "foundation/UTF.h"

namespace {

WString g_dialogsTitle;

}  // namespace

void BuildDialogTitle() {
    char version[32];
    _snprintf(version, sizeof version, "%d.%d", 3, 1);
    std::string title = std::string("Telvane Carrovex") + " " + version;
    MultiByteToUnicode(title, CP_UTF8, g_dialogsTitle);
}

const WString& DialogsTitle() {
    return g_dialogsTitle;
}
