// The request to the helper carries every field of the `Input` settings: the table it is encoded
// from names each field of the record once, and each one survives the trip when changed alone.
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

} // namespace
