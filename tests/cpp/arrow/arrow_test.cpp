/*
 * Checks that columns survive the trip through the Arrow C structs and that import refuses
 * malformed ones with the right message. Some tests export real columns and import them again, for
 * single arrays and for streams. Others build arrays by hand over local memory, change one field,
 * and pass them to the same import call. Ownership runs through all of it: import takes over the
 * array or stream even when it refuses it, while the schema of a single array stays with the
 * caller. Hand-built arrays count their releases in one global, so a test that reads the count
 * resets it just before importing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "arrow/export.h"
#include "arrow/import.h"

namespace sarnel::arrow {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Starts from a bitmap with every bit set and writes each position in turn, so {true, false, true}
// clears only bit 1.
ValidityBitmap bits_of(std::initializer_list<bool> present) {
    ValidityBitmap b = ValidityBitmap::all_set(present.size());
    std::uint64_t i = 0;
    for (bool p : present) b.assign(i++, p);
    return b;
}

// The values sit at the edges of equality: NaN beside -0.0, an empty text that the bitmap marks
// null, NAT inside a datetime column, and a column of no rows. The round trip can pass only if
// equals matches NaN with NaN at the same row.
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
        // Import takes the schema without consuming it, so releasing it is left to the caller.
        schema.release(&schema);
    }
}

// The column dies at the end of the inner scope, before any buffer is read, so the exported array
// itself must keep the values alive. Comparing addresses rather than values proves that neither
// export nor import copied them.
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
    // With a null count of 0 Arrow lets the validity bitmap be left out, so its slot is a null
    // pointer.
    EXPECT_EQ(array.buffers[0], nullptr);
    EXPECT_EQ(array.buffers[1], address);
    EXPECT_EQ(static_cast<const double*>(array.buffers[1])[2], 3.0);
    auto back = import_c_data(&array, schema);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as<F64Data>()->values.data(), address);  // still the same storage, shared twice over
    schema.release(&schema);
}

int g_releases = 0;
// Setting release to null is how the Arrow C interface marks a structure as released. Nothing is
// freed, because the test owns the memory.
void count_release(ArrowArray* a) {
    ++g_releases;
    a->release = nullptr;
}

// An array and schema over borrowed memory. The struct owns only the list of buffer pointers; the
// buffers themselves and the format text must outlive it. Fields not set here stay zero, so the
// offset and null count are 0 until a test changes them.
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
    // Row 1 would run from 5 back to 3. The 5 is still within "hello", so only the decreasing
    // order is wrong.
    const std::int32_t bad_offsets[3] = {0, 5, 3};
    const char text[] = "hello";
    struct Case {
        const char* name;
        Hand hand;
        // Applied once the case is in its final place; null when the constructor arguments alone
        // make the array malformed.
        void (*tweak)(Hand&);
    };
    std::vector<Case> cases;
    cases.push_back({"format", Hand("?", 1, {nullptr, values}), nullptr});
    cases.push_back({"buffers", Hand("l", 1, {nullptr}), nullptr});
    cases.push_back({"length", Hand("l", -1, {nullptr, values}), nullptr});
    cases.push_back({"offset", Hand("l", 1, {nullptr, values}), [](Hand& h) { h.array.offset = -2; }});
    // Offset plus length is INT64_MAX + 2, which does not fit a signed 64-bit sum.
    cases.push_back({"overflow", Hand("l", INT64_MAX, {nullptr, values}), [](Hand& h) { h.array.offset = 2; }});
    // Claims one null but has no bitmap to say which row it is.
    cases.push_back({"nulls", Hand("l", 2, {nullptr, values}), [](Hand& h) { h.array.null_count = 1; }});
    cases.push_back({"data", Hand("l", 2, {nullptr, nullptr}), nullptr});
    cases.push_back({"offsets", Hand("u", 2, {nullptr, bad_offsets, text}), nullptr});
    // String views: a buffer count no view array can have is refused before the sizes buffer (the
    // last one) is looked for; a cell's buffer index must name one of the data buffers.
    const std::int64_t sizes[1] = {5};
    alignas(8) const std::uint8_t long_view[16] = {20};  // 20 bytes, buffer 0, from 0: past its end
    // A text of up to 12 bytes is stored inside its view, so 13 is the shortest length that makes
    // import follow the buffer index.
    alignas(8) const std::uint8_t far_view[16] = {13, 0, 0, 0, 0, 0, 0, 0, 1};  // buffer 1 of 1
    cases.push_back({"view buffer count", Hand("vu", 1, {nullptr, long_view, text, sizes}),
                     [](Hand& h) { h.array.n_buffers = std::int64_t{1} << 40; }});
    // 2^31 + 4 is one more than the largest count allowed: 2^31 data buffers, which a signed
    // 32-bit index can name, plus validity, views and sizes.
    cases.push_back({"view buffer count past the index range", Hand("vu", 1, {nullptr, long_view, text, sizes}),
                     [](Hand& h) { h.array.n_buffers = std::int64_t{1} << 31 | 4; }});
    cases.push_back({"too few view buffers", Hand("vu", 1, {nullptr, long_view}), nullptr});
    cases.push_back({"view past its buffer", Hand("vu", 1, {nullptr, long_view, text, sizes}), nullptr});
    cases.push_back({"view buffer index", Hand("vu", 1, {nullptr, far_view, text, sizes}), nullptr});
    for (Case& c : cases) {
        if (c.tweak) c.tweak(c.hand);
        // A copied Hand would still point at the buffer list of its source, so the pointer is set
        // again to the list this case holds.
        c.hand.array.buffers = c.hand.buffers.data();
        g_releases = 0;
        auto got = import_c_data(&c.hand.array, c.hand.schema);
        EXPECT_FALSE(got.has_value()) << c.name;
        // A refused array is still consumed: import must release it, and must not do so twice.
        EXPECT_EQ(g_releases, 1) << c.name;
    }
}

TEST(ArrowImport, ViewBufferCountsAreRefusedAsTheFixedLayoutsAre) {
    const std::int64_t values[2] = {1, 2};
    const std::int64_t sizes[1] = {0};
    // Length 2 in the first four bytes, then the text itself from byte 4, so no data buffer is
    // needed.
    alignas(8) const std::uint8_t views[16] = {2, 0, 0, 0, 'o', 'k'};
    struct Case {
        const char* format;
        std::int64_t n_buffers;
        const char* message;
    };
    const Case cases[] = {
        {"g", 5, "Invalid argument error: a Float64 array needs 2 buffers, got 5"},
        {"vu", 2, "Invalid argument error: a Utf8View array needs 3 to 2147483651 buffers, got 2"},
        {"vu", std::int64_t{1} << 40, "Invalid argument error: a Utf8View array needs 3 to 2147483651 buffers, got 1099511627776"},
        {"vu", INT64_MAX, "Invalid argument error: a Utf8View array needs 3 to 2147483651 buffers, got 9223372036854775807"},
    };
    for (const Case& c : cases) {
        // The list holds three pointers whatever n_buffers claims, so a count of 5 or more has to
        // be refused before the list is read that far.
        Hand h(c.format, 1, {nullptr, c.format[0] == 'g' ? static_cast<const void*>(values) : views, sizes});
        h.array.n_buffers = c.n_buffers;
        auto got = import_c_data(&h.array, h.schema);
        ASSERT_FALSE(got.has_value()) << c.message;
        EXPECT_EQ(got.error().message(), c.message);
    }
    // The fewest: no data buffer when every text is inline.
    Hand ok("vu", 1, {nullptr, views, sizes});
    auto got = import_c_data(&ok.array, ok.schema);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_TRUE(got->equals(Column::from_strings({"ok"})));
}

// Read as signed, this value would silently become -1. The test looks only for the number, leaving
// the rest of the message free.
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
    // A stream without any columns is refused at export.
    EXPECT_FALSE(export_stream({}, {}).has_value());
}

// Texts that are not UTF-8 are refused at import, naming the first present row that is not; a null
// row's bytes are never text, and a character split over two rows makes both rows invalid.
TEST(ArrowImport, TextThatIsNotUtf8IsRefusedAtItsRow) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        std::vector<bool> present;  // empty: every row present
        std::int64_t offset;
        std::optional<std::uint64_t> bad_row;  // counted from the array's offset
    };
    // In the split case the joined bytes form a valid character, so checking the data buffer as a
    // whole would miss it. Its second literal is broken in two because "b" is a hex digit and
    // would otherwise join the escape. In the offset case the bad row 0 lies outside the array,
    // and row 2 is reported as 1.
    const std::vector<Case> cases = {
        {"ascii", {"ab", "", "cd"}, {}, 0, std::nullopt},
        {"multibyte", {"\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}, {}, 0, std::nullopt},
        {"stray byte", {"ok", "\xFF", "x"}, {}, 0, 1},
        {"lone continuation", {"ok", "a\x80"}, {}, 0, 1},
        {"truncated", {"\xE2\x82", "ok"}, {}, 0, 0},
        {"split over two rows", {"a\xC3", "\xA9" "b"}, {}, 0, 0},
        {"overlong", {"ok", "ok", "\xC0\xAF"}, {}, 0, 2},
        {"surrogate", {"\xED\xA0\x80"}, {}, 0, 0},
        {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {}, 0, 0},
        {"in a null row", {"ok", "\xFF", "x"}, {true, false, true}, 0, std::nullopt},
        {"after a null row", {"ok", "\xFF", "\xFE"}, {true, false, true}, 0, 2},
        {"before the offset", {"\xFF", "ok", "\xFE"}, {}, 1, 1},
        {"long ascii then bad", {"abcdefghijklmnopqrstuvwxyz", "0123456789abcdef\xE9"}, {}, 0, 1},
    };
    for (const Case& c : cases) {
        std::string data;
        // One more entry than there are rows: "ab", "", "cd" gives 0, 2, 2, 4.
        std::vector<std::int32_t> offsets{0};
        for (const auto& r : c.rows) {
            data += r;
            offsets.push_back(static_cast<std::int32_t>(data.size()));
        }
        std::vector<bool> present = c.present.empty() ? std::vector<bool>(c.rows.size(), true) : c.present;
        ValidityBitmap bits = ValidityBitmap::all_set(present.size());
        for (std::size_t i = 0; i < present.size(); ++i) bits.assign(i, present[i]);
        const bool any_null = std::find(present.begin(), present.end(), false) != present.end();
        // The length counts only the rows after the offset: three rows at offset 1 make a length
        // of 2.
        Hand h("u", static_cast<std::int64_t>(c.rows.size()) - c.offset,
               {any_null ? static_cast<const void*>(bits.words.data()) : nullptr, offsets.data(), data.data()});
        h.array.offset = c.offset;
        // In Arrow -1 means the null count is not known, so import has to work from the bitmap.
        h.array.null_count = any_null ? -1 : 0;
        g_releases = 0;
        std::optional<std::string> error;
        {
            // The result is destroyed before the releases are counted, since an accepted column
            // may hold the array until then. The message is copied out first.
            auto got = import_c_data(&h.array, h.schema);
            if (!got) error = got.error().message();
        }
        EXPECT_EQ(g_releases, 1) << c.name;
        if (!c.bad_row) {
            EXPECT_FALSE(error) << c.name << ": " << error.value_or("");
            continue;
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(*error, "Invalid argument error: the string array is not valid UTF-8 at row " + std::to_string(*c.bad_row))
            << c.name;
    }
}

// A column name is text: a field whose name is not UTF-8 is refused before any batch is read.
TEST(ArrowStream, FieldNameThatIsNotUtf8IsRefused) {
    for (const char* name : {"a\xFF", "\xC3", "ok\xED\xA0\x80"}) {
        auto stream = export_stream({"ok", name}, {Column::from_f64({1.0}), Column::from_f64({2.0})});
        // Export accepts the name unchecked, so the refusal below comes from import.
        ASSERT_TRUE(stream.has_value());
        auto table = import_stream(&*stream);
        ASSERT_FALSE(table.has_value()) << name;
        EXPECT_EQ(table.error().message(), "Invalid argument error: field name \"" + std::string(name) + "\" is not valid UTF-8");
        EXPECT_EQ(stream->release, nullptr);
    }
}

TEST(ArrowStream, TextThatIsNotUtf8NamesItsColumnAndRow) {
    // Two batches: the row counts on from the first batch's rows.
    auto stream = export_stream({"a", "sym"}, {Column::from_f64({1.0, 2.0, 3.0}), Column::from_strings({"x", "y", "z"})});
    ASSERT_TRUE(stream.has_value());
    ArrowArrayStream inner = *stream;
    // The copy now owns the stream. Zeroing the source clears its release pointer, which marks it
    // as released, so the stream is not released through both.
    std::memset(&*stream, 0, sizeof(ArrowArrayStream));
    // Holds everything the second batch points to, so it must live until the outer stream is
    // released. child_ptrs refers to children of the same object, which therefore must not be
    // copied or moved.
    struct State {
        ArrowArrayStream inner;
        int batch = 0;
            std::int64_t offsets[3] = {0, 1, 2};  // large strings, as the exported schema says
        std::string text = "q\xFF";
        const void* buffers[3] = {nullptr, nullptr, nullptr};
        double values[2] = {4.0, 5.0};
        const void* value_buffers[2] = {nullptr, nullptr};
        ArrowArray children[2]{};
        ArrowArray* child_ptrs[2] = {&children[0], &children[1]};
    };
    // The callbacks are plain function pointers and cannot capture, so they reach the state
    // through a static.
    static State* state = nullptr;
    state = new State{inner};
    state->buffers[1] = state->offsets;
    state->buffers[2] = state->text.data();
    state->value_buffers[1] = state->values;
    ArrowArrayStream outer{};
    outer.get_schema = [](ArrowArrayStream*, ArrowSchema* out) { return state->inner.get_schema(&state->inner, out); };
    outer.get_next = [](ArrowArrayStream*, ArrowArray* out) {
        // The first call passes on the exported batch of three rows, the second builds a batch of
        // two by hand, and the third leaves the zeroed array, whose null release signals the end.
        if (state->batch++ == 0) return state->inner.get_next(&state->inner, out);
        *out = ArrowArray{};
        if (state->batch > 2) return 0;  // the end
        ArrowArray& f = state->children[0];
        f.length = 2;
        f.n_buffers = 2;
        f.buffers = state->value_buffers;
        f.release = [](ArrowArray* a) { a->release = nullptr; };
        ArrowArray& t = state->children[1];
        t.length = 2;
        t.n_buffers = 3;
        t.buffers = state->buffers;
        t.release = [](ArrowArray* a) { a->release = nullptr; };
        out->length = 2;
        out->n_children = 2;
        out->children = state->child_ptrs;
        out->release = [](ArrowArray* a) { a->release = nullptr; };
        return 0;
    };
    outer.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
    outer.release = [](ArrowArrayStream* s) {
        state->inner.release(&state->inner);
        delete state;
        state = nullptr;
        s->release = nullptr;
    };
    auto table = import_stream(&outer);
    ASSERT_FALSE(table.has_value());
    // Three rows in the first batch plus row 1 of the second, the lone \xFF, give row 4.
    EXPECT_EQ(table.error().message(), "Invalid argument error: string column \"sym\" is not valid UTF-8 at row 4");
    // Only the outer release clears the pointer, so this shows that import released the stream
    // after failing.
    EXPECT_EQ(state, nullptr);
}

}  // namespace
}  // namespace sarnel::arrow
