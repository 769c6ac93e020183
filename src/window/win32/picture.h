// The window's pictures (icon, header), decoded through the Windows Imaging Component.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <wincodec.h>

#include <optional>
#include <string_view>
#include <vector>

#include "window/win32/handles.h"

namespace tolvane::gui::win32 {

// 32-bit blue, green, red, alpha pixels, top row first.
struct Pixels {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> data;
};

// Decodes a picture held in memory into `format`, scaled to `width` × `height` when those are
// not 0 (in premultiplied form, so that transparent pixels lend no colour to their neighbours).
std::optional<Pixels> decodePicture(IWICImagingFactory* factory, std::string_view bytes,
                                    const WICPixelFormatGUID& format, UINT width = 0,
                                    UINT height = 0);

// A top-down 32-bit device-independent bitmap holding `pixels`.
Gdi<HBITMAP> makeBitmap(const Pixels& pixels);

// An icon from straight (not premultiplied) pixels: the alpha channel is its mask.
Icon makeIcon(const Pixels& pixels);

// The picture laid over the header band's colour once, so that painting it is a plain copy. With
// `ink`, its grey and white pixels (the text; a coloured mark keeps its colours) are drawn in that
// colour instead, as high contrast asks of text.
Gdi<HBITMAP> overHeaderBand(Pixels pixels, COLORREF band, std::optional<COLORREF> ink);

}  // namespace tolvane::gui::win32
