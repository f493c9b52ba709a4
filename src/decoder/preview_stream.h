// Auto's embedded JPEG preview decoded by libjpeg straight into the slot the program reads, instead
// of into a bitmap of the helper's that is then copied: the same decoder FreeImage's JPEG plugin
// drives (the system's libjpeg), with its settings (accurate integer DCT, smooth upsampling, its
// colour conversion, rows bottom up with blue first as FreeImage keeps them), its source of 4 KB
// reads with an end-of-image marker made up at the end of the data, and its messages, so that the
// pixels, the words and the failure are what FreeImage's decode gives. Only what FreeImage hands
// out unchanged is taken: RGB and greyscale JPEGs (not CMYK, which it converts and whose metadata
// it changes).
//
// The slot is lent for the size the header announced before the pixels are decoded: a decode that
// fails on the way (where FreeImage's gives no picture) leaves the slot unusable, and the helper
// then takes the file again as Auto does after a failed preview (src/decoder/main.cpp).
#pragma once

#include "decoder/loading.h"

#include <cstddef>
#include <memory>

namespace decoder {

class PreviewStream final : public PreviewHandOver {
  public:
    // Takes an RGB or greyscale JPEG; with `limits.previewResize`, decoded at 1/2, 1/4 or 1/8 where
    // that still gives at least the resize's target both ways (fast downscale's rule).
    bool take(const RawPreview& preview, engine::Bitmap& header, const engine::LoadLimits& limits) override;

    // A preview is taken and waits for its pixels to be written.
    [[nodiscard]] bool pending() const { return m_owner != nullptr; }

    // Decodes the taken preview into `pixels` (the header's pitch times its height, FreeImage's
    // layout); `report` goes on with what the decoder says. False when the decode failed on the
    // way: the bytes written are then no picture. The preview is let go either way.
    [[nodiscard]] bool write(void* pixels);

    // Lets the taken preview go unwritten.
    void drop();

  private:
    std::shared_ptr<const void> m_owner; // keeps the JPEG stream alive
    const unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    unsigned m_scale = 1; // decoded at 1/m_scale
    unsigned m_width = 0;
    unsigned m_height = 0;
    unsigned m_pitch = 0;
    bool m_grey = false;
};

} // namespace decoder
