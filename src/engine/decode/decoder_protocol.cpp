/*
 * Serializes what passes between the program and the decoder helper: requests, replies, slot
 * notices, and a decoded picture laid out in shared memory. Writer appends fixed-width values and
 * length-prefixed blocks to a string, and Reader walks the same layout. Every decode function
 * checks its tag and value ranges, and that no bytes are left over. A picture travels as its pixel
 * rows at the start of the memory, then, at the next page boundary, a description: shape,
 * resolution, palette, transparency, background, ICC profile, metadata tags and at most one
 * thumbnail. In the helper, preparePicture computes the description and the reply's offsets before
 * writePicture or writeDescription fills the memory; in the program, readPicture checks those
 * offsets, wraps the pixels where they lie and rebuilds the rest.
 */
#include "engine/decode/decoder_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace engine::decoder_protocol {

namespace {

constexpr std::uint32_t kRequestTag = 0x50564451; // "PVDQ"
constexpr std::uint32_t kReplyTag = 0x50564452;   // "PVDR"
constexpr std::uint32_t kSlotTag = 0x50564453;    // "PVDS"
// Metadata models are walked from 0 through this one inclusive, and a received tag naming a higher
// model is refused.
constexpr std::uint32_t kLastModel = FIMD_EXIF_RAW;
// Largest width or height plausible accepts; with it, width times bpp and pitch times height stay
// far inside 64-bit arithmetic.
constexpr int kMaxSide = 1 << 20;

// Values go out as their raw bytes in host order, so both ends must agree on byte order and type
// sizes.
class Writer {
  public:
    template <typename T> void put(T value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // A 64-bit length always precedes the bytes, so a null pointer with size 0 writes just the
    // length; putDescription relies on this for an absent palette, table or profile.
    void putBytes(const void* data, std::size_t size)
    {
        put(static_cast<std::uint64_t>(size));
        if (size) m_bytes.append(static_cast<const char*>(data), size);
    }
    void putText(std::string_view text) { putBytes(text.data(), text.size()); }
    // Moves the buffer out, so it is meant to be called once, after the last put.
    std::string take() { return std::move(m_bytes); }

  private:
    std::string m_bytes;
};

// Reads what a Writer wrote; every read checks the remaining length, and once one fails all fail.
class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    template <typename T> bool get(T& value)
    {
        // The assignment both records the failure and returns false, so every later read fails
        // without touching the bytes.
        if (!m_ok || m_bytes.size() < sizeof value) return m_ok = false;
        std::memcpy(&value, m_bytes.data(), sizeof value);
        m_bytes.remove_prefix(sizeof value);
        return true;
    }
    // A length-prefixed block, viewed in place.
    bool getBytes(std::string_view& out)
    {
        std::uint64_t size = 0;
        // The length is compared with what remains before it is narrowed to size_t, so a huge
        // length from the wire cannot wrap or read past the end.
        if (!get(size) || size > m_bytes.size()) return m_ok = false;
        // The view points into the Reader's source bytes and is valid only while they live; in
        // readPicture that is the private copy of the description.
        out = m_bytes.substr(0, static_cast<std::size_t>(size));
        m_bytes.remove_prefix(static_cast<std::size_t>(size));
        return true;
    }
    bool getText(std::string& out)
    {
        std::string_view view;
        if (!getBytes(view)) return false;
        out.assign(view);
        return true;
    }
    [[nodiscard]] bool ok() const { return m_ok; }
    // Each decode function ends with this, so trailing bytes make a message invalid.
    [[nodiscard]] bool atEnd() const { return m_ok && m_bytes.empty(); }

