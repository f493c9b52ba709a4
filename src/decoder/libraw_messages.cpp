// The decode's own messages from LibRaw and from the libjpeg inside it: LibRaw's data-error
// handler, which every LibRaw object of the helper is given (raw_preview.h), and libjpeg's standard
// error manager with its message output replaced. Both tell the report of the file in hand and go
// where the thread's library messages go (engine/decode/library_messages.h).
#include "decoder/raw_preview.h"
#include "engine/decode/library_messages.h"

#include <FreeImage.h>
#include <dlfcn.h>

// jpeglib.h wants the size types declared first.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <jerror.h>
#include <jpeglib.h>

#include <string>

namespace decoder {

void rawDataError(void*, const char* file, long long offset)
{
    const char* name = file ? file : "unknown file";
    if (engine::DecoderReport* report = engine::currentDecoderReport()) {
        if (offset < 0)
            report->endedEarly = true;
        else
            ++report->dataWarnings;
    }
    // The library's words without the file's name, which the failure line names already.
    if (offset >= 0) engine::noteDecoderDamage("data corrupted at " + std::to_string(offset));
    if (offset < 0)
        FreeImage_OutputMessageProc(FIF_RAW, "%s: Unexpected end of file", name);
    else
        FreeImage_OutputMessageProc(FIF_RAW, "%s: data corrupted at %lld", name, offset);
}

} // namespace decoder

namespace {

// Libjpeg's warnings that say nothing about the pixels: an unknown JFIF revision or Adobe colour
// transform code (the decode goes on as for the known ones), a broken ICC profile chunk.
bool harmlessJpegWarning(int code)
{
    return code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC;
}

// Libjpeg's messages for a decoder that keeps the library's standard error handling: LibRaw's
// lossy DNG decoder. Its warnings would go to standard error; a premature end marks the file.
void routedJpegMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    if (engine::DecoderReport* report = engine::currentDecoderReport()) {
        report->lastMessage = text;
        ++report->messages;
        if (cinfo->err->msg_code == JWRN_JPEG_EOF) report->endedEarly = true;
        // Warnings, and errors (which end the decode, so that it fails anyway).
        if (!harmlessJpegWarning(cinfo->err->msg_code)) engine::noteDecoderDamage(text);
    }
    if (engine::libraryMessagesShown()) engine::writeLibraryText(std::string("JPEG: ") + text + "\n");
}

using JpegStdError = jpeg_error_mgr* (*)(jpeg_error_mgr*);

} // namespace

extern "C" {

// Libjpeg's standard error manager, with its message output replaced as above. LibRaw is linked
// into the helper statically, so its calls come here; users that install their own output
// (FreeImage's JPEG plugin) do so afterwards and are not affected.
jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err)
{
    static const auto real = reinterpret_cast<JpegStdError>(::dlsym(RTLD_NEXT, "jpeg_std_error"));
    if (!real) std::abort(); // no libjpeg behind us: nothing could have asked for it
    jpeg_error_mgr* manager = real(err);
    manager->output_message = routedJpegMessage;
    return manager;
}

} // extern "C"
