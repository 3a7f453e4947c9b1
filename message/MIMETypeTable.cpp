/*
 * Maps file name extensions to MIME types and back by linear search over a list built from a
 * constant array. Each row becomes an entry that splits its comma-separated extensions into a list
 * of its own and remembers the first as the preferred one. Both lookups walk the table with its
 * shared cursor and stop at the first match, so row order decides the result. The table owns its
 * entries and each entry owns its extension items.
 */
#include "message/MIMETypeTable.h"
#include "platform/Win32.h"

namespace {

// Table order is lookup order: where rows share an extension the first wins.
const char* const kRows[][2] = {
    {"application/aom", "aom"},
    {"application/java-archive", "jar"},
    {"application/octet-stream", ""},
    {"application/msexcel", "xls"},
    {"application/msword", "doc"},
    {"application/pdf", "pdf"},
    {"application/rtf", "rtf"},
    {"application/sdp", "sdp"},
    {"application/smil", "smi,smil"},
    {"application/streamingmedia", "ssm"},
    {"application/vnd.ms-artgalry", "cil"},
    {"application/vnd.rn-realplayer", "rnx"},
    {"application/vnd.rn-rn_music_package", "rmp"},
    {"application/vnd.rn-realmedia-secure", "rms"},
    {"application/vnd.rn-realsystem-rjs", "rjs"},
    {"application/vnd.rn-realmedia", "rm"},
    {"application/vnd.rn-realmedia-vbr", "rmvb"},
    {"application/vnd.rn-rsml", "rsml"},
    {"application/vnd.rn-realsystem-rmj", "rmj"},
    {"application/vnd.rn-realsystem-rjt", "rjt"},
    {"application/vnd.rn-realsystem-rmx", "rmx"},
    {"application/vnd.rn-recording", "rec"},
    {"application/vnd.adobe.xdp", "xdp"},
    {"application/vnd.rmf", "rmf"},
    {"application/vnd.fdf", "fdf"},
    {"application/vnd.adobe.xfdf", "xfdf"},
    {"application/x-laplayer-reg", "lar"},
    {"application/x-vpeg005", "vpg"},
    {"application/xlc", "xlc"},
    {"application/x-gzip", "gz"},
    {"application/x-cpio", "cpio"},
    {"application/x-gtar", "tar"},
    {"application/x-tar", "tar"},
    {"application/x-zip-compressed", "zip"},
    {"application/x-stuffit", "sit"},
    {"application/x-tex", "tex"},
    {"application/x-texinfo", "texi,texinfo"},
    {"application/x-latex", "latex"},
    {"application/x-dvi", "dvi"},
    {"audio/x-aiff", "aif,aiff,aifc"},
    {"audio/basic", "au,snd"},
    {"audio/mp1", "mp1"},
    {"audio/mpegurl", "m3u"},
    {"audio/rn-mpeg", "mpga"},
    {"audio/scpls", "pls,xpl"},
    {"audio/vnd.rn-realaudio", "ra"},
    {"audio/x-la-lms", "lmsff"},
    {"audio/x-la-lqt", "lqt"},
    {"audio/x-liquid-secure", "lavs"},
    {"audio/x-liquid-file", "la1"},
    {"audio/x-mei-aac", "acp"},
    {"audio/x-midi", "mid,midi,rmi"},
    {"audio/x-mpeg", "mp3,abs,mpega"},
    {"audio/x-mpegurl", "m3u"},
    {"audio/x-ms-wax", "wax"},
    {"audio/x-ms-wma", "wma"},
    {"audio/x-musicnet-download", "mnd"},
    {"audio/x-musicnet-stream", "mns"},
    {"audio/x-pn-realaudio", "ram,rmm"},
    {"audio/x-realaudio", "ra"},
    {"audio/x-scpls", "pls,xpl"},
    {"audio/x-wav", "wav"},
    {"image/jpeg", "jpg,jpeg"},
    {"image/gif", "gif"},
    {"image/targa", "tga"},
    {"image/tiff", "tiff,tif"},
    {"image/png", "png"},
    {"image/vnd.rn-realpix", "rp"},
    {"image/x-MS-bmp", "bmp"},
    {"image/x-portable-pixmap", "ppm"},
    {"image/x-portable-graymap", "pgm"},
    {"image/x-portable-bitmap", "pbm"},
    {"image/x-xpixmap", "xpm"},
    {"image/x-xbitmap", "xbm"},
    {"image/x-rgb", "rgb"},
    {"text/plain", "txt,text"},
    {"text/html", "htm,html"},
    {"text/calendar", "ics"},
    {"text/vnd.rn-realtext", "rt"},
    {"text/vnd.rn-realtext3d", "r3t"},
    {"video/quicktime", "mov,qt,moov"},
    {"video/vnd.rn-realvideo", "rv"},
    {"video/x-ms-asf", "asf,asx,wm,wmx"},
    {"video/x-ms-asf-plugin", "asf,asx,wm,wmx"},
    {"video/x-ms-wm", "asf,asx,wm,wmx"},
    {"video/x-ms-wmp", "wmp"},
    {"video/x-ms-wmv", "wmv"},
    {"video/x-ms-wmx", "asf,asx,wm,wmx"},
    {"video/x-ms-wvx", "wvx"},
    {"video/x-msvideo", "avi"},
    {"video/x-mpeg", "mpg,mpeg,mpe,mpv,m1v,mp2,mpa,mpv2,mp2v"},
};

}  // namespace

