#include "decoder/libraw_develop.h"

#include "decoder/libraw_session.h"

#include <malloc.h>
#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>

// FreeImage's own allocation of a picture's header, which its decoders use and its library
// exports, but its public header does not name.
extern "C" FIBITMAP* DLL_CALLCONV FreeImage_AllocateHeaderT(BOOL header_only, FREE_IMAGE_TYPE type, int width,
                                                            int height, int bpp, unsigned red_mask,
                                                            unsigned green_mask, unsigned blue_mask);

namespace decoder {

namespace {

// The develop whose pixels wait for their slot, and the header that stands for them.
struct Pending {
    std::unique_ptr<RawSession> session;
    FIBITMAP* header = nullptr;
};
thread_local Pending t_pending;

// The byte the allocator overwrites freed blocks with (its M_PERTURB), 0 for none.
int g_freedMark = 0;

// Develops of this thread give whole pictures (see WholeDevelops).
thread_local int t_whole = 0;

// True when LibRaw develops on one thread (see countDevelopThreads).
bool g_oneThread = false;

void say(const char* text)
{
    FreeImage_OutputMessageProc(FIF_RAW, "%s", text);
}

// The metadata FreeImage's decoder copies onto a developed picture: that of the embedded preview,
// read as a header only, a JPEG turned by its EXIF block. Says nothing when LibRaw cannot unpack
// the preview, as FreeImage's decoder says nothing then.
void copyPreviewMetadata(RawSession& session, FIBITMAP* header)
{
    if (!session.unpackThumbnail()) return;
    const MadeThumbnail made = session.makeThumbnail();
    if (!made.made) {
        say("LibRaw : failed to run dcraw_make_mem_thumb");
        return;
    }
    if (made.bitmap) return; // nothing but pixels
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(made.data), static_cast<DWORD>(made.size));
    const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
    int flags = FIF_LOAD_NOPIXELS;
    if (format == FIF_JPEG) flags |= JPEG_EXIFROTATE;
    FIBITMAP* described = FreeImage_LoadFromMemory(format, memory, flags);
    FreeImage_CloseMemory(memory);
    if (described) {
        FreeImage_CloneMetadata(header, described);
        FreeImage_Unload(described);
    }
}

FIBITMAP* develop(RawSession& session, FreeImageIO* io, fi_handle handle, int flags)
{
    const FileAccess file{io->read_proc, io->seek_proc, io->tell_proc, handle};
    if (!session.open(file, (flags & RAW_HALFSIZE) == RAW_HALFSIZE)) {
        say("LibRaw : failed to open input stream (unknown format)");
        return nullptr;
    }
    if ((flags & FIF_LOAD_NOPIXELS) == FIF_LOAD_NOPIXELS) {
        // FreeImage's header: the stored size, as 48 bits.
        return FreeImage_AllocateHeaderT(TRUE, FIT_RGB16, session.storedWidth(), session.storedHeight(), 8, 0,
                                         0, 0);
    }
    const int bits = (flags & RAW_DISPLAY) == RAW_DISPLAY ? 8 : 16;
    if (const char* problem = session.develop(bits)) {
        say(problem);
        return nullptr;
    }
    // Said as a decoder's complaint: the file fails as damaged data unless damaged pictures are kept.
    if (const char* broken = session.brokenStructure())
        say((std::string("damaged structure: ") + broken).c_str());
    const DevelopedFormat f = session.format();
    if (f.colors != 3) {
        say("LibRaw : only 3-color images supported");
        return nullptr;
    }
    FIBITMAP* header = bits == 16
                           ? FreeImage_AllocateHeaderT(TRUE, FIT_RGB16, f.width, f.height, 8, 0, 0, 0)
                           : FreeImage_AllocateHeaderT(TRUE, FIT_BITMAP, f.width, f.height, 24, 0, 0, 0);
    if (!header) {
        say("DIB allocation failed, maybe caused by an invalid image size or by a lack of memory");
        return nullptr;
    }
    if (session.profile())
        FreeImage_CreateICCProfile(header, const_cast<void*>(session.profile()), session.profileLength());
    copyPreviewMetadata(session, header);
    // Until its slot comes, the picture waits at the size it will have there, not LibRaw's 8 bytes
    // a pixel (when LibRaw can write it so).
    if (t_whole == 0)
        (void)session.writeOverItself(static_cast<long>(FreeImage_GetPitch(header)),
                                      bits == 8 && FI_RGBA_RED == 2);
    return header;
}

} // namespace

