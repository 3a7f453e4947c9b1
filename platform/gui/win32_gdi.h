// A small in-memory GDI: memory device contexts, device-dependent bitmaps of
// 32-bit colour or 1-bit monochrome, block transfers with the binary raster
// operations and the Windows colour rules, and fonts described by LOGFONTA.
// Logical and device units are the same (MM_TEXT).
#pragma once

#include "platform/base/win32_base.h"

struct HDC__;
typedef HDC__* HDC;
struct HBITMAP__;
typedef HBITMAP__* HBITMAP;
struct HFONT__;
typedef HFONT__* HFONT;
typedef void* HGDIOBJ;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* LPRECT;

struct POINT {
    LONG x;
    LONG y;
};
typedef POINT* LPPOINT;

#define RGB(r, g, b) \
    ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))
#define CLR_INVALID 0xFFFFFFFFu

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;  // rows are padded to 16 bits
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;  // null: these bitmaps belong to the device
};

#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTA LOGFONT;

#define FW_NORMAL 400
#define FW_BOLD 700

// Raster operations: the source, the destination and their combinations.
#define SRCCOPY 0x00CC0020u
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// A memory device context starts with a 1 x 1 monochrome bitmap selected, as
// on Windows, so a bitmap compatible with it is monochrome until a colour one
// is selected. The background colour is white and the text colour black.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
// The previous object of the same kind; null on failure (a bitmap can be
// selected into one device context at a time).
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// FALSE for an object still selected into a device context.
BOOL DeleteObject(HGDIOBJ object);
// bits: rows of width * bitsPerPixel bits, each padded to 16 bits; 32-bit
// pixels are blue, green, red, unused. Only 1 and 32 bits per pixel.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// A bitmap like the one selected into dc.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// BITMAP for a bitmap, LOGFONTA for a font; with a null buffer the size needed.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer);
COLORREF SetBkColor(HDC dc, COLORREF colour);
COLORREF GetBkColor(HDC dc);
COLORREF SetTextColor(HDC dc, COLORREF colour);
COLORREF GetTextColor(HDC dc);
// Colour to monochrome: pixels of the source's background colour become 1
// (white), all others 0. Monochrome to colour: 0 becomes the destination's
// text colour, 1 its background colour. Raster operations that need a
// pattern are refused.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
COLORREF SetPixel(HDC dc, int x, int y, COLORREF colour);
BOOL DPtoLP(HDC dc, LPPOINT points, int count);
HFONT CreateFontIndirectA(const LOGFONTA* font);

#define TRANSPARENT 1
#define OPAQUE 2
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
// The background mode of a device context (OPAQUE at first); 0 for no context.
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
// Stock objects are never freed; only the null brush is needed here.
HGDIOBJ GetStockObject(int object);

namespace platform {

// Device contexts and objects (fonts, bitmaps) alive now, to find leaks.
int LiveGdiObjects();

}  // namespace platform
