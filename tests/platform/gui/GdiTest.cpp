#include <gtest/gtest.h>

#include <cstring>

#include "platform/Win32.h"

namespace {

const COLORREF kRed = RGB(255, 0, 0), kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255);
const COLORREF kWhite = RGB(255, 255, 255), kBlack = RGB(0, 0, 0);

// A memory device context with a fresh bitmap of its own selected.
struct Surface {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    Surface(int w, int h, int bits) {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateBitmap(w, h, 1, bits, nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Surface() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
};

TEST(Gdi, ColourAndMonochromeFollowTheWindowsRules) {
    Surface colour(3, 1, 32);
    SetPixel(colour.dc, 0, 0, kRed);
    SetPixel(colour.dc, 1, 0, kGreen);
    SetPixel(colour.dc, 2, 0, kBlue);
    // Colour to monochrome: the source's background colour becomes white.
    Surface mono(3, 1, 1);
    SetBkColor(colour.dc, kGreen);
    ASSERT_TRUE(BitBlt(mono.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(mono.dc, 0, 0), kBlack);
    EXPECT_EQ(GetPixel(mono.dc, 1, 0), kWhite);
    EXPECT_EQ(GetPixel(mono.dc, 2, 0), kBlack);
    // Monochrome to colour: 0 takes the destination's text colour, 1 its background.
    Surface out(3, 1, 32);
    SetTextColor(out.dc, kBlue);
    SetBkColor(out.dc, kRed);
    ASSERT_TRUE(BitBlt(out.dc, 0, 0, 3, 1, mono.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(out.dc, 0, 0), kBlue);
    EXPECT_EQ(GetPixel(out.dc, 1, 0), kRed);
    EXPECT_EQ(GetPixel(out.dc, 2, 0), kBlue);
}

TEST(Gdi, RasterOperations) {
    struct Case {
        DWORD rop;
        COLORREF src, dst, result;
    };
    const COLORREF a = RGB(0xF0, 0x0F, 0x55), b = RGB(0x3C, 0x3C, 0xFF);
    const Case cases[] = {
        {SRCCOPY, a, b, a},
        {SRCAND, a, b, RGB(0x30, 0x0C, 0x55)},
        {SRCPAINT, a, b, RGB(0xFC, 0x3F, 0xFF)},
        {SRCINVERT, a, b, RGB(0xCC, 0x33, 0xAA)},
        {SRCERASE, a, b, RGB(0xC0, 0x03, 0x00)},
        {NOTSRCCOPY, a, b, RGB(0x0F, 0xF0, 0xAA)},
        {NOTSRCERASE, a, b, RGB(0x03, 0xC0, 0x00)},
        {DSTINVERT, a, b, RGB(0xC3, 0xC3, 0x00)},
        {BLACKNESS, a, b, kBlack},
        {WHITENESS, a, b, kWhite},
    };
    Surface src(1, 1, 32), dst(1, 1, 32);
    for (const Case& c : cases) {
        SetPixel(src.dc, 0, 0, c.src);
        SetPixel(dst.dc, 0, 0, c.dst);
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, c.rop)) << std::hex << c.rop;
        EXPECT_EQ(GetPixel(dst.dc, 0, 0), c.result) << std::hex << c.rop;
    }
    // PATCOPY needs a brush, which there is none of.
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 1, 1, src.dc, 0, 0, 0x00F00021));
}

TEST(Gdi, ObjectsBitmapsAndFonts) {
    HDC dc = CreateCompatibleDC(nullptr);
    // A new memory context holds a monochrome bitmap, so a compatible one is monochrome.
    HBITMAP mono = CreateCompatibleBitmap(dc, 17, 2);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(mono, sizeof bm, &bm), (int)sizeof bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(bm.bmWidthBytes, 4);
    const BYTE bits[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    HBITMAP colour = CreateBitmap(2, 1, 1, 32, bits);
    HGDIOBJ old = SelectObject(dc, colour);
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x03, 0x02, 0x01));
    HBITMAP compatible = CreateCompatibleBitmap(dc, 2, 2);
    ASSERT_EQ(GetObjectA(compatible, sizeof bm, &bm), (int)sizeof bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // A bitmap in use stays: it can be neither deleted nor selected elsewhere.
    HDC other = CreateCompatibleDC(dc);
    EXPECT_FALSE(DeleteObject(colour));
    EXPECT_EQ(SelectObject(other, colour), nullptr);
    EXPECT_EQ(SelectObject(dc, old), colour);
    EXPECT_TRUE(DeleteObject(colour));

    LOGFONTA lf{};
    lf.lfHeight = -11;
    lf.lfWeight = FW_BOLD;
    strcpy(lf.lfFaceName, "MS Shell Dlg");
    HFONT font = CreateFontIndirectA(&lf);
    LOGFONTA back{};
    ASSERT_EQ(GetObjectA(font, sizeof back, &back), (int)sizeof back);
    EXPECT_EQ(back.lfHeight, -11);
    EXPECT_STREQ(back.lfFaceName, "MS Shell Dlg");
    EXPECT_EQ(GetObjectA(font, 0, nullptr), (int)sizeof(LOGFONTA));
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_FALSE(DeleteObject(font));

    EXPECT_TRUE(DeleteObject(mono));
    EXPECT_TRUE(DeleteObject(compatible));
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(platform::LiveGdiObjects(), 0);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 8, nullptr), nullptr);
}

}  // namespace