// "mid,midi,rmi" yields three items and "mid" as firstExtension. Null or empty text yields no
// items and leaves firstExtension empty.
MIMETypeEntry::MIMETypeEntry(const std::string& type, const char* list)
    : mimeType(type), extensions(new List) {
    std::string rest = list ? list : "";
    bool first = true;
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // Without a comma the position is npos, and substr then takes all that remains, which is
        // the last token.
        std::string token = rest.substr(0, comma);
        // An empty token ends the parse, so "a,,b" would keep only "a". No empty extension is ever
        // stored.
        if (token.empty())
            break;
        if (first)
            firstExtension = token;
        first = false;
        extensions->Add(new ListItem(token));
        if (comma == std::string::npos)
            break;
        rest = rest.substr(comma + 1);
    }
}

MIMETypeEntry::~MIMETypeEntry() {
    // The items were allocated by the constructor and go before the list that holds them.
    extensions->DeleteAll();
    delete extensions;
}

void MIMETypeEntry::Visit() {}

// Compares whole extensions without a dot: "JPEG" finds "jpeg", but ".jpeg" finds nothing. An
// empty extension matches no entry.
ListItem* MIMETypeEntry::hasExtension(const std::string& extension) {
    for (ListItem* item = extensions->GetHead(); item; item = item->GetNext())
        if (!_stricmp(item->GetName().c_str(), extension.c_str()))
            return item;
    return nullptr;
}

MIMETypeTable::MIMETypeTable() : entries(new List) {
    // Rows are added in array order, which the lookups depend on. Moving a row can change the type
    // reported for an extension it shares.
    for (const auto& row : kRows)
        entries->Add(new MIMETypeEntry(row[0], row[1]));
}

MIMETypeTable::~MIMETypeTable() {
    // Deleting the entries also releases their extension lists, through the destructor of each
    // entry.
    entries->DeleteAll();
    delete entries;
}

// "tar" gives "application/x-gtar" and "m3u" gives "audio/mpegurl", as those rows stand before the
// others with the same extension. An empty or unknown extension reaches the fallback at the end;
// the octet-stream row itself never matches, having no extensions.
std::string MIMETypeTable::getTypeForExtension(const std::string& extension) {
    // First restarts the cursor on each call, so a previous lookup that returned midway does no
    // harm. The loop body must not start another lookup on this table, which would move the cursor
    // under it.
    for (ListItem* item = entries->First(); item; item = entries->Next()) {
        MIMETypeEntry* entry = static_cast<MIMETypeEntry*>(item);
        if (entry->hasExtension(extension))
            return entry->mimeType;
    }
    return "application/octet-stream";
}

// The first extension listed is the answer: "image/tiff" gives "tiff" and "text/html" gives "htm".
// The type must match as a whole apart from case, so one with parameters attached finds nothing.
// An empty result can mean an unknown type or a known one without extensions, as with
// "application/octet-stream".
std::string MIMETypeTable::getExtensionForType(const std::string& type) {
    for (ListItem* item = entries->First(); item; item = entries->Next()) {
        MIMETypeEntry* entry = static_cast<MIMETypeEntry*>(item);
        if (!_stricmp(entry->mimeType.c_str(), type.c_str()))
            return entry->firstExtension;
    }
    return "";
}

void MIMETypeTable::visitAll() {
    entries->VisitAll();
}