  private:
    std::string_view m_bytes;
    bool m_ok = true;
};

// Bytes per value of a metadata tag type.
std::uint64_t valueWidth(std::uint16_t type)
{
    switch (type) {
    case FIDT_SHORT:
    case FIDT_SSHORT:
        return 2;
    case FIDT_LONG:
    case FIDT_SLONG:
    case FIDT_FLOAT:
    case FIDT_IFD:
    case FIDT_PALETTE:
        return 4;
    case FIDT_RATIONAL:
    case FIDT_SRATIONAL:
    case FIDT_DOUBLE:
    case FIDT_LONG8:
    case FIDT_SLONG8:
    case FIDT_IFD8:
        return 8;
    case FIDT_NOTYPE:
        return 0;
    default:
        return 1;
    }
}

// The bitmap's layout: enough to allocate or wrap an equal one.
struct Shape {
    std::uint32_t type = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bpp = 0;
    std::int32_t pitch = 0;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
};

// FreeImage's unsigned values are narrowed to signed 32-bit; plausible then rejects any that come
// out zero or negative.
Shape shapeOf(FIBITMAP* image)
{
    return Shape{static_cast<std::uint32_t>(FreeImage_GetImageType(image)),
                 static_cast<std::int32_t>(FreeImage_GetWidth(image)),
                 static_cast<std::int32_t>(FreeImage_GetHeight(image)),
                 static_cast<std::int32_t>(FreeImage_GetBPP(image)),
                 static_cast<std::int32_t>(FreeImage_GetPitch(image)),
                 FreeImage_GetRedMask(image),
                 FreeImage_GetGreenMask(image),
                 FreeImage_GetBlueMask(image)};
}

// A shape FreeImage itself could have made: its own pitch for the width and depth, a sane size.
bool plausible(const Shape& s)
{
    // Relies on FreeImage's type enumeration running from FIT_BITMAP to FIT_RGBAF without gaps.
    if (s.type < FIT_BITMAP || s.type > FIT_RGBAF) return false;
    if (s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide) return false;
    switch (s.bpp) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64:
    case 96:
    case 128:
        break;
    default:
        return false;
    }
    const std::int64_t line = (static_cast<std::int64_t>(s.width) * s.bpp + 7) / 8;
    const std::int64_t pitch = ((static_cast<std::int64_t>(s.width) * s.bpp + 31) / 32) * 4;
    return s.pitch == pitch && line <= pitch;
}

std::uint64_t pixelBytesOf(const Shape& s)
{
    // Rows are padded to the pitch, so the total counts the padding too: 3x2 at 24 bpp is 12 * 2 =
    // 24 bytes.
    return static_cast<std::uint64_t>(s.pitch) * static_cast<std::uint64_t>(s.height);
}

void putShape(Writer& w, const Shape& s)
{
    w.put(s.type);
    w.put(s.width);
    w.put(s.height);
    w.put(s.bpp);
    w.put(s.pitch);
    w.put(s.redMask);
    w.put(s.greenMask);
    w.put(s.blueMask);
}

bool getShape(Reader& r, Shape& s)
{
    return r.get(s.type) && r.get(s.width) && r.get(s.height) && r.get(s.bpp) && r.get(s.pitch) &&
           r.get(s.redMask) && r.get(s.greenMask) && r.get(s.blueMask) && plausible(s);
}

