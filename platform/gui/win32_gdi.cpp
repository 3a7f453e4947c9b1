/*
 * Keeps an in-memory model of device contexts, bitmaps and fonts, and carries out pixel transfers
 * on plain arrays instead of a display. Creating functions build a record and enter it in one
 * shared set of live records, and the handle they return is the record's own address. Later calls
 * take the lock, look the handle up in that set with the expected kind, and fail if it isn't
 * there. Drawing goes through a DC to the bitmap selected into it, so a bitmap has to be selected
 * before its pixels can be drawn on or read back.
 */
#include "platform/gui/win32_gdi.h"

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

// Every handle is one of these records; its kind says which.
struct GdiRecord {
    enum Kind { kDc, kBitmap, kFont } kind;
    // Virtual because records are deleted through GdiRecord pointers, and bitmaps own a pixel
    // vector that must be freed with them.
    virtual ~GdiRecord() = default;
    explicit GdiRecord(Kind k) : kind(k) {}
};

namespace {

struct Bitmap : GdiRecord {
    Bitmap() : GdiRecord(kBitmap) {}
    int width = 0, height = 0;
    int bits = 32;                 // 1 or 32
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, or 0 / 1 for monochrome
    // The DC holding this bitmap, or null. A bitmap is in at most one DC at a time; the stock
    // bitmap leaves this null because many DCs share it.
    GdiRecord* selectedInto = nullptr;
    bool stock = false;
};

struct Font : GdiRecord {
    Font() : GdiRecord(kFont) {}
    LOGFONTA logFont{};
};

struct Dc : GdiRecord {
    Dc() : GdiRecord(kDc) {}
    // Non-null in every DC a handle refers to: creation puts the stock bitmap here, and selection
    // only replaces it with another bitmap. The drawing functions rely on this and don't check.
    Bitmap* bitmap = nullptr;
    Font* font = nullptr;
    COLORREF background = RGB(255, 255, 255);
    COLORREF text = RGB(0, 0, 0);
    int bkMode = OPAQUE;
};

// Guards the live set and the records in it. The lookup and insertion helpers don't lock, so their
// callers must already hold it.
std::recursive_mutex g_lock;
// Owns its records: whatever erases one also deletes it. The stock bitmap is never entered here.
std::set<GdiRecord*> g_live;
bool g_hooked = false;

// A single 1x1 monochrome bitmap, made on first use and kept out of the live set. A reset
// therefore doesn't free it, and a normal lookup doesn't find it, which is why functions taking an
// object compare against it first.
Bitmap* StockBitmap() {
    static Bitmap* b = [] {
        Bitmap* s = new Bitmap;
        s->width = s->height = 1;
        s->bits = 1;
        s->pixels.assign(1, 0);
        s->stock = true;
        return s;
    }();
    return b;
}

void ResetGdi() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    for (GdiRecord* r : g_live)
        delete r;
    g_live.clear();
}

// Registers the reset once, when the first record is added; the flag is read and set under the
// lock the caller holds.
void Hook() {
    if (!g_hooked) {
        g_hooked = true;
        platform::RegisterResetHook(ResetGdi);
    }
}

template <typename T>
T* Get(const void* handle, GdiRecord::Kind kind) {
    // The pointer is only compared against the set until it is known to be live, so a stale or
    // foreign handle isn't dereferenced. Handles must be made from a GdiRecord pointer, as the
    // creating functions do, for this cast from void to be valid.
    GdiRecord* r = static_cast<GdiRecord*>(const_cast<void*>(handle));
    if (!r || !g_live.count(r) || r->kind != kind)
        return nullptr;
    return static_cast<T*>(r);
}

template <typename T>
T* Add(T* record) {
    Hook();
    g_live.insert(record);
    return record;
}