FIBITMAP* developRaw(FreeImageIO* io, fi_handle handle, int flags)
{
    dropDevelopedPixels();
    if ((flags & RAW_PREVIEW) == RAW_PREVIEW || (flags & RAW_UNPROCESSED) == RAW_UNPROCESSED) {
        say("LibRaw : only developed pictures are decoded here");
        return nullptr;
    }
    auto session = std::unique_ptr<RawSession>(new (std::nothrow) RawSession);
    if (!session) {
        say("Memory allocation failed");
        return nullptr;
    }
    FIBITMAP* header = develop(*session, io, handle, flags);
    if (!header || FreeImage_HasPixels(header)) return header;
    if (t_whole != 0) {
        // The whole picture at once, laid out by LibRaw's own copy.
        FIBITMAP* whole = FreeImage_AllocateT(
            FreeImage_GetImageType(header), static_cast<int>(FreeImage_GetWidth(header)),
            static_cast<int>(FreeImage_GetHeight(header)), static_cast<int>(FreeImage_GetBPP(header)));
        const unsigned height = FreeImage_GetHeight(header);
        const long pitch = static_cast<long>(FreeImage_GetPitch(header));
        if (whole && height > 0 &&
            session->copyPixels(FreeImage_GetScanLine(whole, static_cast<int>(height - 1)), -pitch,
                                FreeImage_GetBPP(header) == 24 && FI_RGBA_RED == 2)) {
            FreeImage_CloneMetadata(whole, header);
            if (const FIICCPROFILE* icc = FreeImage_GetICCProfile(header); icc && icc->data)
                FreeImage_CreateICCProfile(whole, icc->data, icc->size);
        } else if (whole) {
            FreeImage_Unload(whole);
            whole = nullptr;
        }
        FreeImage_Unload(header);
        return whole;
    }
    t_pending.session = std::move(session);
    t_pending.header = header;
    return header;
}

WholeDevelops::WholeDevelops() noexcept
{
    ++t_whole;
}

WholeDevelops::~WholeDevelops()
{
    --t_whole;
}

bool developedPixelsPending(FIBITMAP* image) noexcept
{
    return image && t_pending.session && t_pending.header == image && !FreeImage_HasPixels(image);
}

bool writeDevelopedPixels(FIBITMAP* image, void* bits) noexcept
{
    if (!developedPixelsPending(image) || !bits) return false;
    const unsigned height = FreeImage_GetHeight(image);
    const unsigned pitch = FreeImage_GetPitch(image);
    const unsigned rowBytes = FreeImage_GetLine(image);
    auto* base = static_cast<unsigned char*>(bits);
    bool written = false;
    // LibRaw writes the picture top down; FreeImage keeps it bottom up: the first row goes last
    // and each next one a row higher.
    if (const unsigned char* picture = t_pending.session->writtenOverItself()) {
        for (unsigned y = 0; y < height; ++y)
            std::memcpy(base + std::size_t{height - 1 - y} * pitch, picture + std::size_t{y} * pitch,
                        rowBytes);
        written = height > 0;
    } else if (height > 0 && std::uint64_t{height - 1} * pitch <= INT_MAX) { // LibRaw counts in an int
        written =
            t_pending.session->copyPixels(base + std::size_t{height - 1} * pitch, -static_cast<long>(pitch),
                                          FreeImage_GetBPP(image) == 24 && FI_RGBA_RED == 2);
    }
    if (written && pitch > rowBytes) {
        for (unsigned y = 0; y < height; ++y)
            std::memset(base + std::size_t{y} * pitch + rowBytes, 0, pitch - rowBytes);
    }
    dropDevelopedPixels();
    return written;
}

bool roomToMap(std::uint64_t bytes) noexcept
{
    if (bytes == 0) return true;
    if (bytes > SIZE_MAX) return false;
    void* probe = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, static_cast<std::size_t>(bytes));
    return true;
}

void dropDevelopedPixels() noexcept
{
    if (!t_pending.session) return;
    // Overwriting LibRaw's picture buffer as it is freed would bring back the pages given back
    // already (while the slot's are in use). The allocator still prepares every block it hands out.
    if (g_freedMark != 0) (void)mallopt(M_PERTURB, 0);
    // A freed picture that the next develop cannot reuse would stay in memory beside it (a 24 MP
    // file's 72 MB more in the next file's peak): its pages go back. With several threads the
    // next develop reuses it, without faulting those pages in again.
    if (g_oneThread) t_pending.session->dropPicturePages();
    t_pending.session.reset();
    if (g_freedMark != 0) (void)mallopt(M_PERTURB, g_freedMark);
    t_pending.header = nullptr;
}

void countDevelopThreads() noexcept
{
    const char* threads = std::getenv("OMP_NUM_THREADS");
    g_oneThread = threads && *threads ? std::atoi(threads) == 1 : std::thread::hardware_concurrency() == 1;
}

void setFreedMemoryMark(int mark) noexcept
{
    g_freedMark = mark;
    (void)mallopt(M_PERTURB, mark);
}

} // namespace decoder
