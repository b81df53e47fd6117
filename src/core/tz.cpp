/*
 * Turns time-zone text into a TzSpec and converts between UTC nanosecond instants and wall-clock
 * fields. A named zone is held as its position in the time-zone database's sorted list; its first
 * use builds a table of offset changes, from the recorded transitions and then the zone file's
 * footer rule. One process-wide registry owns these tables, and a small per-thread memo sits in
 * front of them. Going from UTC to local is a single lookup, while going back tries each nearby
 * offset, since a local time can match no instant, one or two.
 */
#include "core/tz.h"

#include <date/tz.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "core/util/trim.h"

namespace sarnel {
namespace tz {

// Works in 128 bits because the product can exceed int64 before the range check. The smallest
// int64 is refused too. 9223372036 s with 854775807 ns is the last accepted instant; one
// nanosecond more gives nullopt.
std::optional<std::int64_t> instant_from_parts(std::int64_t seconds, std::int64_t nanos) {
    const __int128 ns = static_cast<__int128>(seconds) * NS_PER_SEC + nanos;
    if (ns <= std::numeric_limits<std::int64_t>::min() || ns > std::numeric_limits<std::int64_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(ns);
}

CivilFields fields_from_seconds(std::int64_t seconds) {
    // Rounding down keeps tod in 0..86399 before 1970 as well: -1 becomes day -1 with tod 86399,
    // which is 23:59:59.
    const std::int64_t days = floor_div(seconds, SEC_PER_DAY);
    const std::int64_t tod = seconds - days * SEC_PER_DAY;
    const YearMonthDay ymd = civil_from_days(days);
    return {ymd.year, ymd.month, ymd.day, tod / 3600, tod / 60 % 60, tod % 60};
}

namespace {

// ---------------------------------------------------------------------------------------------
// Transition tables. The database gives the recorded transitions; past the last one a zone
// follows the POSIX rule in the footer of its compiled file, which the library does not apply,
// so the table is extended with that rule through the last year an instant can reach.

struct ZoneTable {
    std::vector<std::int64_t> begins;   // UTC seconds; begins[0] is the smallest int64
    std::vector<std::int32_t> offsets;  // total offset east of UTC within [begins[i], begins[i+1])

    // Index of the interval holding the time: the one before the first begin that lies after it.
    // With begins {min, 100, 200}, 99 gives 0 and 100 gives 1. The subtraction cannot wrap because
    // begins[0] is the smallest int64, so at least one begin is not after any time.
    std::size_t find(std::int64_t utc_seconds) const {
        auto it = std::upper_bound(begins.begin(), begins.end(), utc_seconds);
        return static_cast<std::size_t>(it - begins.begin()) - 1;
    }
    std::int64_t end_of(std::size_t i) const {
        return i + 1 < begins.size() ? begins[i + 1] : std::numeric_limits<std::int64_t>::max();
    }
    // Keeps begins strictly increasing and neighbouring offsets different, which find() and
    // resolve_local rely on. A transition that leaves the total offset unchanged is merged into
    // the running interval. Both vectors must grow together.
    void push(std::int64_t begin, std::int32_t offset) {
        if (!offsets.empty() && offsets.back() == offset) return;
        if (!begins.empty() && begin <= begins.back()) return;
        begins.push_back(begin);
        offsets.push_back(offset);
    }
};

struct PosixDate {
    char form = 'M';  // 'J' (1..365, no leap day), 'N' (0..365), 'M' (month.week.weekday)
    // 'M' uses all three as month, week and weekday (0 is Sunday, week 5 the last one); 'J' and
    // 'N' use only a, the day number.
    int a = 0, b = 0, c = 0;
    // Can be negative or exceed a day, as hms() takes a sign and up to three hour digits.
    std::int64_t time = 7200;  // local seconds after midnight
};

// Without has_dst only std_offset has meaning. The start date is read in standard time and the end
// date in daylight time.
struct PosixRule {
    std::int32_t std_offset = 0;  // east of UTC
    bool has_dst = false;
    std::int32_t dst_offset = 0;
    PosixDate start, end;
};

// Reads a rule from left to right, each helper moving i_ past what it took.
// "CET-1CEST,M3.5.0,M10.5.0/3" gives std_offset 3600, dst_offset 7200, a start at 02:00 and an end
// at 03:00. A failed helper may leave i_ advanced, so a reader serves for one read().
class PosixReader {
public:
    explicit PosixReader(std::string_view s) : s_(s) {}

    std::optional<PosixRule> read() {
        PosixRule r;
        if (!name()) return std::nullopt;
        auto off = hms();
        if (!off) return std::nullopt;
        // POSIX counts offsets west of Greenwich as positive, hence the sign change: "EST5" gives
        // -18000.
        r.std_offset = static_cast<std::int32_t>(-*off);
        if (at_end()) return r;
        if (!name()) return std::nullopt;
        r.has_dst = true;
        // Daylight time is one hour ahead of standard time unless the text states its own offset.
        r.dst_offset = r.std_offset + 3600;
        if (!at_end() && peek() != ',') {
            auto d = hms();
            if (!d) return std::nullopt;
            r.dst_offset = static_cast<std::int32_t>(-*d);
        }
        if (at_end()) {
            // No rule given: the US rule is the POSIX default.
            r.start = {'M', 3, 2, 0, 7200};
            r.end = {'M', 11, 1, 0, 7200};
            return r;
        }
        // The calls consume text in this order, and anything left after the second date rejects
        // the whole rule.
        if (!eat(',') || !date(r.start) || !eat(',') || !date(r.end) || !at_end()) return std::nullopt;
        return r;
    }

private:
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    bool eat(char c) {
        if (at_end() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    // Skips an abbreviation, whose text is not needed. The bracketed form admits digits and signs,
    // as in "<+03>-3"; the bare form needs at least three letters and stops where the offset
    // starts.
    bool name() {
        if (eat('<')) {
            while (!at_end() && peek() != '>') ++i_;
            return eat('>');
        }
        std::size_t start = i_;
        while (!at_end() && ((peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'))) ++i_;
        return i_ - start >= 3;
    }
    // Takes at most max_digits digits and leaves further ones unread for the next step to refuse;
    // no digit at all is a failure.
    std::optional<std::int64_t> number(int max_digits) {
        std::size_t start = i_;
        std::int64_t v = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9' && static_cast<int>(i_ - start) < max_digits) {
            v = v * 10 + (peek() - '0');
            ++i_;
        }
        if (i_ == start) return std::nullopt;
        return v;
    }
    std::optional<std::int64_t> hms() {
        std::int64_t sign = 1;
        if (eat('-')) sign = -1;
        else eat('+');
        auto h = number(3);
        if (!h) return std::nullopt;
        std::int64_t v = *h * 3600;
        if (eat(':')) {
            auto m = number(2);
            if (!m) return std::nullopt;
            v += *m * 60;
            if (eat(':')) {
                auto sec = number(2);
                if (!sec) return std::nullopt;
                v += *sec;
            }
        }
        // The sign covers minutes and seconds too: "-1:30" is -5400, not -1800.
        return sign * v;
    }
    bool date(PosixDate& d) {
        if (eat('M')) {
            auto m = number(2);
            if (!m || !eat('.')) return false;
            auto w = number(1);
            if (!w || !eat('.')) return false;
            auto wd = number(1);
            if (!wd || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *wd > 6) return false;
            // 7200 is the 02:00 default, replaced below only if a "/time" follows.
            d = {'M', static_cast<int>(*m), static_cast<int>(*w), static_cast<int>(*wd), 7200};
        } else if (eat('J')) {
            auto n = number(3);
            if (!n || *n < 1 || *n > 365) return false;
            d = {'J', static_cast<int>(*n), 0, 0, 7200};
        } else {
            auto n = number(3);
            if (!n || *n > 365) return false;
            d = {'N', static_cast<int>(*n), 0, 0, 7200};
        }
        if (eat('/')) {
            auto t = hms();
            if (!t) return false;
            d.time = *t;
        }
        return true;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Local seconds (wall-clock in the offset in force before the change) of a rule's date in a year.
std::int64_t rule_local_seconds(const PosixDate& d, std::int64_t year) {
    std::int64_t days = 0;
    switch (d.form) {
        case 'J':
            // 'J' numbering skips 29 February, so day 60 is 1 March in every year; in a leap year,
            // days from 60 on move one further.
            days = days_from_civil(year, 1, 1) + d.a - 1 + ((is_leap_year(year) && d.a >= 60) ? 1 : 0);
            break;
        case 'N':
            // 'N' counts from 0 and includes the leap day: 59 is 29 February in a leap year and 1
            // March otherwise.
            days = days_from_civil(year, 1, 1) + d.a;
            break;
        default: {
            const std::int64_t first = days_from_civil(year, d.a, 1);
            const std::int64_t first_wd = floor_mod(first + 4, 7);  // 1970-01-01 was a Thursday
            // First matching weekday of the month, then whole weeks on. For M10.5.0 in 2024, 1
            // October is a Tuesday (2), so day = 1 + 5 + 28 = 34, which the loop below brings back
            // to 27, the last Sunday.
            std::int64_t day = 1 + floor_mod(d.c - first_wd, 7) + (d.b - 1) * 7;
            const std::int64_t dim = days_in_month(year, static_cast<unsigned>(d.a));
            while (day > dim) day -= 7;
            days = first + day - 1;
        }
    }
    return days * SEC_PER_DAY + d.time;
}

// Returns the last line of the compiled zone file without its newlines. An empty footer yields an
// empty string, which PosixReader refuses; then, as with an unreadable file, the table keeps the
// recorded transitions only.
std::optional<std::string> read_footer(const std::string& zone_name) {
    std::ifstream in("/usr/share/zoneinfo/" + zone_name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    if (data.size() < 2 || data.back() != '\n') return std::nullopt;
    // Starts before the closing newline, so it finds the one that opens the footer; the size check
    // above keeps size - 2 from wrapping.
    std::size_t nl = data.rfind('\n', data.size() - 2);
    if (nl == std::string::npos) return std::nullopt;
    return data.substr(nl + 1, data.size() - nl - 2);
}

constexpr std::int64_t LAST_RULE_YEAR = 2263;  // one past the last year an instant can reach

std::unique_ptr<ZoneTable> build_table(const date::time_zone& zone) {
    auto table = std::make_unique<ZoneTable>();
    auto t = date::sys_seconds{date::sys_days{date::year{-30000} / 1 / 1}};
    const auto far = date::sys_seconds{date::sys_days{date::year{9999} / 1 / 1}};
    for (int guard = 0; guard < 100000; ++guard) {
        const date::sys_info info = zone.get_info(t);
        // The first interval is stretched back to the smallest int64, so that find() has an answer
        // for every time.
        const std::int64_t begin = table->begins.empty() ? std::numeric_limits<std::int64_t>::min()
                                                         : info.begin.time_since_epoch().count();
        table->push(begin, static_cast<std::int32_t>(info.offset.count()));
        if (info.end >= far) break;
        t = info.end;
    }
    if (table->begins.empty()) {
        table->begins.push_back(std::numeric_limits<std::int64_t>::min());
        table->offsets.push_back(0);
    }

    auto footer = read_footer(zone.name());
    if (!footer) return table;
    auto rule = PosixReader(*footer).read();
    // A rule without daylight time adds no yearly changes: the last recorded offset simply runs
    // on.
    if (!rule || !rule->has_dst) return table;
    // Taken before the loop adds entries, so it marks where the recorded transitions end.
    const std::int64_t last_begin = table->begins.back();
    // Starts a year early so that no change is missed; those not after last_begin are skipped
    // below. With a single interval last_begin is the smallest int64, no usable date, so a fixed
    // year stands in.
    const std::int64_t first_year =
        table->begins.size() > 1 ? fields_from_seconds(last_begin).year - 1 : 1600;
    for (std::int64_t y = first_year; y <= LAST_RULE_YEAR; ++y) {
        // Each date is in the local time in force before its change, so the start subtracts the
        // standard offset and the end the daylight one. For the CET rule in 2024, 02:00 - 1 h and
        // 03:00 - 2 h both give 01:00 UTC.
        std::int64_t on = rule_local_seconds(rule->start, y) - rule->std_offset;
        std::int64_t off = rule_local_seconds(rule->end, y) - rule->dst_offset;
        std::array<std::pair<std::int64_t, std::int32_t>, 2> events = {
            std::pair{on, rule->dst_offset}, std::pair{off, rule->std_offset}};
        // In the southern hemisphere daylight time ends earlier in the year than it starts; push()
        // would drop the earlier event if it came second.
        if (events[1].first < events[0].first) std::swap(events[0], events[1]);
        for (auto [when, offset] : events) {
            if (when > last_begin) table->push(when, offset);
        }
    }
    return table;
}

// Tables are built on first use and kept until the registry goes. `owned` is touched only under
// build_mutex; its growth moves the unique_ptrs but not the tables, so published pointers stay
// valid.
struct ZoneRegistry {
    const date::tzdb* db = nullptr;
    std::size_t count = 0;
    std::unique_ptr<std::atomic<const ZoneTable*>[]> tables;
    std::mutex build_mutex;
    std::vector<std::unique_ptr<ZoneTable>> owned;

    ZoneRegistry() {
        try {
            db = &date::get_tzdb();
            // Capped so that every position fits the 16-bit identifier.
            count = std::min<std::size_t>(db->zones.size(), std::numeric_limits<std::uint16_t>::max());
        } catch (const std::exception&) {
            db = nullptr;  // no database on this system: named zones are unknown
            count = 0;
        }
        tables = std::make_unique<std::atomic<const ZoneTable*>[]>(count);
        for (std::size_t i = 0; i < count; ++i) tables[i].store(nullptr, std::memory_order_relaxed);
    }

    const ZoneTable& table(std::uint16_t id) {
        if (id >= count) internal_error("time-zone identifier out of range");
        // The acquire pairs with the release store below: a thread that sees the pointer also sees
        // the finished table, without taking the lock.
        if (const ZoneTable* t = tables[id].load(std::memory_order_acquire)) return *t;
        std::lock_guard lock(build_mutex);
        // Another thread may have built the table while this one waited for the lock.
        if (const ZoneTable* t = tables[id].load(std::memory_order_acquire)) return *t;
        // Ownership is taken before the pointer is published. If building throws, nothing is
        // stored and the next call tries again.
        owned.push_back(build_table(db->zones[id]));
        tables[id].store(owned.back().get(), std::memory_order_release);
        return *owned.back();
    }
};

ZoneRegistry& registry() {
    static ZoneRegistry r;
    return r;
}

// Per-thread memo of the interval last used for a zone: consecutive bars almost always fall in the
// same interval, so the per-row cost is two comparisons.
struct IntervalHint {
    const ZoneTable* table = nullptr;
    std::int64_t begin = 0, end = 0;
    std::int32_t offset = 0;
};
// Slots go by the low four bits of the identifier, so zones 3 and 19 share one and displace each
// other.
thread_local std::array<IntervalHint, 16> hints;

std::int32_t named_offset(std::uint16_t id, std::int64_t utc_seconds) {
    const ZoneTable& t = registry().table(id);
    IntervalHint& h = hints[id & 15];
    // Comparing the table's address tells apart zones that share a slot, and fails on an unused
    // slot, whose table is null.
    if (h.table == &t && utc_seconds >= h.begin && utc_seconds < h.end) return h.offset;
    std::size_t i = t.find(utc_seconds);
    h = {&t, t.begins[i], t.end_of(i), t.offsets[i]};
    return h.offset;
}

bool ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t digits_value(std::string_view s) {
    std::int64_t v = 0;
    for (char c : s) {
        v = v * 10 + (c - '0');
        // Stops long inputs before they overflow; any value above 1000 fails the callers' limits
        // just the same.
        if (v > 1000) return v;  // only bounds checks follow
    }
    return v;
}

// Needs text that starts with a sign. Accepts "+8", "+08", "+0530" and "+5:30"; the last two give
// 19800. The sign covers the minutes, so "-03:30" is -12600.
std::optional<TzSpec> parse_offset(std::string_view t) {
    const int sign = t[0] == '-' ? -1 : 1;
    std::string_view r = t.substr(1);
    std::string_view h, m;
    if (auto colon = r.find(':'); colon != std::string_view::npos) {
        h = r.substr(0, colon);
        m = r.substr(colon + 1);
    } else if (t.size() > 3) {
        if (r.size() != 4) return std::nullopt;
        h = r.substr(0, 2);
        m = r.substr(2, 2);
    } else {
        h = r;
        m = "0";
    }
    if (!ascii_digits(h) || !ascii_digits(m)) return std::nullopt;
    const std::int64_t hv = digits_value(h), mv = digits_value(m);
    if (hv > 23 || mv > 59) return std::nullopt;
    const auto seconds = static_cast<std::int32_t>(sign * (hv * 3600 + mv * 60));
    // A zero offset of either sign becomes UTC, so one meaning has one form.
    return seconds == 0 ? TzSpec::utc() : TzSpec::fixed(seconds);
}

}  // namespace

// The binary search relies on the database keeping its zones sorted by name, and the position
// found is the identifier used everywhere else. The match is exact, including case.
std::optional<std::uint16_t> find_zone(std::string_view name) {
    ZoneRegistry& reg = registry();
    if (reg.db == nullptr) return std::nullopt;
    const auto& zones = reg.db->zones;
    auto end = zones.begin() + static_cast<std::ptrdiff_t>(reg.count);
    auto it = std::lower_bound(zones.begin(), end, name,
                               [](const date::time_zone& z, std::string_view n) { return z.name() < n; });
    if (it == end || it->name() != name) return std::nullopt;
    return static_cast<std::uint16_t>(it - zones.begin());
}

Result<TzSpec> parse_zone(std::string_view text) {
    const std::string_view t = util::trim_space(text);
    if (t.empty())
        return fail(CoreError::value(
            "empty timezone \xE2\x80\x94 pass an IANA name, an offset like \"+08:00\", or \"UTC\""));
    if (t == "Z") return TzSpec::utc();
    // Setting bit 0x20 folds ASCII capitals to small letters, so "utc" and "Utc" match as well.
    if (t.size() == 3 && (t[0] | 0x20) == 'u' && (t[1] | 0x20) == 't' && (t[2] | 0x20) == 'c')
        return TzSpec::utc();
    if (t[0] == '+' || t[0] == '-') {
        // Signed text that is no valid offset goes on to the name lookup and ends in the
        // unknown-timezone error.
        if (auto spec = parse_offset(t)) return *spec;
    }
    if (auto id = find_zone(t)) return TzSpec::named(*id);
    return fail(CoreError::value("unknown timezone " + std::string(t)));
}

}  // namespace tz

std::string TzSpec::name() const {
    switch (kind) {
        case TzKind::Naive:
            return "naive";
        case TzKind::Utc:
            return "UTC";
        case TzKind::Fixed: {
            // Widened before negating, since the smallest int32 has no positive counterpart. An
            // offset of -12600 prints as "-03:30".
            const std::int64_t a = offset < 0 ? -static_cast<std::int64_t>(offset) : offset;
            char buf[16];
            std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+',
                          static_cast<long long>(a / 3600), static_cast<long long>(a / 60 % 60));
            return buf;
        }
        case TzKind::Named: {
            auto& reg = tz::registry();
            // Also covers a missing database, where count is 0 and db is null.
            if (zone >= reg.count) internal_error("time-zone identifier out of range");
            return reg.db->zones[zone].name();
        }
    }
    internal_error("bad time-zone kind");
}

std::int32_t TzSpec::offset_at(std::int64_t instant_ns) const {
    switch (kind) {
        case TzKind::Fixed:
            return offset;
        case TzKind::Named:
            // Rounding down puts -1 ns in second -1; rounding towards zero would put it in second
            // 0, possibly past an offset change.
            return tz::named_offset(zone, tz::floor_div(instant_ns, tz::NS_PER_SEC));
        default:
            return 0;
    }
}

CivilFields TzSpec::to_local_fields(std::int64_t instant_ns) const {
    const std::int64_t s = tz::floor_div(instant_ns, tz::NS_PER_SEC);
    std::int32_t off = 0;
    if (kind == TzKind::Fixed) off = offset;
    else if (kind == TzKind::Named) off = tz::named_offset(zone, s);
    return tz::fields_from_seconds(s + off);
}

// Finds the instants that read as this local time, earlier first. Under the CET rule, 02:30 on 27
// October 2024 fits both offsets (00:30 and 01:30 UTC), count 2; 02:30 on 31 March fits neither,
// count 0. An instant out of range also gives count 0.
LocalResolution TzSpec::resolve_local(std::int64_t local_seconds, std::int64_t nanos) const {
    LocalResolution out;
    auto add = [&](std::int64_t utc_seconds) {
        auto ns = tz::instant_from_parts(utc_seconds, nanos);
        if (!ns) return false;
        out.instants[out.count++] = *ns;
        return true;
    };
    if (kind != TzKind::Named) {
        if (!add(local_seconds - (kind == TzKind::Fixed ? offset : 0))) out.count = 0;
        return out;
    }
    const tz::ZoneTable& t = tz::registry().table(zone);
    // Every offset lies within one day, so only intervals meeting [L - 1 day, L + 1 day] can hold it.
    for (std::size_t j = t.find(local_seconds - tz::SEC_PER_DAY);
         j < t.begins.size() && t.begins[j] <= local_seconds + tz::SEC_PER_DAY; ++j) {
        const std::int64_t u = local_seconds - t.offsets[j];
        // An offset counts only if the instant it yields falls inside the interval where that
        // offset applies.
        if (u >= t.begins[j] && u < t.end_of(j) && out.count < 2) {
            if (!add(u)) {
                // Drops a match already found too, or a repeated time with one instant out of
                // range would pass for a unique one.
                out.count = 0;
                return out;
            }
        }
    }
    return out;
}

std::optional<std::int64_t> TzSpec::local_to_utc_ns(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                    std::uint32_t hour, std::uint32_t minute,
                                                    std::uint32_t second, std::int64_t nanos) const {
    // Checked first because the day arithmetic below expects a real date; second 60 is refused on
    // the next line.
    if (month < 1 || month > 12 || day < 1 || day > tz::days_in_month(year, month)) return std::nullopt;
    if (hour >= 24 || minute >= 60 || second >= 60) return std::nullopt;
    const std::int64_t local = tz::days_from_civil(year, month, day) * tz::SEC_PER_DAY + hour * 3600 +
                               minute * 60 + second;
    LocalResolution r = resolve_local(local, nanos);
    // Skipped and repeated local times are both refused here; resolve_local tells them apart.
    if (r.count != 1) return std::nullopt;
    return r.instants[0];
}

}  // namespace sarnel
