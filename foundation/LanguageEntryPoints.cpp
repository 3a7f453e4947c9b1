/*
 * Storage for the iconv entry points, each null at program start.
 */
#include "foundation/LanguageEntryPoints.h"

namespace language {

IconvOpenProc iconv_open = nullptr;
IconvProc iconv = nullptr;
IconvCloseProc iconv_close = nullptr;

}  // namespace language
