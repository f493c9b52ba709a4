// The whole load step (camera-RAW decoder, JPEG decoder, raw pixel import, the preview choice and
// orientation of Auto, tone mapping) given any file. Input: one byte choosing `RAW Load As` and
// `RAW Tone Mapping`, then the file's bytes.
//
// The RAW decoder is the vendored LibRaw (third_party/libraw), built and instrumented with the rest:
// an overflow inside it is found here like one of ours, and is guarded in our code or patched in the
// vendored copy. Every outcome is either a picture or a reason.
#include "fuzz_support.h"

#include "decoder/loading.h"
#include "engine/bitmap.h"
#include "engine/decode/library_messages.h"
#include "engine/decode/loading.h"
#include "engine/failure.h"
#include "settings/conversion_settings.h"
#include "settings/vocabulary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    engine::routeLibraryMessages(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return -1;
    settings::InputSettings in;
    in.rawLoadAs = static_cast<settings::RawLoadAs>(data[0] % 6); // the six stored codes
    in.rawToneMapping = settings::valueOfCode<settings::RawToneMapping>((data[0] / 6) % 5);
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string path = fuzz::writeScratchFile("input.raw", file);

    engine::Failure why;
    engine::Bitmap image = decoder::loadImage(path, in, &why);
    FUZZ_CHECK((image != nullptr) == why.ok());
    if (!image) return 0;
    FUZZ_CHECK(FreeImage_GetWidth(image.get()) > 0 && FreeImage_GetHeight(image.get()) > 0);
    // Tone mapping is bounded work only for small pictures; the decoder can announce huge ones.
    if (FreeImage_GetWidth(image.get()) * static_cast<std::uint64_t>(FreeImage_GetHeight(image.get())) <=
        4096 * 4096) {
        image = engine::toneMap(std::move(image), in);
    }
    return 0;
}