// COLORREF keeps red in the low byte while pixels keep it in the high one: red is 0x000000FF as a
// COLORREF and 0x00FF0000 as a pixel.
uint32_t FromColorref(COLORREF c) {
    return (static_cast<uint32_t>(GetRValue(c)) << 16) |
           (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
}
COLORREF ToColorref(uint32_t p) {
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

Bitmap* NewBitmap(int width, int height, int bits) {
    // The side limit bounds the allocation at 16384 x 16384 pixels of four bytes each, 1 GiB.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || (bits != 1 && bits != 32))
        return nullptr;
    Bitmap* b = new Bitmap;
    b->width = width;
    b->height = height;
    b->bits = bits;
    b->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return b;
}

// The source's pixel as the destination's format sees it.
uint32_t Convert(const Dc* src, uint32_t pixel, const Dc* dst) {
    int from = src->bitmap->bits, to = dst->bitmap->bits;
    if (from == to)
        return pixel;
    // Colour to monochrome: pixels equal to the source DC's background become 1, all others 0.
    // With a red background, red pixels give 1 and the rest 0, which is how a transparency mask is
    // made.
    if (from == 32)
        return pixel == FromColorref(src->background) ? 1u : 0u;
    // Monochrome to colour uses the destination DC's colours instead: 1 takes its background, 0
    // its text colour.
    return pixel ? FromColorref(dst->background) : FromColorref(dst->text);
}

// The result of a raster operation from its truth table (index bits P*4+S*2+D).
uint32_t Apply(uint32_t index, uint32_t s, uint32_t d, uint32_t mask) {
    // Each set bit adds one combination of source and destination. SRCINVERT has index 0x66, whose
    // low half sets bits 1 and 2, giving (~s & d) | (s & ~d), an exclusive or. The pattern half is
    // ignored because BitBlt has already required both halves to match.
    uint32_t r = 0;
    if (index & 0x01)
        r |= ~s & ~d;
    if (index & 0x02)
        r |= ~s & d;
    if (index & 0x04)
        r |= s & ~d;
    if (index & 0x08)
        r |= s & d;
    return r & mask;
}

}  // namespace

HDC CreateCompatibleDC(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (dc && !Get<Dc>(dc, GdiRecord::kDc))
        return nullptr;
    Dc* d = new Dc;
    // Set before the record is published, so a fresh DC already has a bitmap, and a monochrome
    // one.
    d->bitmap = StockBitmap();
    return reinterpret_cast<HDC>(static_cast<GdiRecord*>(Add(d)));
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    if (!d)
        return FALSE;
    // Releases the bitmap so it can be selected elsewhere or deleted; the DC doesn't own it.
    if (d->bitmap && !d->bitmap->stock)
        d->bitmap->selectedInto = nullptr;
    g_live.erase(d);
    delete d;
    return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    if (!d)
        return nullptr;
    GdiRecord* r = static_cast<GdiRecord*>(object);
    if (r == StockBitmap()) {
        Bitmap* old = d->bitmap;
        if (old && !old->stock)
            old->selectedInto = nullptr;
        d->bitmap = StockBitmap();
        return static_cast<GdiRecord*>(old);
    }
    if (Bitmap* b = Get<Bitmap>(object, GdiRecord::kBitmap)) {
        // Refuses a bitmap held by another DC, but allows selecting it again into the same one.
        if (b->selectedInto && b->selectedInto != d)
            return nullptr;
        Bitmap* old = d->bitmap;
        if (old && !old->stock)
            old->selectedInto = nullptr;
        // Must follow the release of the old bitmap: when the same bitmap is selected again, old
        // and b are one record, and the reverse order would leave it marked as free.
        b->selectedInto = d;
        d->bitmap = b;
        return static_cast<GdiRecord*>(old);
    }
    if (Font* f = Get<Font>(object, GdiRecord::kFont)) {
        // A DC starts without a font, so the first font selected into it returns null.
        Font* old = d->font;
        d->font = f;
        return old ? static_cast<GdiRecord*>(old) : nullptr;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    GdiRecord* r = static_cast<GdiRecord*>(object);
    if (r == StockBitmap())
        return TRUE;
    if (Bitmap* b = Get<Bitmap>(object, GdiRecord::kBitmap)) {
        // A selected bitmap can't be deleted, since its DC would keep a dangling pointer; select
        // another one first.
        if (b->selectedInto)
            return FALSE;
    } else if (Font* f = Get<Font>(object, GdiRecord::kFont)) {
        // Fonts carry no link back to their DCs, so every live DC is searched and cleared of this
        // font before it is freed.
        for (GdiRecord* other : g_live)
            if (other->kind == GdiRecord::kDc && static_cast<Dc*>(other)->font == f)
                static_cast<Dc*>(other)->font = nullptr;
    } else {
        return FALSE;
    }
    g_live.erase(r);
    delete r;
    return TRUE;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (planes != 1)
        return nullptr;
    Bitmap* b = NewBitmap(width, height, static_cast<int>(bitsPerPixel));
    if (!b) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (bits) {
        const BYTE* p = static_cast<const BYTE*>(bits);
        // Input rows are padded to whole 16-bit words: 17 monochrome pixels take (17 + 15) / 16 *
        // 2 = 4 bytes.
        size_t stride = ((static_cast<size_t>(width) * bitsPerPixel + 15) / 16) * 2;
        for (int y = 0; y < height; ++y) {
            const BYTE* row = p + stride * static_cast<size_t>(y);
            for (int x = 0; x < width; ++x) {
                uint32_t& px = b->pixels[static_cast<size_t>(y) * width + x];
                // The leftmost pixel is the top bit of its byte: x = 10 reads bit 5 of byte 1. In
                // 32-bit rows the bytes are blue, green, red, and the fourth is dropped.
                if (bitsPerPixel == 1)
                    px = (row[x / 8] >> (7 - x % 8)) & 1;
                else
                    px = static_cast<uint32_t>(row[4 * x]) |
                         (static_cast<uint32_t>(row[4 * x + 1]) << 8) |
                         (static_cast<uint32_t>(row[4 * x + 2]) << 16);
            }
        }
    }
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return reinterpret_cast<HBITMAP>(static_cast<GdiRecord*>(Add(b)));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    int bits;
    {
        std::lock_guard<std::recursive_mutex> g(g_lock);
        Dc* d = Get<Dc>(dc, GdiRecord::kDc);
        if (!d)
            return nullptr;
        // The format follows the selected bitmap, so a DC still holding the stock bitmap yields a
        // monochrome result.
        bits = d->bitmap->bits;
    }
    return CreateBitmap(width, height, 1, static_cast<UINT>(bits), nullptr);
}

int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Bitmap* b = object == StockBitmap() ? StockBitmap() : Get<Bitmap>(object, GdiRecord::kBitmap);
    if (b) {
        if (!buffer)
            return sizeof(BITMAP);
        // A bitmap description is given whole or not at all, whereas a font's is cut to the size
        // of the buffer.
        if (size < static_cast<int>(sizeof(BITMAP)))
            return 0;
        BITMAP bm{};
        bm.bmWidth = b->width;
        bm.bmHeight = b->height;
        bm.bmWidthBytes = ((b->width * b->bits + 15) / 16) * 2;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(b->bits);
        memcpy(buffer, &bm, sizeof bm);
        return sizeof(BITMAP);
    }
    if (Font* f = Get<Font>(object, GdiRecord::kFont)) {
        if (!buffer)
            return sizeof(LOGFONTA);
        int n =
            size < static_cast<int>(sizeof(LOGFONTA)) ? size : static_cast<int>(sizeof(LOGFONTA));
        if (n <= 0)
            return 0;
        memcpy(buffer, &f->logFont, static_cast<size_t>(n));
        return n;
    }
    return 0;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    if (!d)
        return CLR_INVALID;
    COLORREF old = d->background;
    // Dropping the top byte keeps a stored colour from ever equalling CLR_INVALID, the failure
    // value.
    d->background = colour & 0x00FFFFFF;
    return old;
}

COLORREF GetBkColor(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    return d ? d->background : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    if (!d)
        return CLR_INVALID;
    COLORREF old = d->text;
    d->text = colour & 0x00FFFFFF;
    return old;
}

COLORREF GetTextColor(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    return d ? d->text : CLR_INVALID;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* dst = Get<Dc>(dest, GdiRecord::kDc);
    if (!dst)
        return FALSE;
    // Bits 16 to 23 of the code are the truth table; its upper half applies where the pattern is
    // 1, the lower where it is 0. Equal halves mean the pattern doesn't matter: SRCCOPY has 0xCC
    // and passes, PATCOPY has 0xF0 and is refused.
    uint32_t index = (rop >> 16) & 0xFF;
    if ((index >> 4) != (index & 0x0F))
        return FALSE;  // needs a pattern
    // Compares the entries for source 1 with those for source 0. DSTINVERT, 0x55, has 01 in both,
    // so it needs no source DC and a null one is accepted.
    bool usesSource = ((index >> 2) & 0x03) != (index & 0x03);
    Dc* src = usesSource ? Get<Dc>(source, GdiRecord::kDc) : nullptr;
    if (usesSource && !src)
        return FALSE;
    Bitmap* db = dst->bitmap;
    uint32_t mask = db->bits == 1 ? 1u : 0x00FFFFFFu;
    // The source is read whole first, so overlapping transfers work.
    std::vector<uint32_t> in(static_cast<size_t>(width > 0 ? width : 0) *
                             static_cast<size_t>(height > 0 ? height : 0));
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            uint32_t s = 0;
            if (src) {
                int px = sx + i, py = sy + j;
                Bitmap* sb = src->bitmap;
                // Outside the source reads as black, as a clipped source does.
                uint32_t raw = (px >= 0 && py >= 0 && px < sb->width && py < sb->height)
                                   ? sb->pixels[static_cast<size_t>(py) * sb->width + px]
                                   : 0u;
                s = Convert(src, raw, dst);
            }
            in[static_cast<size_t>(j) * width + i] = s;
        }
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i) {
            int px = x + i, py = y + j;
            // Pixels outside the destination are skipped, so a partly or wholly clipped transfer
            // still succeeds.
            if (px < 0 || py < 0 || px >= db->width || py >= db->height)
                continue;
            uint32_t& d = db->pixels[static_cast<size_t>(py) * db->width + px];
            uint32_t s = in[static_cast<size_t>(j) * width + i];
            uint32_t sv = db->bits == 1 ? (s ? ~0u : 0u) : s;
            uint32_t dv = db->bits == 1 ? (d ? ~0u : 0u) : d;
            uint32_t r = Apply(index, sv, dv, mask);
            d = db->bits == 1 ? (r & 1) : r;
        }
    return TRUE;
}

