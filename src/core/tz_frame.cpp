// Changing the zone of a frame's datetime index. Each operation builds a new frame whose columns,
// names and computed cache are those of a clone; only the index is new.
#include <cstdio>

#include "core/frame.h"
#include "core/tz.h"

namespace sarnel {
namespace {

// The pointer borrows from the frame's own index, so it is valid only while that frame and its
// index stay in place. The operation name only serves the error text.
Result<const DatetimeLabels*> datetime_labels(const Frame& frame, const char* operation) {
    const auto* d = frame.index().as<DatetimeLabels>();
    if (d == nullptr) return fail(CoreError::type(std::string(operation) + " requires a DatetimeIndex"));
    return d;
}

// The clone takes the new index through `set_index`, whose refusal is passed on as this call's
// error; the source frame is untouched either way.
Result<Frame> with_index(const Frame& frame, Index index) {
    Frame out = frame.clone();
    if (auto r = out.set_index(std::move(index)); !r) return fail(std::move(r.error()));
    return out;
}

// Swaps the zone and keeps every stored instant. The `as_mut` result is dereferenced unchecked, so
// callers must first have passed `datetime_labels`.
Result<Frame> with_zone(const Frame& frame, TzSpec tz) {
    Index index = frame.index().clone();
    index.as_mut<DatetimeLabels>()->tz = tz;
    return with_index(frame, std::move(index));
}

}  // namespace

// Only the display changes: instant 0 reads 00:00 in UTC and 08:00 at +08:00.
Result<Frame> Frame::tz_convert(TzSpec tz) const {
    auto labels = datetime_labels(*this, "tz_convert");
    if (!labels) return fail(std::move(labels.error()));
    if ((*labels)->tz.kind == TzKind::Naive)
        return fail(CoreError::type("cannot tz_convert a tz-naive DatetimeIndex; use tz_localize to anchor it first"));
    return with_zone(*this, tz);
}

// Keeps the wall-clock reading and moves the instants. Naive 1970-01-01 00:00:00.5 localized to
// +08:00 becomes -28800 s plus 0.5 s, or -28799500000000 ns.
Result<Frame> Frame::tz_localize(TzSpec tz) const {
    auto labels = datetime_labels(*this, "tz_localize");
    if (!labels) return fail(std::move(labels.error()));
    const DatetimeLabels& d = **labels;
    if (d.tz.kind != TzKind::Naive)
        return fail(CoreError::type("index is already tz-aware (" + d.tz.name() + "); use tz_convert"));
    std::vector<std::int64_t> out(d.labels.size());
    for (std::size_t i = 0; i < d.labels.size(); ++i) {
        const std::int64_t label = d.labels[i];
        if (label == NAT) {
            out[i] = NAT;
            continue;
        }
        const CivilFields f = TzSpec::naive().to_local_fields(label);
        // Floored so the fraction is never negative: label -1 gives 999999999, matching its fields
        // 23:59:59 of the previous day.
        const std::int64_t sub = tz::floor_mod(label, tz::NS_PER_SEC);
        const auto utc = tz.local_to_utc_ns(static_cast<std::int32_t>(f.year), static_cast<std::uint32_t>(f.month),
                                            static_cast<std::uint32_t>(f.day), static_cast<std::uint32_t>(f.hour),
                                            static_cast<std::uint32_t>(f.minute), static_cast<std::uint32_t>(f.second));
        std::int64_t instant;
        // `*utc` is read only once it is known to hold a value, and one unresolvable label fails
        // the whole call.
        if (!utc || __builtin_add_overflow(*utc, sub, &instant)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "wall-clock %04lld-%02lld-%02lld %02lld:%02lld:%02lld",
                          static_cast<long long>(f.year), static_cast<long long>(f.month),
                          static_cast<long long>(f.day), static_cast<long long>(f.hour),
                          static_cast<long long>(f.minute), static_cast<long long>(f.second));
            return fail(CoreError::value(std::string(buf) + " does not exist in " + tz.name() +
                                         " (or is DST-ambiguous)"));
        }
        out[i] = instant;
    }
    Index index = Index::datetime(std::move(out), tz);
    // The index is rebuilt from labels and zone alone, so its name is carried over here.
    index.name = this->index().name;
    return with_index(*this, std::move(index));
}

// Unlike the two above, accepts naive and aware indexes alike and leaves the instants as they are.
Result<Frame> Frame::set_index_tz(TzSpec tz) const {
    auto labels = datetime_labels(*this, "set_index_tz");
    if (!labels) return fail(std::move(labels.error()));
    return with_zone(*this, tz);
}

}  // namespace sarnel
