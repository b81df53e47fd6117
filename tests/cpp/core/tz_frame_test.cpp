/*
 * Checks how a frame's datetime index changes zone and how its columns change type. tz_convert
 * restates an aware index in another zone, tz_localize reads naive labels as wall-clock times and
 * turns them into instants, and set_index_tz swaps the zone and leaves the labels as they are. The
 * tests build a small frame, call an operation and compare the returned frame with its source,
 * which must stay as it was.
 */
#include <gtest/gtest.h>

#include "column_builders.h"
#include "core/frame.h"

namespace sarnel {
namespace {

using namespace testing_columns;
constexpr std::int64_t NS = 1'000'000'000;

std::int64_t utc_ns(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return (tz::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * NS;
}

TzSpec zone(const char* text) { return tz::parse_zone(text).value(); }

// Reads the length before the index is moved away, so the one column of ones is as long as the
// index whatever labels a test passes.
Frame frame_with(Index index) {
    const std::uint64_t n = index.len();
    std::vector<double> v(n, 1.0);
    return Frame::create({"close"}, {f64(v)}, std::move(index)).value();
}

// Dereferences the result of as without a check, so the frame passed must hold a datetime index.
const DatetimeLabels& labels(const Frame& f) { return *f.index().as<DatetimeLabels>(); }

TEST(FrameZones, ConvertRestatesAnAwareIndexOnly) {
    const Frame utc = frame_with(Index::datetime({utc_ns(2021, 1, 4), NAT}, TzSpec::utc()));
    auto r = utc.tz_convert(zone("+08:00"));
    ASSERT_TRUE(r);
    EXPECT_EQ(labels(*r).labels, labels(utc).labels);
    EXPECT_EQ(labels(*r).tz.name(), "+08:00");
    EXPECT_EQ(labels(utc).tz, TzSpec::utc());  // the input is untouched
    // Naive labels name no instant, so there is nothing to restate; the message sends the caller
    // to tz_localize.
    EXPECT_EQ(frame_with(Index::datetime({0}, TzSpec::naive())).tz_convert(TzSpec::utc()).error().text,
              "cannot tz_convert a tz-naive DatetimeIndex; use tz_localize to anchor it first");
    EXPECT_EQ(frame_with(Index::int64({1})).tz_convert(TzSpec::utc()).error(),
              CoreError::type("tz_convert requires a DatetimeIndex"));
    EXPECT_EQ(frame_with(Index::range(1)).tz_localize(TzSpec::utc()).error().text,
              "tz_localize requires a DatetimeIndex");
    EXPECT_EQ(frame_with(Index::range(1)).set_index_tz(TzSpec::utc()).error().text,
              "set_index_tz requires a DatetimeIndex");
}

TEST(FrameZones, LocalizeAnchorsWallClockAndRefusesSkippedOrRepeatedTimes) {
    // 09:30 at +08:00 is 01:30 UTC, so eight hours come off the first label while its 123456789 ns
    // stay and NAT is left alone.
    Index naive = Index::datetime({utc_ns(2021, 1, 4, 9, 30) + 123456789, NAT}, TzSpec::naive());
    naive.name = "time";
    const Frame f = frame_with(std::move(naive));
    auto r = f.tz_localize(zone("+08:00"));
    ASSERT_TRUE(r);
    EXPECT_EQ(labels(*r).labels, Buffer<std::int64_t>(std::vector<std::int64_t>{utc_ns(2021, 1, 4, 1, 30) + 123456789, NAT}));
    EXPECT_EQ(r->index().name, "time");
    auto u = f.tz_localize(TzSpec::utc());
    EXPECT_EQ(labels(*u).labels, labels(f).labels);
    EXPECT_EQ(labels(*u).tz, TzSpec::utc());
    const TzSpec ny = zone("America/New_York");
    // New York clocks jump from 02:00 to 03:00 on this day, so 02:30 is skipped; on 7 November
    // 01:30 comes twice. Both fail with the same wording.
    EXPECT_EQ(frame_with(Index::datetime({utc_ns(2021, 3, 14, 2, 30)}, TzSpec::naive())).tz_localize(ny).error().text,
              "wall-clock 2021-03-14 02:30:00 does not exist in America/New_York (or is DST-ambiguous)");
    EXPECT_EQ(frame_with(Index::datetime({utc_ns(2021, 11, 7, 1, 30)}, TzSpec::naive())).tz_localize(ny).error().text,
              "wall-clock 2021-11-07 01:30:00 does not exist in America/New_York (or is DST-ambiguous)");
    EXPECT_EQ(frame_with(Index::datetime({0}, TzSpec::utc())).tz_localize(ny).error().text,
              "index is already tz-aware (UTC); use tz_convert");
    // With no labels to resolve, the result must still carry the zone.
    auto empty = frame_with(Index::datetime({}, TzSpec::naive())).tz_localize(ny);
    ASSERT_TRUE(empty);
    EXPECT_EQ(labels(*empty).tz, ny);
    EXPECT_TRUE(labels(*empty).labels.empty());
    // A wall-clock that would land before the smallest instant fails instead of wrapping.
    EXPECT_FALSE(frame_with(Index::datetime({NAT + 1}, TzSpec::naive())).tz_localize(zone("+08:00")).has_value());
}

TEST(FrameZones, SetIndexTzKeepsInstantsAndTheComputedCache) {
    // tz_localize would move these labels by Berlin's offset; here 5 and 6 must come back as they
    // were.
    const Frame naive = frame_with(Index::datetime({5, 6}, TzSpec::naive()));
    auto aware = naive.set_index_tz(zone("Europe/Berlin"));
    ASSERT_TRUE(aware);
    EXPECT_EQ(labels(*aware).labels, labels(naive).labels);
    auto again = aware->set_index_tz(TzSpec::utc());
    EXPECT_EQ(labels(*again).tz, TzSpec::utc());
    EXPECT_EQ(labels(*again).labels, labels(naive).labels);

    Frame cached = frame_with(Index::datetime({5, 6}, TzSpec::utc()));
    ASSERT_TRUE(cached.set_column("ma:2", f64({kNaN, 1.0})));
    cached.insert_computed("ma:2", ComputedEntry{});
    for (auto r : {cached.tz_convert(zone("+01:00")), cached.set_index_tz(TzSpec::naive())}) {
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->is_computed("ma:2"));
        EXPECT_EQ(r->width(), 2u);
    }
}

TEST(FrameAstype, CastsNamedColumnsInOrderAndKeepsTheRest) {
    Frame f = Frame::create({"a", "b", "c"}, {i64({1, std::nullopt}), f64({1.5, 2.5}), strs({"3", "4"})},
                            Index::int64({10, 20}))
                  .value();
    f.insert_computed("b", ComputedEntry{});
    // Names c before a, unlike the frame's column order, so results that land in their own places
    // show that the cast goes by name.
    const std::vector<std::pair<std::string, DType>> mapping = {{"c", DType::Int32}, {"a", DType::Float64}};
    auto r = f.astype(mapping);
    ASSERT_TRUE(r);
    EXPECT_EQ(show(r->columns()[0]), "float64[1, NA]");
    EXPECT_EQ(show(r->columns()[2]), "int32[3, 4]");
    // b is not in the mapping, so its buffer is shared with the source and not copied.
    EXPECT_TRUE(r->columns()[1].as<F64Data>()->values.shares_storage(f.columns()[1].as<F64Data>()->values));
    EXPECT_EQ(r->names(), f.names());
    // The computed mark on b goes even though b was not cast, whereas the zone changes above keep
    // such marks.
    EXPECT_FALSE(r->is_computed("b"));
    EXPECT_TRUE(r->index().eq(f.index()));
    EXPECT_EQ(show(f.columns()[0]), "int64[1, NA]");
    const std::vector<std::pair<std::string, DType>> missing = {{"a", DType::Float64}, {"zz", DType::Int64}};
    EXPECT_EQ(f.astype(missing).error(), CoreError::column_not_found("zz"));
    const std::vector<std::pair<std::string, DType>> bad = {{"b", DType::Int32}};
    EXPECT_EQ(f.astype(bad).error().text, "cannot convert 1.5 to int32 (non-finite / non-integral / out of range)");
}

}  // namespace
}  // namespace sarnel