COLORREF GetPixel(HDC dc, int x, int y) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    if (!d || x < 0 || y < 0 || x >= d->bitmap->width || y >= d->bitmap->height)
        return CLR_INVALID;
    uint32_t p = d->bitmap->pixels[static_cast<size_t>(y) * d->bitmap->width + x];
    if (d->bitmap->bits == 1)
        return p ? RGB(255, 255, 255) : RGB(0, 0, 0);
    return ToColorref(p);
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    // The stock bitmap is refused because DCs share it.
    if (!d || x < 0 || y < 0 || x >= d->bitmap->width || y >= d->bitmap->height || d->bitmap->stock)
        return CLR_INVALID;
    uint32_t& p = d->bitmap->pixels[static_cast<size_t>(y) * d->bitmap->width + x];
    if (d->bitmap->bits == 1) {
        // The nearer of black and white.
        p = (GetRValue(colour) + GetGValue(colour) + GetBValue(colour)) >= 3 * 128 ? 1u : 0u;
        return p ? RGB(255, 255, 255) : RGB(0, 0, 0);
    }
    p = FromColorref(colour);
    return colour & 0x00FFFFFF;
}

BOOL DPtoLP(HDC dc, LPPOINT, int) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // DCs hold no mapping state, so device and logical coordinates coincide and the points stay as
    // they are.
    return Get<Dc>(dc, GdiRecord::kDc) ? TRUE : FALSE;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font)
        return nullptr;
    Font* f = new Font;
    f->logFont = *font;
    // Forces a terminator, as the caller's face name may fill the whole array.
    f->logFont.lfFaceName[LF_FACESIZE - 1] = '\0';
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return reinterpret_cast<HFONT>(static_cast<GdiRecord*>(Add(f)));
}

namespace platform {

int LiveGdiObjects() {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    // Counts DCs, bitmaps and fonts not yet deleted; the stock bitmap and null brush aren't
    // included.
    return static_cast<int>(g_live.size());
}

}  // namespace platform

int SetBkMode(HDC dc, int mode) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    // Zero is neither of the two modes, so it can signal failure.
    if (!d || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

int GetBkMode(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Dc* d = Get<Dc>(dc, GdiRecord::kDc);
    return d ? d->bkMode : 0;
}

HGDIOBJ GetStockObject(int object) {
    // Only the address serves, as a unique non-null handle. It isn't a live record, so selecting
    // it returns null and deleting it returns FALSE.
    static char nullBrush;
    return object == NULL_BRUSH ? &nullBrush : nullptr;
}
