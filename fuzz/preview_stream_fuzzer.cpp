// The decoder helper's own decode of an embedded JPEG preview into the slot (src/decoder/
// preview_stream.h), given any JPEG stream: the header FreeImage reads of it, the look libjpeg takes
// before the preview is taken, and the decode into a slot of exactly the announced size, whole or
// at 1/2, 1/4 or 1/8. A stream whose header claims another size than its frame gives, or whose data
// ends or breaks anywhere, must never write past the slot. Input: one byte choosing the resize
// (0: none, else that percentage), then the JPEG stream.
#include "fuzz_support.h"

#include "decoder/loading.h"
#include "decoder/preview_stream.h"
#include "decoder/raw_preview.h"
#include "engine/bitmap.h"
#include "engine/decode/library_messages.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    engine::routeLibraryMessages(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return -1;
    // The stream in a block of its own, so that a read past its end is seen.
    auto bytes = std::make_shared<std::vector<unsigned char>>(data + 1, data + size);
    decoder::RawPreview preview;
    preview.kind = decoder::RawPreview::Kind::Jpeg;
    preview.data = bytes->data();
    preview.size = bytes->size();
    preview.owner = bytes;
    FIMEMORY* memory = FreeImage_OpenMemory(bytes->data(), static_cast<DWORD>(bytes->size()));
    if (!memory) return 0;
    engine::Bitmap header(FreeImage_LoadFromMemory(FIF_JPEG, memory, JPEG_ACCURATE | FIF_LOAD_NOPIXELS));
    FreeImage_CloseMemory(memory);
    if (!header) return 0;
    // Bounded work: a header may announce a picture of any size.
    if (std::uint64_t{FreeImage_GetWidth(header.get())} * FreeImage_GetHeight(header.get()) > 4096 * 4096)
        return 0;
    engine::LoadLimits limits;
    if (data[0] != 0) {
        settings::TransformSettings resize;
        resize.doImageResize = true;
        resize.imageWidth = resize.imageHeight = data[0] % 101;
        resize.imageWidthUnit = resize.imageHeightUnit = settings::SizeUnit::Percent;
        limits.previewResize = resize;
    }
    engine::DecoderReport report;
    const engine::DecoderReportScope scope(report);
    decoder::PreviewStream stream;
    if (!stream.take(preview, header, limits)) return 0;
    FUZZ_CHECK(stream.pending());
    std::vector<unsigned char> slot(std::size_t{FreeImage_GetPitch(header.get())} *
                                    FreeImage_GetHeight(header.get()));
    if (stream.write(slot.data())) (void)decoder::handedOverPreviewFailure(stream.report);
    FUZZ_CHECK(!stream.pending());
    return 0;
}
