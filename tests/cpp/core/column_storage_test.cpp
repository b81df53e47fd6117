/*
 * Checks how columns keep their rows in memory and who may change that memory. The first tests pin
 * down the layouts: validity bitmaps, which a column drops once no row is missing, string offsets
 * with one entry more than there are rows, and the placeholders under missing rows. The later ones
 * follow buffers shared by several holders, comparing data() addresses before and after a write to
 * tell a change in place from a copy, and reading the other holders afterwards to see that their
 * rows stayed. Buffers over borrowed memory add an owner, whose release is watched through a flag.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/column.h"
#include "core/index.h"

namespace sarnel {
namespace {

// Returns null when every flag is 1, as into_shared does, so it only yields a real bitmap for
// lists with a 0 in them.
SharedBitmap bitmap_of(std::initializer_list<int> flags) {
    return ValidityBitmap::into_shared(ValidityBitmap::from_flags(flags.size(), std::vector<std::uint8_t>(flags.begin(), flags.end())));
}

std::vector<std::uint64_t> offsets_of(const Column& c) {
    const auto s = c.as<StrData>()->strings.offsets.span();
    return {s.begin(), s.end()};
}

// has_bitmap is false for two reasons: floats and datetimes mark a missing row in the value, and a
// column of no rows has nothing missing to record.
struct AllMissingCase {
    DType dtype;
    std::uint64_t n;
    ColumnKind kind;
    bool has_bitmap;
};

class AllMissingColumn : public ::testing::TestWithParam<AllMissingCase> {};

TEST_P(AllMissingColumn, HasTheKindLengthAndOnlyMissingRows) {
    const auto& p = GetParam();
    const Column c = Column::all_missing(p.dtype, p.n);
    EXPECT_EQ(c.kind(), p.kind);
    EXPECT_EQ(c.dtype(), p.dtype);
    EXPECT_EQ(c.len(), p.n);
    EXPECT_EQ(c.null_count(), p.n);
    const SharedBitmap* v = c.validity();
    // Two levels can be empty: validity() itself may be null, and the shared pointer it leads to
    // may be null.
    EXPECT_EQ(v != nullptr && *v != nullptr, p.has_bitmap);
    for (std::uint64_t i = 0; i < p.n; ++i) EXPECT_FALSE(c.is_valid(i));
}

INSTANTIATE_TEST_SUITE_P(
    Dtypes, AllMissingColumn,
    ::testing::Values(AllMissingCase{DType::Float64, 3, ColumnKind::F64, false},
                      AllMissingCase{DType::Float32, 3, ColumnKind::F32, false},
                      AllMissingCase{DType::Bool, 3, ColumnKind::Bool, true},
                      AllMissingCase{DType::Int64, 3, ColumnKind::I64, true},
                      AllMissingCase{DType::Int32, 3, ColumnKind::I32, true},
                      AllMissingCase{DType::Datetime, 3, ColumnKind::Datetime, false},
                      AllMissingCase{DType::Str, 2, ColumnKind::Str, true},
                      AllMissingCase{DType::Bool, 0, ColumnKind::Bool, false},
                      AllMissingCase{DType::Int64, 0, ColumnKind::I64, false},
                      AllMissingCase{DType::Int32, 0, ColumnKind::I32, false},
                      AllMissingCase{DType::Str, 0, ColumnKind::Str, false}));

TEST(AllMissingColumn, WritesZeroPlaceholdersAndEmptyStrings) {
    const Column i = Column::all_missing(DType::Int64, 3);
    const auto v = i.as<I64Data>()->values.span();
    EXPECT_EQ(std::vector<std::int64_t>(v.begin(), v.end()), (std::vector<std::int64_t>{0, 0, 0}));
    EXPECT_EQ(i.as<I64Data>()->validity->len, 3u);
    EXPECT_EQ(i.as<I64Data>()->validity->count_set(), 0u);
    const Column s = Column::all_missing(DType::Str, 2);
    EXPECT_EQ(offsets_of(s), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_TRUE(s.as<StrData>()->strings.bytes.empty());
}

// The names array below is in DType number order, with datetime64[ns] at 5 and str at 6, so its
// position is the enum value; adding or moving a DType means changing both together.
TEST(DTypeTable, KindAndDtypeNumberingsDifferForStrAndDatetime) {
    EXPECT_EQ(Column::from_strings({"a"}).dtype(), DType::Str);
    EXPECT_EQ(static_cast<int>(DType::Str), 6);
    EXPECT_EQ(Column::from_datetime_ns({1}).dtype(), DType::Datetime);
    EXPECT_EQ(static_cast<int>(DType::Datetime), 5);
    EXPECT_EQ(Column::all_missing(static_cast<DType>(5), 1).kind(), ColumnKind::Datetime);
    EXPECT_EQ(Column::all_missing(static_cast<DType>(6), 1).kind(), ColumnKind::Str);
    const char* names[] = {"float64", "float32", "bool", "int64", "int32", "datetime64[ns]", "str"};
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(dtype_name(static_cast<DType>(d)), names[d]);
        EXPECT_EQ(dtype_from_name(names[d]), static_cast<DType>(d));
    }
    EXPECT_EQ(dtype_from_name("float"), std::nullopt);
}

struct IntoSharedCase {
    std::uint64_t len;
    std::uint64_t set_bits;  // the first set_bits rows are set
    bool kept;
};

class BitmapIntoShared : public ::testing::TestWithParam<IntoSharedCase> {};

// into_shared must count whole and partial words alike: 65 of 65 set is full though the second
// word holds one bit, while 64 of 65 leaves row 64 missing and the bitmap stays.
TEST_P(BitmapIntoShared, DropsABitmapWhoseRowsAreAllPresent) {
    ValidityBitmap b = ValidityBitmap::all_clear(GetParam().len);
    for (std::uint64_t i = 0; i < GetParam().set_bits; ++i) b.set(i);
    EXPECT_EQ(ValidityBitmap::into_shared(std::move(b)) != nullptr, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BitmapIntoShared,
                         ::testing::Values(IntoSharedCase{0, 0, false}, IntoSharedCase{64, 64, false},
                                           IntoSharedCase{64, 63, true}, IntoSharedCase{65, 65, false},
                                           IntoSharedCase{65, 64, true}, IntoSharedCase{1, 0, true}));

TEST(BitmapOrRange, EqualsSettingTheBitsOneByOne) {
    // Source and destination offsets on both sides of word edges, counts up to a few words, and an
    // absent source (every bit set); the destination keeps the bits it had.
    std::uint64_t seed = 12345;
    // A linear congruential generator; the unsigned product wraps modulo 2^64, which is defined,
    // so the bits are the same on each platform.
    auto next = [&seed] { return seed = seed * 6364136223846793005ULL + 1442695040888963407ULL; };
    ValidityBitmap src = ValidityBitmap::all_clear(300);
    // The top two bits are nonzero for three values in four, so roughly three quarters of the
    // source bits are set.
    for (std::uint64_t i = 0; i < 300; ++i)
        if (next() >> 62) src.set(i);
    // The largest sums stay in range: 130 + 160 = 290 of 300 source bits and 100 + 160 = 260 of
    // 270 destination bits, so no combination here should throw.
    for (const std::uint64_t from : {0u, 1u, 63u, 64u, 65u, 127u, 130u}) {
        for (const std::uint64_t at : {0u, 5u, 63u, 64u, 100u}) {
            for (const std::uint64_t count : {0u, 1u, 2u, 63u, 64u, 65u, 129u, 160u}) {
                for (const bool absent : {false, true}) {
                    ValidityBitmap got = ValidityBitmap::all_clear(270);
                    // Bits set beforehand, every seventh row, show up a routine that overwrites
                    // words instead of combining them.
                    for (std::uint64_t i = 0; i < 270; i += 7) got.set(i);
                    ValidityBitmap want = got;
                    for (std::uint64_t i = 0; i < count; ++i)
                        if (absent || src.get(from + i)) want.set(at + i);
                    got.or_range(absent ? nullptr : &src, from, at, count);
                    EXPECT_EQ(got, want) << from << " " << at << " " << count << " " << absent;
                }
            }
        }
    }
    ValidityBitmap small = ValidityBitmap::all_clear(10);
    EXPECT_THROW(small.or_range(nullptr, 0, 5, 6), InternalError);
    EXPECT_THROW(small.or_range(&src, 295, 0, 6), InternalError);
}

TEST(StrBufStrings, RoundTripKeepsEmptyRows) {
    // Row i is the bytes from offset i up to offset i + 1, so the equal pair 2, 2 is the empty
    // middle row.
    const StrBuf s = StrBuf::from_strings({"ab", "", "c"});
    const auto offs = s.offsets.span();
    EXPECT_EQ(std::vector<std::uint64_t>(offs.begin(), offs.end()), (std::vector<std::uint64_t>{0, 2, 2, 3}));
    EXPECT_EQ(s.bytes.size(), 3u);
    EXPECT_EQ(s.to_strings(), (std::vector<std::string>{"ab", "", "c"}));
    EXPECT_EQ(StrBuf::from_strings({}).to_strings().size(), 0u);
}

TEST(StrBufStrings, EmptyOffsetsMeanNoRows) {
    // Here the offsets are missing altogether, not a single 0. A length worked out as size minus
    // one would wrap to a huge unsigned number, so this case needs its own answer of 0.
    const Column c(StrData{nullptr, StrBuf{}});
    EXPECT_EQ(c.len(), 0u);
    EXPECT_TRUE(c.as<StrData>()->strings.to_strings().empty());
}

TEST(StrBufStrings, OffsetsPastTheBytesAreRefusedNotRead) {
    StrBuf bad{Buffer<std::uint64_t>(std::vector<std::uint64_t>{0, 5}), Buffer<std::uint8_t>(std::vector<std::uint8_t>{'a'})};
    EXPECT_THROW(bad.row(0), InternalError);
    EXPECT_THROW(bad.row(1), InternalError);
}

std::vector<std::uint64_t> offsets_vector(const StrBuf& s) {
    const auto offs = s.offsets.span();
    return {offs.begin(), offs.end()};
}

// compact copies rows into buffers of their own, offsets from 0: every row, or an absent row left
// empty; a buffer whose first offset is not 0 and whose rows skip bytes reads the same.
struct CompactCase {
    const char* name;
    std::vector<std::uint64_t> offsets;
    std::string bytes;
    std::vector<std::uint8_t> present;  // empty: no bitmap
    std::vector<std::uint64_t> want_offsets;
    std::string want_bytes;
};

class StrBufCompact : public ::testing::TestWithParam<CompactCase> {};

TEST_P(StrBufCompact, CopiesTheKeptRowsAndEmptiesTheOthers) {
    const CompactCase& c = GetParam();
    const StrBuf source{Buffer<std::uint64_t>(c.offsets),
                        Buffer<std::uint8_t>(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()))};
    std::optional<ValidityBitmap> keep;
    if (!c.present.empty()) {
        std::vector<std::uint8_t> null_flags;
        // from_null_flags takes 1 for a missing row, the reverse of from_flags, so the presence
        // flags are turned round.
        for (std::uint8_t p : c.present) null_flags.push_back(p == 0);
        keep = ValidityBitmap::from_null_flags(c.present.size(), null_flags);
    }
    const StrBuf got = source.compact(keep ? &*keep : nullptr);
    EXPECT_EQ(offsets_vector(got), c.want_offsets);
    const auto bytes = got.bytes.span();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.want_bytes);
    // Addresses are compared only when there are bytes, since two empty buffers may both point to
    // null.
    if (!got.bytes.empty()) {
        EXPECT_NE(static_cast<const void*>(got.bytes.data()), static_cast<const void*>(source.bytes.data()));
    }
}

// In absent_rows_emptied the rows are a, bb, c, dd, e; dropping bb and dd adds nothing to the
// running offset, which goes 0, 1, 1, 2, 2, 3. In first_offset_past_zero the offsets 3, 5, 6 lose
// the leading 3 and the xxx bytes are not copied.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrBufCompact,
    ::testing::Values(
        CompactCase{"every_row", {0, 2, 2, 5}, "abcde", {}, {0, 2, 2, 5}, "abcde"},
        CompactCase{"first_offset_past_zero", {3, 5, 6}, "xxxabc", {}, {0, 2, 3}, "abc"},
        CompactCase{"absent_rows_emptied", {0, 1, 3, 4, 6, 7}, "abbcdde", {1, 0, 1, 0, 1}, {0, 1, 1, 2, 2, 3}, "ace"},
        CompactCase{"runs_of_kept_rows", {0, 1, 2, 3, 4}, "wxyz", {1, 1, 0, 1}, {0, 1, 2, 2, 3}, "wxz"},
        CompactCase{"every_row_absent", {0, 2, 4}, "abcd", {0, 0}, {0, 0, 0}, ""},
        CompactCase{"no_rows", {0}, "", {}, {0}, ""},
        CompactCase{"no_offsets", {}, "", {}, {0}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StrBufCompact, OffsetsOutsideTheBytesAreRefusedNotRead) {
    const StrBuf past{Buffer<std::uint64_t>(std::vector<std::uint64_t>{0, 5}), Buffer<std::uint8_t>(std::vector<std::uint8_t>{'a'})};
    EXPECT_THROW(past.compact(nullptr), InternalError);
    // The last offset, 1, lies within the two bytes, so a check of the end alone would pass; row 1
    // runs from 2 back to 1 and must be caught by itself.
    const StrBuf backwards{Buffer<std::uint64_t>(std::vector<std::uint64_t>{0, 2, 1}),
                           Buffer<std::uint8_t>(std::vector<std::uint8_t>{'a', 'b'})};
    EXPECT_THROW(backwards.compact(nullptr), InternalError);
    // An all-set bitmap asks for the same rows as a null one but passes a mask, and the refusal
    // has to hold there too.
    const ValidityBitmap all = ValidityBitmap::all_set(2);
    EXPECT_THROW(backwards.compact(&all), InternalError);
    // A row that ends before it starts, from a first offset past zero or past the top bit.
    for (const std::vector<std::uint64_t>& offsets :
         {std::vector<std::uint64_t>{1, 0, 2}, std::vector<std::uint64_t>{0, ~std::uint64_t{0}, 1},
          std::vector<std::uint64_t>{0, std::uint64_t{1} << 63, 2}}) {
        // Each list ends at 1 or 2, inside the bytes, while an offset before it falls back: 1 to
        // 0, or from a huge value down to 1 or 2.
        const StrBuf wrapped{Buffer<std::uint64_t>(offsets), Buffer<std::uint8_t>(std::vector<std::uint8_t>{'a', 'b'})};
        EXPECT_THROW(wrapped.compact(nullptr), InternalError);
    }
}

// Copy on write: every kind, a clone changed in place leaves the original as it was.
class CloneIsolation : public ::testing::TestWithParam<Column> {};

TEST_P(CloneIsolation, AppendToCloneLeavesOriginal) {
    const Column original = GetParam();
    Column copy = original.clone();
    ASSERT_TRUE(copy.append(original.slice(0, 1)));
    copy.push_missing(2);
    EXPECT_EQ(original.len(), 3u);
    EXPECT_EQ(copy.len(), 6u);
    EXPECT_TRUE(original.equals(GetParam()));
    EXPECT_TRUE(original.equals(copy.slice(0, 3)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CloneIsolation,
    ::testing::Values(Column::from_f64({1.5, 2.5, 3.5}), Column::from_f32({1, 2, 3}), Column::from_bool({1, 0, 1}),
                      Column::from_i64({1, 2, 3}), Column::from_i64_with_validity({1, 0, 3}, bitmap_of({1, 0, 1})),
                      Column::from_i32({1, 2, 3}), Column::from_strings({"a", "bc", ""}),
                      Column::from_strings({"a", "", "c"}, bitmap_of({1, 0, 1})), Column::from_datetime_ns({1, NAT, 3})));

TEST(CopyOnWrite, UniqueBufferGrowsInPlace) {
    Column c = Column::from_f64({1.0});
    const double* before = c.as<F64Data>()->values.data();
    c.as_mut<F64Data>()->values.make_mut().reserve(16);
    const double* reserved = c.as<F64Data>()->values.data();
    ASSERT_TRUE(c.append(Column::from_f64({2.0})));
    EXPECT_EQ(c.as<F64Data>()->values.data(), reserved);  // no copy while unshared
    EXPECT_NE(before, nullptr);
}

TEST(CopyOnWrite, SharedBitmapIsCopiedBeforeChange) {
    Column a = Column::from_i64_with_validity({1, 0}, bitmap_of({1, 0}));
    const Column b = a.clone();
    // Marking row 1 present leaves no row missing, so a drops its bitmap entirely, while b goes on
    // reading the one they shared.
    ValidityBitmap::set_valid(*a.validity_mut(), 1, 2, true);
    EXPECT_EQ(*a.validity(), nullptr);
    EXPECT_FALSE(b.is_valid(1));
}

// Writes the flag from its destructor, so a test can see the moment the last shared_ptr to it
// goes. make_shared builds it in place, and no temporary dies early to set the flag.
struct OwnerFlag {
    bool* released;
    ~OwnerFlag() { *released = true; }
};

TEST(ExternalBuffer, FirstWriteCopiesAndReleasesOwnerWhenUnshared) {
    // Static, so the memory outlives each buffer that borrows it; the owner only reports release
    // and frees nothing.
    static const std::int64_t region[] = {5, 6, 7};
    bool released = false;
    Column c(I64Data{nullptr, Buffer<std::int64_t>::external(region, 3, std::make_shared<OwnerFlag>(&released))});
    EXPECT_TRUE(c.as<I64Data>()->values.is_external());
    Column other = c.clone();
    ASSERT_TRUE(c.append(Column::from_i64({8})));
    EXPECT_FALSE(c.as<I64Data>()->values.is_external());
    EXPECT_FALSE(released);  // the clone still reads the region
    EXPECT_TRUE(c.equals(Column::from_i64({5, 6, 7, 8})));
    EXPECT_TRUE(other.equals(Column::from_i64({5, 6, 7})));
    // Adding zero rows still counts as a write: other takes its own copy of the values and lets go
    // of the last reference to the owner.
    other.push_missing(0);
    EXPECT_TRUE(released);
    EXPECT_EQ(region[0], 5);
}

// take_vector moves the values out only when nothing else reads them; a shared or external buffer
// is copied and its other readers keep their values.
TEST(TakeVector, MovesUniqueValuesAndCopiesSharedOrExternalOnes) {
    Buffer<std::int64_t> unique(std::vector<std::int64_t>{1, 2, 3});
    const std::int64_t* storage = unique.data();
    std::vector<std::int64_t> taken = std::move(unique).take_vector();
    // The same address proves a move; the emptied buffer must then report no rows.
    EXPECT_EQ(taken.data(), storage);
    EXPECT_EQ(unique.size(), 0u);

    Buffer<std::int64_t> shared(std::vector<std::int64_t>{4, 5});
    const Buffer<std::int64_t> reader = shared;
    taken = std::move(shared).take_vector();
    EXPECT_NE(taken.data(), reader.data());
    EXPECT_EQ(taken, (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(reader.span()[1], 5);

    static const std::int64_t region[] = {7, 8};
    bool released = false;
    auto external = Buffer<std::int64_t>::external(region, 2, std::make_shared<OwnerFlag>(&released));
    // Borrowed memory is not a std::vector that could be handed out, so its values are copied and
    // the owner is released with the buffer's share.
    taken = std::move(external).take_vector();
    EXPECT_EQ(taken, (std::vector<std::int64_t>{7, 8}));
    EXPECT_TRUE(released);
}

TEST(ExternalBuffer, StrWithNonZeroFirstOffsetReadsAndAppendsItsRows) {
    static const std::uint64_t offs[] = {3, 5, 6};
    static const std::uint8_t bytes[] = {'x', 'x', 'x', 'a', 'b', 'c'};
    auto owner = std::make_shared<int>(0);
    const Column imported(StrData{nullptr, StrBuf{Buffer<std::uint64_t>::external(offs, 3, owner),
                                                  Buffer<std::uint8_t>::external(bytes, 6, owner)}});
    EXPECT_EQ(imported.as<StrData>()->strings.to_strings(), (std::vector<std::string>{"ab", "c"}));
    Column c = Column::from_strings({"z"});
    ASSERT_TRUE(c.append(imported));
    // The imported offsets are shifted as they are added: 3, 5, 6 less the first 3 plus the 1 byte
    // of z gives 1, 3, 4. Only the three bytes in use come along, so the total is 4.
    EXPECT_EQ(offsets_of(c), (std::vector<std::uint64_t>{0, 1, 3, 4}));
    EXPECT_EQ(c.as<StrData>()->strings.bytes.size(), 4u);
    EXPECT_TRUE(c.equals(Column::from_strings({"z", "ab", "c"})));
}

TEST(ValidityConstruction, BitmapOfAnotherLengthIsRefused) {
    EXPECT_THROW(Column::from_i64_with_validity({1, 2, 3}, bitmap_of({1, 0})), InternalError);
}


// A vector shared while it grows: copies see the rows they were made with, the grower appends in
// place while the vector has room and writes in place only rows no copy has seen.
std::vector<double> values_of(const Buffer<double>& b) { return {b.begin(), b.end()}; }

Buffer<double> with_room(std::vector<double> v, std::size_t room) {
    Buffer<double> b(std::move(v));
    b.make_mut().reserve(room);
    return b;
}

TEST(GrowingShare, CopiesKeepTheirRowsWhileTheGrowerAppendsInPlace) {
    Buffer<double> grower = with_room({1, 2, 3}, 64);
    const double* storage = grower.data();
    const Buffer<double> held = grower;
    // held counts 3 rows of the same storage; the new value goes into row 3, which held never
    // reads, so neither side needs a copy.
    grower.push_back(4);
    const std::vector<double> more{5, 6};
    grower.append(more);
    grower.append_fill(2, 7);
    const Buffer<double> later = grower;
    grower.push_back(8);
    EXPECT_EQ(grower.data(), storage);  // nothing copied
    EXPECT_EQ(values_of(held), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values_of(later), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 7}));
    EXPECT_EQ(values_of(grower), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 7, 8}));
}

TEST(GrowingShare, RowsACopySawAreCopiedBeforeAWriteAndLaterRowsAreWrittenInPlace) {
    Buffer<double> grower = with_room({1, 2, 3}, 64);
    const Buffer<double> held = grower;
    grower.push_back(4);
    const double* storage = grower.data();
    // Row 3 was added after held was made, so it can change in place; row 2 is among the rows held
    // reads, so that write moves grower to new storage first.
    grower.writable_from(3)[0] = 40;
    EXPECT_EQ(grower.data(), storage);
    grower.writable_from(2)[0] = 30;
    EXPECT_NE(grower.data(), storage);
    const double* copied = grower.data();
    grower.push_back(50);  // the copy has room: a live frame appends right after such a write
    EXPECT_EQ(grower.data(), copied);
    EXPECT_EQ(values_of(held), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(values_of(grower), (std::vector<double>{1, 2, 30, 40, 50}));
}

TEST(GrowingShare, AFullVectorMovesToOneWithRoomAndOnlyTheGrowerAppendsInPlace) {
    Buffer<double> grower(std::vector<double>{1, 2});
    const Buffer<double> held = grower;
    grower.push_back(3);  // no room: copied, with room to grow
    const double* storage = grower.data();
    grower.push_back(4);
    EXPECT_EQ(grower.data(), storage);
    Buffer<double> copy = grower;
    copy.push_back(9);  // a copy never grows the shared vector
    EXPECT_NE(copy.data(), storage);
    EXPECT_EQ(values_of(copy), (std::vector<double>{1, 2, 3, 4, 9}));
    EXPECT_EQ(values_of(grower), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(values_of(held), (std::vector<double>{1, 2}));

    // Once the grower is gone, a copy left alone drops the rows it never saw and grows itself.
    Buffer<double> last = grower;
    grower.push_back(5);
    grower = Buffer<double>();
    // If the 5 went into the shared vector, last, which counts 4 rows, must put 6 in its place and
    // not after it.
    last.push_back(6);
    EXPECT_EQ(values_of(last), (std::vector<double>{1, 2, 3, 4, 6}));
}

TEST(GrowingShare, LentStorageOutlivesAppendsAndWrites) {
    Buffer<double> grower(std::vector<double>{1, 2, 3});
    // storage_owner keeps the old vector alive for lent after grower has moved to larger storage.
    const Buffer<double> lent = Buffer<double>::external(grower.data(), grower.size(), grower.storage_owner());
    for (int i = 0; i < 1000; ++i) grower.push_back(i);  // grows past every room it had
    grower.writable_from(0)[0] = 10;
    grower.writable_from(grower.size() - 1)[0] = 11;
    EXPECT_EQ(values_of(lent), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(grower.size(), 1003u);
    EXPECT_EQ(grower[0], 10);
}

TEST(GrowingShare, AppendingItsOwnRowsReadsThemBeforeTheyMove) {
    // Room 3 forces the append to move the values while its argument points into them; room 64
    // lets it write behind them in place.
    for (const std::size_t room : {std::size_t{3}, std::size_t{64}}) {
        Buffer<double> grower = with_room({1, 2, 3}, room);
        const Buffer<double> held = grower;
        grower.append(held.span());
        // After the first append the rows are 1, 2, 3, 1, 2, 3, and subspan(4) is the last two, 2
        // and 3.
        grower.append(grower.span().subspan(4));
        EXPECT_EQ(values_of(grower), (std::vector<double>{1, 2, 3, 1, 2, 3, 2, 3})) << room;
        EXPECT_EQ(values_of(held), (std::vector<double>{1, 2, 3}));
    }
}

TEST(GrowingShare, HandOverLeavesTheOldHolderItsRowsAndTheNewOneGrowsInPlace) {
    Index shared = Index::datetime({10, 20}, TzSpec::utc());
    shared.as_mut<DatetimeLabels>()->labels.make_mut().reserve(16);
    // After hand_over the right to append in place is with mine, though both still read the same
    // two labels.
    Index mine = shared.hand_over();
    const std::int64_t* storage = mine.as<DatetimeLabels>()->labels.data();
    ASSERT_TRUE(mine.append(Index::datetime({30}, TzSpec::utc())));
    EXPECT_EQ(mine.as<DatetimeLabels>()->labels.data(), storage);
    EXPECT_EQ(shared.len(), 2u);
    EXPECT_EQ(mine.len(), 3u);
    EXPECT_EQ(mine.label_at(2), Label::Int(30));
}

}  // namespace
}  // namespace sarnel
