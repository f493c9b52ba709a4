// The helper's camera-RAW decode: LibRaw driven with exactly the parameters FreeImage's RAW decoder
// gives it, the same messages on the same failures, the same bitmap description (type, size,
// colour profile, the embedded preview's metadata), but with the developed picture left in LibRaw
// until the program has lent the slot it goes to: it is written there once, as FreeImage lays out
// its pixels, and LibRaw's memory goes back at once. The sensor data goes back as soon as the
// picture is developed. FreeImage's decoder would hold LibRaw's picture and the sensor data while
// it made a copy of its own, which was then copied again into the slot.
#pragma once

#include <FreeImage.h>

#include <cstdint>

namespace decoder {

// As FreeImage_LoadFromHandle(FIF_RAW, io, handle, flags) with the helper's own LibRaw, except that
// a developed picture comes back as a header (no pixels) whose pixels wait in the calling thread
// for writeDevelopedPixels(). Developed pictures only: the embedded preview is read by
// readRawPreview (raw_preview.h), and the undeveloped sensor data (RAW_UNPROCESSED) is asked of
// no decoder.
FIBITMAP* developRaw(FreeImageIO* io, fi_handle handle, int flags);

// While one lives, the calling thread's develops give the whole picture at once, in a bitmap of
// their own, written by LibRaw's own copy of its picture (as FreeImage's RAW decoder makes it): the
// reference the tests compare the waiting pixels with.
class WholeDevelops {
  public:
    WholeDevelops() noexcept;
    ~WholeDevelops();
    WholeDevelops(const WholeDevelops&) = delete;
    WholeDevelops& operator=(const WholeDevelops&) = delete;
};

// Whether `image` is the header of the calling thread's last develop, its pixels still waiting.
[[nodiscard]] bool developedPixelsPending(FIBITMAP* image) noexcept;

// Writes the waiting pixels of `image` into `bits` exactly as FreeImage would hold them (rows
// bottom up, FreeImage_GetPitch(image) apart, the padding at the end of a row zeroed) and gives
// LibRaw's memory back. False (nothing written) when no pixels wait for `image` or LibRaw refuses.
bool writeDevelopedPixels(FIBITMAP* image, void* bits) noexcept;

// Whether `bytes` more of address space can still be mapped beside what the develop holds: the
// slot the picture goes to is mapped while LibRaw still holds it (a decoder that made its own copy
// found out when it allocated it, before any slot was asked for). Nothing is touched.
[[nodiscard]] bool roomToMap(std::uint64_t bytes) noexcept;

// Gives back whatever the calling thread's last develop still holds.
void dropDevelopedPixels() noexcept;

// Notes whether LibRaw develops on one thread (OMP_NUM_THREADS, which the program sets to each
// helper's share of the cores, else the machine's cores). Its working blocks then all come from the
// heap the picture's block comes from, and the next develop places a few small ones in the freed
// picture's block before it asks for its large picture, which then no longer fits there: such a
// picture's pages go back when it is dropped. Called before the sandbox closes (it reads the cores).
void countDevelopThreads() noexcept;

// The allocator's mark for freed blocks (mallopt's M_PERTURB), set here so that a develop can
// free its largest block without it.
void setFreedMemoryMark(int mark) noexcept;

} // namespace decoder