// Everything of a bitmap besides its shape and pixels. `depth` 0 is the picture, 1 its thumbnail.
void putDescription(Writer& w, FIBITMAP* image, int depth)
{
    w.put(static_cast<std::uint32_t>(FreeImage_GetDotsPerMeterX(image)));
    w.put(static_cast<std::uint32_t>(FreeImage_GetDotsPerMeterY(image)));
    const RGBQUAD* palette = FreeImage_GetPalette(image);
    // No palette means zero colours, so putBytes writes only a zero length.
    const unsigned colours = palette ? FreeImage_GetColorsUsed(image) : 0;
    w.putBytes(palette, colours * sizeof(RGBQUAD));
    w.put(static_cast<std::uint8_t>(FreeImage_IsTransparent(image) ? 1 : 0));
    w.putBytes(FreeImage_GetTransparencyTable(image), FreeImage_GetTransparencyCount(image));
    RGBQUAD background{};
    const bool hasBackground =
        FreeImage_HasBackgroundColor(image) && FreeImage_GetBackgroundColor(image, &background);
    w.put(static_cast<std::uint8_t>(hasBackground ? 1 : 0));
    w.put(background);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(image);
    w.put(static_cast<std::uint16_t>(icc ? icc->flags : 0));
    w.putBytes(icc && icc->data ? icc->data : nullptr, icc && icc->data ? icc->size : 0);

    // The total over all models is written before any tag, and getDescription reads exactly that
    // many.
    std::uint32_t tags = 0;
    for (std::uint32_t model = 0; model <= kLastModel; ++model) {
        tags += FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), image);
    }
    w.put(tags);
    for (std::uint32_t model = 0; model <= kLastModel; ++model) {
        // A model whose last tag was taken off is still there, and FreeImage's walk over it starts
        // at a tag that does not exist: only models with tags are walked.
        if (FreeImage_GetMetadataCount(static_cast<FREE_IMAGE_MDMODEL>(model), image) == 0) continue;
        FITAG* tag = nullptr;
        FIMETADATA* walk = FreeImage_FindFirstMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), image, &tag);
        if (!walk) continue;
        do {
            const char* key = FreeImage_GetTagKey(tag);
            const char* description = FreeImage_GetTagDescription(tag);
            // Each tag goes out as model, key, id, type, count, value, a description flag and the
            // description text (empty when absent).
            w.put(model);
            w.putText(key ? key : "");
            w.put(static_cast<std::uint16_t>(FreeImage_GetTagID(tag)));
            w.put(static_cast<std::uint16_t>(FreeImage_GetTagType(tag)));
            w.put(static_cast<std::uint32_t>(FreeImage_GetTagCount(tag)));
            w.putBytes(FreeImage_GetTagValue(tag),
                       FreeImage_GetTagValue(tag) ? FreeImage_GetTagLength(tag) : 0);
            w.put(static_cast<std::uint8_t>(description ? 1 : 0));
            w.putText(description ? description : "");
        } while (FreeImage_FindNextMetadata(walk, &tag));
        FreeImage_FindCloseMetadata(walk);
    }

    // Only the main picture sends a thumbnail; the thumbnail's own description writes flag 0, so
    // nesting stops after one level.
    FIBITMAP* thumbnail = depth == 0 ? FreeImage_GetThumbnail(image) : nullptr;
    const bool withThumbnail = thumbnail && FreeImage_HasPixels(thumbnail);
    w.put(static_cast<std::uint8_t>(withThumbnail ? 1 : 0));
    if (withThumbnail) {
        const Shape s = shapeOf(thumbnail);
        putShape(w, s);
        w.putBytes(FreeImage_GetBits(thumbnail), pixelBytesOf(s));
        putDescription(w, thumbnail, depth + 1);
    }
}

