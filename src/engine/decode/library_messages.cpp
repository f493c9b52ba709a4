#include "engine/decode/library_messages.h"

#include <FreeImage.h>
#include <dlfcn.h>
#include <exiv2/error.hpp>
#include <exiv2/xmp_exiv2.hpp>

// jpeglib.h wants the size types declared first.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

namespace {

thread_local bool t_toStandardError = false;
thread_local DecoderReport* t_report = nullptr;
thread_local std::string* t_held = nullptr;

// A decoder that repeats itself should not grow the held text without end.
constexpr std::size_t kMaxHeldBytes = 1u << 20;

// Libjpeg's text for a warning FreeImage's JPEG decoder passes on as a message.
constexpr std::string_view kJpegEndedEarly = "Premature end of JPEG file";

void noteMessage(const char* text)
{
    if (t_report) ++t_report->messages;
    if (t_report && text) t_report->lastMessage = text;
}

using JpegStdError = jpeg_error_mgr* (*)(jpeg_error_mgr*);
JpegStdError realJpegStdError();

// Libjpeg's warnings that say nothing about the pixels (an unknown JFIF revision or Adobe colour
// transform code, a broken ICC profile chunk), for a message that arrives as text only (FreeImage's
// JPEG decoder passes libjpeg's warnings on in words): compared with the start of each harmless
// warning's text, up to its first placeholder.
bool harmlessJpegText(std::string_view text)
{
    static const std::vector<std::string> starts = [] {
        std::vector<std::string> found;
        jpeg_error_mgr manager{};
        if (const JpegStdError real = realJpegStdError()) real(&manager);
        for (int code : {JWRN_ADOBE_XFORM, JWRN_JFIF_MAJOR, JWRN_BOGUS_ICC}) {
            if (!manager.jpeg_message_table || code > manager.last_jpeg_message) continue;
            const std::string_view format = manager.jpeg_message_table[code];
            found.emplace_back(format.substr(0, format.find('%')));
        }
        return found;
    }();
    for (const std::string& start : starts)
        if (!start.empty() && text.starts_with(start)) return true;
    return false;
}

void freeImageMessage(FREE_IMAGE_FORMAT fif, const char* message)
{
    noteMessage(message);
    if (t_report && fif == FIF_JPEG && message && kJpegEndedEarly == message) t_report->endedEarly = true;
    // The decoders report a failed allocation only in words.
    const bool memory =
        message && (std::strstr(message, "lack of memory") || std::strstr(message, "Out of memory"));
    if (t_report && memory) {
        t_report->outOfMemory = true;
        if (t_report->memoryDetail.empty()) t_report->memoryDetail = message;
    }
    if (message && !memory && !(fif == FIF_JPEG && harmlessJpegText(message))) noteDecoderDamage(message);
    if (!t_toStandardError) return;
    const char* format = fif != FIF_UNKNOWN ? FreeImage_GetFormatFromFIF(fif) : nullptr;
    std::string line = "FreeImage";
    if (format) line.append(" ").append(format);
    line.append(": ").append(message ? message : "").append("\n");
    writeLibraryText(line);
}

void exivMessage(int, const char* message)
{
    if (t_toStandardError) writeLibraryText(std::string("Exiv2: ") + (message ? message : ""));
}

// libtiff, under FreeImage's TIFF reader and writer, prints its warnings and errors itself
// ("legacy Deflate codec"); they are routed like every other library message. Reached by name:
// libtiff comes with FreeImage.
using TiffMessageHandler = void (*)(const char*, const char*, va_list);
void tiffWarning(const char* module, const char* format, va_list args)
{
    if (!t_toStandardError || format == nullptr) return;
    // FreeImage's writer asks libtiff for every EXIF tag it copies into the main directory, and
    // libtiff answers each one it does not know with an "Internal error": nothing is wrong.
    if (module && std::string_view(module) == "TIFFFieldWithTag") return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = "libtiff: ";
    if (module) line.append(module).append(": ");
    writeLibraryText(line.append(text).append("\n"));
}

// Exiv2's XMP toolkit is shared by every thread and must be locked around its use.
std::recursive_mutex g_xmpLock;

void lockXmp(void* data, bool lock)
{
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

} // namespace

void noteDecoderDamage(std::string_view text)
{
    if (t_report && t_report->reading && t_report->damage.empty()) t_report->damage = text;
}

bool libraryMessagesShown() noexcept
{
    return t_toStandardError;
}

void initialiseLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        FreeImage_SetOutputMessage(freeImageMessage);
        using SetTiffHandler = TiffMessageHandler (*)(TiffMessageHandler);
        for (const char* name : {"TIFFSetWarningHandler", "TIFFSetErrorHandler"})
            if (auto set = reinterpret_cast<SetTiffHandler>(dlsym(RTLD_DEFAULT, name))) set(tiffWarning);
        Exiv2::LogMsg::setHandler(exivMessage);
        // Warnings are made for every thread; each thread's routing decides whether they show.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        (void)Exiv2::XmpParser::initialize(lockXmp, &g_xmpLock);
    });
}

void writeLibraryText(std::string_view text)
{
    if (t_held) {
        if (t_held->size() < kMaxHeldBytes) t_held->append(text.substr(0, kMaxHeldBytes - t_held->size()));
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

HeldLibraryMessages::HeldLibraryMessages() noexcept : m_previous(t_held)
{
    t_held = &m_text;
}

HeldLibraryMessages::~HeldLibraryMessages()
{
    t_held = m_previous;
}

void HeldLibraryMessages::release()
{
    if (m_text.empty()) return;
    std::string text;
    text.swap(m_text);
    t_held = m_previous;
    writeLibraryText(text);
    t_held = &m_text;
}

void routeLibraryMessages(bool toStandardError)
{
    initialiseLibraries();
    t_toStandardError = toStandardError;
}

LibraryMessageRoute::LibraryMessageRoute(bool toStandardError) : m_previous(t_toStandardError)
{
    routeLibraryMessages(toStandardError);
}

LibraryMessageRoute::~LibraryMessageRoute()
{
    t_toStandardError = m_previous;
}

void DecoderReport::beginDecode()
{
    endedEarly = false;
    outOfMemory = false;
    memoryDetail.clear();
    lastMessage.clear();
    messages = 0;
    shortReads = 0;
    bytesMissing = 0;
    dataWarnings = 0;
    damage.clear();
}

bool DecoderReport::readPastEnd() const noexcept
{
    // Measured on the sample set: complete files read past their end at most once (one block of a
    // lossy DNG, up to 14 KB) or by a few bytes (two single bytes of a Kodak bit reader); files cut
    // short read past it on every row or tile that is missing.
    return shortReads >= 2 && bytesMissing >= 64;
}

void noteShortRead(std::int64_t missing) noexcept
{
    DecoderReport* report = t_report;
    if (!report || !report->reading) return;
    ++report->shortReads;
    report->bytesMissing += missing;
}

DecoderReportScope::DecoderReportScope(DecoderReport& report) noexcept : m_previous(t_report)
{
    t_report = &report;
}

DecoderReportScope::~DecoderReportScope()
{
    t_report = m_previous;
}

DecoderReport* currentDecoderReport() noexcept
{
    return t_report;
}

} // namespace engine

namespace engine {
namespace {
JpegStdError realJpegStdError()
{
    static const auto real = reinterpret_cast<JpegStdError>(::dlsym(RTLD_NEXT, "jpeg_std_error"));
    return real;
}
} // namespace
} // namespace engine
