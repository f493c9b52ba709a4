// The request to the helper carries every field of the `Input` settings: the table it is encoded
// from names each field of the record once, and each one survives the trip when changed alone.
// Pixels a bitmap borrows go back exactly once, when that bitmap (and not a later one) is freed.
#include "engine/bitmap.h"
#include "engine/decode/decoder_protocol.h"
#include "settings/settings_keys.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

namespace {

namespace protocol = engine::decoder_protocol;

// Converts to any field type, so that counting how many of them brace-initialise a record counts
// its fields.
struct AnyField {
    template <typename T> operator T() const; // never called: used in unevaluated checks only
};

template <typename Record, typename... Fields> constexpr std::size_t fieldCount()
{
    if constexpr (requires { Record{Fields{}..., AnyField{}}; })
        return fieldCount<Record, Fields..., AnyField>();
    else
        return sizeof...(Fields);
}

// A value other than `value` of the same type.
template <typename T> T changed(const T& value)
{
    if constexpr (std::is_same_v<T, std::string>)
        return value + "x";
    else if constexpr (std::is_same_v<T, bool>)
        return !value;
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(value) + 1);
    else
        return static_cast<T>(value + 1);
}

TEST(DecoderRequest, TheFieldTableNamesEveryInputSettingOnce)
{
    constexpr std::size_t rows = std::tuple_size_v<std::remove_const_t<decltype(protocol::kInputFields)>>;
    // A field added to the record needs its row in kInputFields, or it never reaches the helper.
    EXPECT_EQ(rows, (fieldCount<settings::InputSettings>()));

    const settings::InputSettings record;
    std::set<const void*> members;
    std::set<std::string_view> keys;
    const auto note = [&](const auto& field) {
        members.insert(&(record.*field.member));
        keys.insert(field.key);
        EXPECT_NE(settings::findKey("Input", field.key), nullptr) << field.key; // the file's own key
    };
    std::apply([&](const auto&... field) { (note(field), ...); }, protocol::kInputFields);
    EXPECT_EQ(members.size(), rows);
    EXPECT_EQ(keys.size(), rows);
}

TEST(DecoderRequest, EveryFieldChangedAloneSurvivesTheTrip)
{
    const auto check = [](const auto& field) {
        SCOPED_TRACE(std::string(field.key));
        protocol::Request sent{"/in/a.nef", {}, {123, true}, true, protocol::SandboxTrial::Open};
        sent.input.*field.member = changed(sent.input.*field.member);
        ASSERT_NE(sent.input, settings::InputSettings{});
        protocol::Request back;
        ASSERT_TRUE(protocol::decodeRequest(protocol::encodeRequest(sent), back));
        EXPECT_EQ(back.input, sent.input);
        EXPECT_EQ(back.path, sent.path);
        EXPECT_EQ(back.limits.maxPixels, 123u);
        EXPECT_TRUE(back.limits.keepDamaged);
        EXPECT_TRUE(back.debug);
        EXPECT_EQ(back.trial, protocol::SandboxTrial::Open);
    };
    std::apply([&](const auto&... field) { (check(field), ...); }, protocol::kInputFields);
}

TEST(DecoderRequest, ACutOrLengthenedRequestIsRefused)
{
    const std::string bytes = protocol::encodeRequest(protocol::Request{"/in/a.nef", {}, {}, false, {}});
    protocol::Request back;
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(protocol::decodeRequest(bytes.substr(0, size), back)) << size;
    EXPECT_FALSE(protocol::decodeRequest(bytes + '\0', back));
    EXPECT_TRUE(protocol::decodeRequest(bytes, back));
}

// The ways a borrowed bitmap's handle is let go: each gives the pixels back once, at that moment.
TEST(BorrowedPixels, GoBackOnceWhenTheirOwnBitmapIsFreed)
{
    struct Case {
        const char* what;
        void (*letGo)(engine::Bitmap&);
    };
    const Case cases[] = {
        {"reset", [](engine::Bitmap& b) { b.reset(); }},
        // A conversion that replaces the handle's bitmap frees the borrowed one: the copy owns its
        // pixels and must not give the slot back a second time when it goes.
        {"replaced by a conversion", [](engine::Bitmap& b) { b.reset(FreeImage_ConvertTo32Bits(b.get())); }},
        {"moved onto", [](engine::Bitmap& b) { b = engine::Bitmap(FreeImage_Allocate(2, 2, 24)); }},
        {"moved away and dropped", [](engine::Bitmap& b) { const engine::Bitmap taken = std::move(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pixels(4 * 4 * 3, '\x40');
        int givenBack = 0;
        engine::Bitmap image =
            engine::borrowPixels(reinterpret_cast<BYTE*>(pixels.data()), FIT_BITMAP, 4, 4, 12, 24, 0xFF0000,
                                 0x00FF00, 0x0000FF, engine::PixelLease([&givenBack] { ++givenBack; }));
        ASSERT_TRUE(image);
        EXPECT_EQ(FreeImage_GetBits(image.get()), reinterpret_cast<BYTE*>(pixels.data()));
        c.letGo(image);
        EXPECT_EQ(givenBack, 1);
        image.reset(); // whatever the handle holds now is its own
        EXPECT_EQ(givenBack, 1);
    }
}

// A reply that takes the place of the written picture says so, and nothing else passes for it.
TEST(DecoderProtocol, RepliesCarryWhetherTheFileIsTakenAgain)
{
    for (const bool again : {false, true}) {
        protocol::Reply reply;
        reply.again = again;
        reply.damage = "Corrupt JPEG data";
        reply.pixelBytes = 12;
        reply.describedAt = 4096;
        reply.describedSize = 40;
        reply.width = 2;
        reply.height = 2;
        std::string bytes = protocol::encodeReply(reply);
        protocol::Reply read;
        ASSERT_TRUE(protocol::decodeReply(bytes, read));
        EXPECT_EQ(read.again, again);
        EXPECT_EQ(read.damage, reply.damage);
        EXPECT_EQ(read.room(), reply.room());
        bytes.back() = 2; // neither yes nor no
        EXPECT_FALSE(protocol::decodeReply(bytes, read));
        EXPECT_FALSE(protocol::decodeReply(bytes.substr(0, bytes.size() - 1), read));
    }
}

// The resize a preview may be decoded smaller for travels with the request, field by field.
TEST(DecoderProtocol, RequestsCarryThePreviewResize)
{
    protocol::Request request;
    request.path = "a.dng";
    protocol::Request read;
    read.limits.previewResize.emplace();
    ASSERT_TRUE(protocol::decodeRequest(protocol::encodeRequest(request), read));
    EXPECT_FALSE(read.limits.previewResize);
    const auto check = [&](const auto& field) {
        settings::TransformSettings& resize = request.limits.previewResize.emplace();
        resize.*field.member = changed(resize.*field.member);
        ASSERT_TRUE(protocol::decodeRequest(protocol::encodeRequest(request), read)) << field.key;
        EXPECT_TRUE(read.limits.previewResize == request.limits.previewResize) << field.key;
    };
    std::apply([&](const auto&... field) { (check(field), ...); }, protocol::kResizeFields);
}

} // namespace