// Reads in putDescription's order onto a bitmap already made from the same shape. It returns false
// at the first mismatch, leaving the bitmap partly set for the caller to discard.
bool getDescription(Reader& r, FIBITMAP* image, int depth)
{
    std::uint32_t dpmX = 0, dpmY = 0;
    if (!r.get(dpmX) || !r.get(dpmY)) return false;
    FreeImage_SetDotsPerMeterX(image, dpmX);
    FreeImage_SetDotsPerMeterY(image, dpmY);

    std::string_view palette;
    if (!r.getBytes(palette)) return false;
    RGBQUAD* own = FreeImage_GetPalette(image);
    const std::size_t room = own ? FreeImage_GetColorsUsed(image) * sizeof(RGBQUAD) : 0;
    // The palette must exactly fill the one the receiving bitmap's depth already gave it; a
    // different size is refused rather than truncated or padded.
    if (palette.size() != room) return false;
    if (room) std::memcpy(own, palette.data(), room);

    std::uint8_t transparent = 0;
    std::string_view table;
    // At most 256 transparency entries are accepted, one per possible palette index.
    if (!r.get(transparent) || !r.getBytes(table) || table.size() > 256) return false;
    if (!table.empty()) {
        FreeImage_SetTransparencyTable(image, reinterpret_cast<BYTE*>(const_cast<char*>(table.data())),
                                       static_cast<int>(table.size()));
    }
    FreeImage_SetTransparent(image, transparent ? TRUE : FALSE);

    std::uint8_t hasBackground = 0;
    RGBQUAD background{};
    if (!r.get(hasBackground) || !r.get(background)) return false;
    if (hasBackground) FreeImage_SetBackgroundColor(image, &background);

    std::uint16_t iccFlags = 0;
    std::string_view icc;
    if (!r.get(iccFlags) || !r.getBytes(icc) || icc.size() > std::numeric_limits<std::int32_t>::max())
        return false;
    if (!icc.empty()) {
        FIICCPROFILE* profile =
            FreeImage_CreateICCProfile(image, const_cast<char*>(icc.data()), static_cast<long>(icc.size()));
        if (!profile) return false;
        profile->flags = iccFlags;
    } else if (iccFlags) {
        FreeImage_GetICCProfile(image)->flags = iccFlags;
    }

    std::uint32_t tags = 0;
    if (!r.get(tags)) return false;
    for (std::uint32_t i = 0; i < tags; ++i) {
        std::uint32_t model = 0, count = 0;
        std::uint16_t id = 0, type = 0;
        std::uint8_t hasDescription = 0;
        std::string key, description;
        std::string_view value;
        if (!r.get(model) || !r.getText(key) || !r.get(id) || !r.get(type) || !r.get(count) ||
            !r.getBytes(value) || !r.get(hasDescription) || !r.getText(description)) {
            return false;
        }
        // A count that promises more than the value holds would let a reader run past it.
        if (model > kLastModel || type > FIDT_IFD8 ||
            value.size() > std::numeric_limits<std::uint32_t>::max() ||
            static_cast<std::uint64_t>(count) * valueWidth(type) > value.size())
            return false;
        FITAG* tag = FreeImage_CreateTag();
        if (!tag) return false;
        bool set = FreeImage_SetTagKey(tag, key.c_str()) && FreeImage_SetTagID(tag, id) &&
                   FreeImage_SetTagType(tag, static_cast<FREE_IMAGE_MDTYPE>(type)) &&
                   FreeImage_SetTagCount(tag, count) &&
                   FreeImage_SetTagLength(tag, static_cast<DWORD>(value.size()));
        if (set && !value.empty()) set = FreeImage_SetTagValue(tag, value.data());
        if (set && hasDescription) set = FreeImage_SetTagDescription(tag, description.c_str());
        if (set) set = FreeImage_SetMetadata(static_cast<FREE_IMAGE_MDMODEL>(model), image, key.c_str(), tag);
        // The tag is deleted on every path, whether or not it was stored; the bitmap keeps its own
        // copy.
        FreeImage_DeleteTag(tag);
        if (!set) return false;
    }

    std::uint8_t withThumbnail = 0;
    if (!r.get(withThumbnail)) return false;
    if (!withThumbnail) return true;
    Shape s;
    std::string_view pixels;
    // A thumbnail flag at depth 1 is refused, so bytes from the wire cannot nest thumbnails deeper
    // than putDescription does.
    if (depth != 0 || !getShape(r, s) || !r.getBytes(pixels) || pixels.size() != pixelBytesOf(s))
        return false;
    Bitmap thumbnail(FreeImage_AllocateT(static_cast<FREE_IMAGE_TYPE>(s.type), s.width, s.height, s.bpp,
                                         s.redMask, s.greenMask, s.blueMask));
    // The freshly allocated pitch must equal the sent one, otherwise the single copy below would
    // misplace rows or overrun the buffer.
    if (!thumbnail || static_cast<std::int32_t>(FreeImage_GetPitch(thumbnail.get())) != s.pitch) return false;
    std::memcpy(FreeImage_GetBits(thumbnail.get()), pixels.data(), pixels.size());
    if (!getDescription(r, thumbnail.get(), depth + 1)) return false;
    return FreeImage_SetThumbnail(image, thumbnail.get()); // copies it
}

