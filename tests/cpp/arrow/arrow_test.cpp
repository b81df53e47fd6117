#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "arrow/export.h"
#include "arrow/import.h"

namespace sarnel::arrow {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ValidityBitmap bits_of(std::initializer_list<bool> present) {
    ValidityBitmap b = ValidityBitmap::all_set(present.size());
    std::uint64_t i = 0;
    for (bool p : present) b.assign(i++, p);
    return b;
}

std::vector<Column> every_kind() {
    return {
        Column::from_f64({1.0, kNaN, -0.0}),
        Column::from_f32({1.5F, std::numeric_limits<float>::quiet_NaN(), 2.0F}),
        Column::from_bool_with_validity({1, 0, 1}, ValidityBitmap::into_shared(bits_of({true, false, true}))),
        Column::from_i64_with_validity({7, 0, -9}, ValidityBitmap::into_shared(bits_of({true, false, true}))),
        Column::from_i32({1, 2, 3}),
        Column::from_strings({"a", "", "ccc"}, ValidityBitmap::into_shared(bits_of({true, false, true}))),
        Column::from_datetime_ns({5, NAT, 7}),
        Column::from_strings({}),
    };
}

TEST(ArrowRoundTrip, EveryKindComesBackEqualAndIsReleasedOnce) {
    for (const Column& column : every_kind()) {
        ArrowSchema schema = export_schema(column);
        ArrowArray array = export_array(column);
        auto back = import_c_data(&array, schema);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(array.release, nullptr);  // moved out
        EXPECT_TRUE(back->equals(column)) << format_of(column.kind());
        schema.release(&schema);
    }
}

TEST(ArrowRoundTrip, SharedValuesOutliveTheColumn) {
    ArrowArray array;
    ArrowSchema schema;
    const double* address = nullptr;
    {
        Column column = Column::from_f64({1.0, 2.0, 3.0});
        address = column.as<F64Data>()->values.data();
        array = export_array(column);
        schema = export_schema(column);
    }
    EXPECT_EQ(array.null_count, 0);
    EXPECT_EQ(array.buffers[0], nullptr);
    EXPECT_EQ(array.buffers[1], address);
    EXPECT_EQ(static_cast<const double*>(array.buffers[1])[2], 3.0);
    auto back = import_c_data(&array, schema);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as<F64Data>()->values.data(), address);  // still the same storage, shared twice over
    schema.release(&schema);
}

int g_releases = 0;
void count_release(ArrowArray* a) {
    ++g_releases;
    a->release = nullptr;
}

struct Hand {
    std::vector<const void*> buffers;
    ArrowArray array{};
    ArrowSchema schema{};
    Hand(const char* format, std::int64_t length, std::vector<const void*> bufs) : buffers(std::move(bufs)) {
        array.length = length;
        array.n_buffers = static_cast<std::int64_t>(buffers.size());
        array.buffers = buffers.data();
        array.release = &count_release;
        schema.format = format;
    }
};

TEST(ArrowImport, MalformedArraysAreRefusedAndReleasedOnce) {
    const std::int64_t values[4] = {1, 2, 3, 4};
    const std::int32_t bad_offsets[3] = {0, 5, 3};
    const char text[] = "hello";
    struct Case {
        const char* name;
        Hand hand;
        void (*tweak)(Hand&);
    };
    std::vector<Case> cases;
    cases.push_back({"format", Hand("?", 1, {nullptr, values}), nullptr});
    cases.push_back({"buffers", Hand("l", 1, {nullptr}), nullptr});
    cases.push_back({"length", Hand("l", -1, {nullptr, values}), nullptr});
    cases.push_back({"offset", Hand("l", 1, {nullptr, values}), [](Hand& h) { h.array.offset = -2; }});
    cases.push_back({"overflow", Hand("l", INT64_MAX, {nullptr, values}), [](Hand& h) { h.array.offset = 2; }});
    cases.push_back({"nulls", Hand("l", 2, {nullptr, values}), [](Hand& h) { h.array.null_count = 1; }});
    cases.push_back({"data", Hand("l", 2, {nullptr, nullptr}), nullptr});
    cases.push_back({"offsets", Hand("u", 2, {nullptr, bad_offsets, text}), nullptr});
    for (Case& c : cases) {
        if (c.tweak) c.tweak(c.hand);
        c.hand.array.buffers = c.hand.buffers.data();
        g_releases = 0;
        auto got = import_c_data(&c.hand.array, c.hand.schema);
        EXPECT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(g_releases, 1) << c.name;
    }
}

TEST(ArrowImport, UnsignedAboveTheSignedRangeNamesTheValue) {
    const std::uint64_t values[1] = {UINT64_MAX};
    Hand h("L", 1, {nullptr, values});
    auto got = import_c_data(&h.array, h.schema);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find("18446744073709551615"), std::string::npos);
}

TEST(ArrowStream, OneBatchRoundTrip) {
    auto stream = export_stream({"a", "b"}, {Column::from_f64({1.0, 2.0}), Column::from_strings({"x", "y"})});
    ASSERT_TRUE(stream.has_value());
    auto table = import_stream(&*stream);
    ASSERT_TRUE(table.has_value()) << table.error().message();
    EXPECT_EQ(stream->release, nullptr);
    EXPECT_EQ(table->names, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(table->columns[1].equals(Column::from_strings({"x", "y"})));
    EXPECT_FALSE(export_stream({}, {}).has_value());
}

}  // namespace
}  // namespace sarnel::arrow
