// Picture decoding through the Windows Imaging Component, and the bitmaps and icons made from it.
#include "window/win32/picture.h"

#include <algorithm>

#include "window/core.h"

namespace tolvane::gui::win32 {

// Turns an encoded picture into rows of four-byte pixels, and those into GDI objects.
// decodePicture runs the bytes through a chain of imaging components and gives nothing if a step
// fails. Its pixels then go to makeIcon, which keeps their transparency, or to overHeaderBand,
// which blends it away against a solid colour; both build their bitmap with makeBitmap. The buffer
// size and stride assume that `format` has 32 bits per pixel.
std::optional<Pixels> decodePicture(IWICImagingFactory* factory, std::string_view bytes,
                                    const WICPixelFormatGUID& format, UINT width, UINT height) {
    if (factory == nullptr || bytes.empty()) {
        return std::nullopt;
    }
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    // Premultiplied before scaling, so that the hidden colour of transparent pixels does not bleed
    // into the edges.
    Com<IWICFormatConverter> premultiplied;
    // The order matters, as each step reads from the one before. The stream does not copy `bytes`,
    // which must stay alive until CopyPixels has run.
    if (FAILED(factory->CreateStream(stream.put())) ||
        FAILED(
            stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                         static_cast<DWORD>(bytes.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(factory->CreateFormatConverter(premultiplied.put())) ||
        FAILED(premultiplied->Initialize(frame.get(), GUID_WICPixelFormat32bppPBGRA,
                                         WICBitmapDitherTypeNone, nullptr, 0.0,
                                         WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    IWICBitmapSource* source = premultiplied.get();
    Com<IWICBitmapScaler> scaler;
    // A zero in either dimension keeps the picture's own size.
    if (width != 0 && height != 0) {
        if (FAILED(factory->CreateBitmapScaler(scaler.put())) ||
            FAILED(scaler->Initialize(source, width, height, WICBitmapInterpolationModeFant))) {
            return std::nullopt;
        }
        source = scaler.get();
    }
    Com<IWICFormatConverter> converted;
    if (FAILED(factory->CreateFormatConverter(converted.put())) ||
        FAILED(converted->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom))) {
        return std::nullopt;
    }
    Pixels pixels;
    if (FAILED(converted->GetSize(&pixels.width, &pixels.height)) || pixels.width == 0 ||
        pixels.height == 0) {
        return std::nullopt;
    }
    pixels.data.resize(std::size_t{pixels.width} * pixels.height * 4);
    if (FAILED(converted->CopyPixels(nullptr, pixels.width * 4,
                                     static_cast<UINT>(pixels.data.size()), pixels.data.data()))) {
        return std::nullopt;
    }
    return pixels;
}

Gdi<HBITMAP> makeBitmap(const Pixels& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(pixels.width);
    // A negative height makes the rows run from the top down, the order in which CopyPixels wrote
    // them.
    info.bmiHeader.biHeight = -static_cast<LONG>(pixels.height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    Gdi<HBITMAP> bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (bitmap && bits != nullptr) {
        std::copy(pixels.data.begin(), pixels.data.end(), static_cast<BYTE*>(bits));
    }
    return bitmap;
}

Icon makeIcon(const Pixels& pixels) {
    Gdi<HBITMAP> colour = makeBitmap(pixels);
    // Rows of a one-bit mask are padded to 16 bits: a width of 20 gives (35 / 16) * 2 = 4 bytes.
    // The mask is all zero because the colour bitmap's alpha decides what shows.
    const std::vector<BYTE> maskBits(((pixels.width + 15) / 16) * 2 * pixels.height, 0);
    Gdi<HBITMAP> mask(CreateBitmap(static_cast<int>(pixels.width), static_cast<int>(pixels.height),
                                   1, 1, maskBits.data()));
    if (!colour || !mask) {
        return nullptr;
    }
    ICONINFO info{TRUE, 0, 0, mask.get(), colour.get()};
    // The system copies both bitmaps into the icon, so they can be freed on return.
    return Icon(CreateIconIndirect(&info));
}

namespace {

// Whether a premultiplied pixel is grey or white (text, or a mark's letters), not a colour:
// its channels, taken back to their full strength, lie close together.
bool isGrey(const BYTE* pixel) {
    const int alpha = pixel[3];
    if (alpha == 0) {
        return false;
    }
    const auto [lowest, highest] = std::minmax({pixel[0], pixel[1], pixel[2]});
    constexpr int spread = 40;
    // Multiplied out to avoid dividing by alpha: at alpha 128 the limit is 40 * 128 = 5120, so
    // channels 20 apart (5100) are grey and 21 apart (5355) are not.
    return (highest - lowest) * 255 <= spread * alpha;
}

}  // namespace

Gdi<HBITMAP> overHeaderBand(Pixels pixels, COLORREF band, std::optional<COLORREF> ink) {
    // Blue comes first, as in the pixels' memory; a COLORREF has red in its lowest byte.
    const BYTE under[3] = {GetBValue(band), GetGValue(band), GetRValue(band)};
    for (std::size_t at = 0; at < pixels.data.size(); at += 4) {
        BYTE* pixel = &pixels.data[at];
        const int alpha = pixel[3];
        if (ink && isGrey(pixel)) {
            const BYTE over[3] = {GetBValue(*ink), GetGValue(*ink), GetRValue(*ink)};
            for (std::size_t channel = 0; channel < 3; ++channel) {
                // The ink is premultiplied with the pixel's own alpha, which keeps smooth edges:
                // 255 at alpha 128 becomes 128.
                pixel[channel] = static_cast<BYTE>((over[channel] * alpha + 127) / 255);
            }
        }
        for (std::size_t channel = 0; channel < 3; ++channel) {
            // The pixel already holds its share, so only the band is weighted; adding 127 rounds
            // to the nearest. With 128 at alpha 128 over a band of 255, this is 128 + 127 = 255.
            // The sum fits a byte as long as no channel exceeds alpha.
            pixel[channel] =
                static_cast<BYTE>(pixel[channel] + (under[channel] * (255 - alpha) + 127) / 255);
        }
        pixel[3] = 255;
    }
    return makeBitmap(pixels);
}

}  // namespace tolvane::gui::win32