// One settings field in a request, by its type. A type without a case here fails to build: give
// it one (and its check in getField) when a field of a new type joins kInputFields.
template <typename T> void putField(Writer& w, const T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        w.putText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        w.put(static_cast<std::uint8_t>(value ? 1 : 0));
    } else if constexpr (std::is_enum_v<T>) {
        w.put(static_cast<std::underlying_type_t<T>>(value));
    } else {
        static_assert(std::is_arithmetic_v<T>, "a settings field the request cannot carry yet");
        w.put(value);
    }
}

// A bool accepts only 0 or 1; any other byte fails the whole request.
template <typename T> bool getField(Reader& r, T& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return r.getText(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        std::uint8_t byte = 0;
        if (!r.get(byte) || byte > 1) return false;
        value = byte != 0;
        return true;
    } else if constexpr (std::is_enum_v<T>) {
        std::underlying_type_t<T> stored{};
        if (!r.get(stored)) return false;
        value = static_cast<T>(stored); // checked where it is used, as a number from the file would be
        return true;
    } else {
        static_assert(std::is_arithmetic_v<T>, "a settings field the request cannot carry yet");
        return r.get(value);
    }
}

} // namespace

// Layout: tag, debug flag, the input fields in kInputFields order, path, pixel limit, keepDamaged,
// trial, kind, thumbnail side, then a resize flag and, if set, the kResizeFields. decodeRequest
// reads exactly this order.
std::string encodeRequest(const Request& request)
{
    Writer w;
    w.put(kRequestTag);
    w.put(static_cast<std::uint8_t>(request.debug ? 1 : 0));
    // The fold expression writes each field named by a pointer-to-member in kInputFields, in tuple
    // order.
    std::apply([&](const auto&... field) { (putField(w, request.input.*field.member), ...); }, kInputFields);
    w.putText(request.path);
    w.put(request.limits.maxPixels);
    w.put(static_cast<std::uint8_t>(request.limits.keepDamaged ? 1 : 0));
    w.put(static_cast<std::uint8_t>(request.trial));
    w.put(static_cast<std::uint8_t>(request.kind));
    w.put(request.thumbnailSide);
    const std::optional<settings::TransformSettings>& resize = request.limits.previewResize;
    w.put(static_cast<std::uint8_t>(resize ? 1 : 0));
    if (resize)
        std::apply([&](const auto&... field) { (putField(w, (*resize).*field.member), ...); }, kResizeFields);
    return w.take();
}

// Fills `request` in place; when it returns false some fields may already be overwritten.
bool decodeRequest(std::string_view bytes, Request& request)
{
    Reader r(bytes);
    std::uint32_t tag = 0;
    std::uint8_t debug = 0;
    if (!r.get(tag) || tag != kRequestTag || !r.get(debug)) return false;
    // The fold stops at the first field that fails to read.
    const bool fields =
        std::apply([&](const auto&... field) { return (getField(r, request.input.*field.member) && ...); },
                   kInputFields);
    if (!fields) return false;
    request.debug = debug != 0;
    std::uint8_t keepDamaged = 0, trial = 0;
    if (!r.getText(request.path) || !r.get(request.limits.maxPixels) || !r.get(keepDamaged) ||
        !r.get(trial) || trial > static_cast<std::uint8_t>(SandboxTrial::Hang))
        return false;
    request.limits.keepDamaged = keepDamaged != 0;
    request.trial = static_cast<SandboxTrial>(trial);
    std::uint8_t kind = 0;
    if (!r.get(kind) || kind > static_cast<std::uint8_t>(RequestKind::Picture) ||
        !r.get(request.thumbnailSide))
        return false;
    request.kind = static_cast<RequestKind>(kind);
    std::uint8_t resize = 0;
    if (!r.get(resize) || resize > 1) return false;
    // Cleared first, so a reused Request does not keep an earlier resize when this one carries
    // none.
    request.limits.previewResize.reset();
    if (resize) {
        settings::TransformSettings& t = request.limits.previewResize.emplace();
        if (!std::apply([&](const auto&... field) { return (getField(r, t.*field.member) && ...); },
                        kResizeFields))
            return false;
    }
    // The side is range-checked only for thumbnail requests; other kinds carry it unchecked.
    if (request.kind == RequestKind::Thumbnail &&
        (request.thumbnailSide < kMinThumbnailSide || request.thumbnailSide > kMaxThumbnailSide))
        return false;
    return r.atEnd();
}

std::string encodeReply(const Reply& reply)
{
    Writer w;
    w.put(kReplyTag);
    w.put(static_cast<std::uint32_t>(reply.failure.kind));
    w.putText(reply.failure.detail);
    w.putText(reply.damage);
    w.put(reply.pixelBytes);
    w.put(reply.describedAt);
    w.put(reply.describedSize);
    w.put(reply.width);
    w.put(reply.height);
    w.put(static_cast<std::uint8_t>(reply.again ? 1 : 0));
    return w.take();
}

bool decodeReply(std::string_view bytes, Reply& reply)
{
    Reader r(bytes);
    std::uint32_t tag = 0, kind = 0;
    // A failure kind beyond kLastFailureKind is refused before it is cast to the enumeration.
    if (!r.get(tag) || tag != kReplyTag || !r.get(kind) ||
        kind > static_cast<std::uint32_t>(kLastFailureKind))
        return false;
    reply.failure.kind = static_cast<FailureKind>(kind);
    std::uint8_t again = 0;
    if (!r.getText(reply.failure.detail) || !r.getText(reply.damage) || !r.get(reply.pixelBytes) ||
        !r.get(reply.describedAt) || !r.get(reply.describedSize) || !r.get(reply.width) ||
        !r.get(reply.height) || !r.get(again) || again > 1)
        return false;
    reply.again = again != 0;
    return r.atEnd();
}

std::string encodeSlot(const Slot& slot)
{
    Writer w;
    w.put(kSlotTag);
    w.put(slot.id);
    w.put(slot.size);
    w.put(slot.shmId);
    return w.take();
}

// A slot notice is just its tag and three values, with no room for anything after them.
bool decodeSlot(std::string_view bytes, Slot& slot)
{
    Reader r(bytes);
    std::uint32_t tag = 0;
    return r.get(tag) && tag == kSlotTag && r.get(slot.id) && r.get(slot.size) && r.get(slot.shmId) &&
           r.atEnd();
}

// Rounds up to a whole page: with 4096-byte pages, 24 bytes become 4096, 8192 stay 8192.
std::uint64_t pageRound(std::uint64_t bytes)
{
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// Computes everything a slot needs before any memory is touched: pixels from offset 0, and the
// description at the next page boundary. For 3x2 at 24 bpp with 4096-byte pages, pixelBytes is 24
// and describedAt 4096, so the slot needs 4096 plus describedSize bytes. `pixelsToCome` lets a
// bitmap without pixels yet pass the check.
Prepared preparePicture(FIBITMAP* image, Failure& why, bool pixelsToCome) noexcept
{
    Prepared prepared;
    try {
        const Shape s = shapeOf(image);
        if (!plausible(s) || !(pixelsToCome || FreeImage_HasPixels(image))) {
            why = Failure{FailureKind::UnknownFormat, {}};
            return prepared;
        }
        Writer w;
        putShape(w, s);
        putDescription(w, image, 0);
        prepared.description = w.take();
        // readPicture enforces the same bound, so a description this big is refused here as out of
        // memory instead of being sent.
        if (prepared.description.size() > kMaxDescription) {
            why = Failure{FailureKind::OutOfMemory, "metadata too large"};
            prepared.description.clear();
            return prepared;
        }
        prepared.reply.pixelBytes = pixelBytesOf(s);
        prepared.reply.describedAt = pageRound(prepared.reply.pixelBytes);
        prepared.reply.describedSize = prepared.description.size();
        prepared.reply.width = static_cast<std::uint32_t>(s.width);
        prepared.reply.height = static_cast<std::uint32_t>(s.height);
    } catch (const std::bad_alloc&) {
        why = Failure{FailureKind::OutOfMemory, {}};
        prepared.description.clear();
    }
    return prepared;
}

// `memory` must hold describedAt plus describedSize bytes, as prepared for this same image.
void writePicture(FIBITMAP* image, const Prepared& prepared, void* memory) noexcept
{
    // The rows lie one after the other in FreeImage's buffer: one copy moves them all.
    auto* to = static_cast<char*>(memory);
    // The copy runs from the bitmap's bits for pixelBytes, the pitch-padded size of all rows.
    std::memcpy(to, FreeImage_GetBits(image), static_cast<std::size_t>(prepared.reply.pixelBytes));
    writeDescription(prepared, memory);
}

// Copies only the description, to describedAt; the pixel area is left as it is.
void writeDescription(const Prepared& prepared, void* memory) noexcept
{
    std::memcpy(static_cast<char*>(memory) + prepared.reply.describedAt, prepared.description.data(),
                prepared.description.size());
}

// Turns a slot the helper filled into a bitmap that uses the slot's pixels in place, carrying the
// lease. Any broken layout is reported as a decoder crash, and allocation trouble as out of
// memory.
Bitmap readPicture(void* memory, std::uint64_t size, const Reply& reply, PixelLease lease,
                   Failure& why) noexcept
{
    const Failure broken{FailureKind::DecoderCrashed, "unreadable picture from the decoder"};
    try {
        // The description must start after the pixels and end inside the slot. describedAt is
        // checked against size before size - describedAt is computed, so the subtraction cannot
        // wrap: with size 8192 and describedAt 4096, a describedSize of 5000 is refused.
        if (reply.describedAt < reply.pixelBytes || reply.describedSize > kMaxDescription ||
            reply.describedAt > size || reply.describedSize > size - reply.describedAt) {
            throw broken;
        }
        // The description is read from a private copy: the helper can still write to the slot.
        const std::string described(static_cast<const char*>(memory) + reply.describedAt,
                                    static_cast<std::size_t>(reply.describedSize));
        Reader r(described);
        Shape s;
        // The shape read back must account for exactly the pixel bytes the reply announced, or the
        // wrapped pixels would not match the slot.
        if (!getShape(r, s) || pixelBytesOf(s) != reply.pixelBytes) throw broken;
        Bitmap image =
            borrowPixels(static_cast<BYTE*>(memory), static_cast<FREE_IMAGE_TYPE>(s.type), s.width, s.height,
                         s.pitch, s.bpp, s.redMask, s.greenMask, s.blueMask, std::move(lease));
        // A null result from borrowPixels is reported as out of memory.
        if (!image) throw Failure{FailureKind::OutOfMemory, {}};
        // The description must also consume every byte it was given.
        if (!getDescription(r, image.get(), 0) || !r.atEnd()) throw broken;
        return image;
    } catch (const Failure& failure) {
        why = failure;
    } catch (const std::bad_alloc&) {
        why = Failure{FailureKind::OutOfMemory, {}};
    }
    lease.end();
    return {};
}

} // namespace engine::decoder_protocol
