/*
 * Builds row labels from columns and converts them back, and takes, slices, appends and compares
 * them by dispatching on which of four kinds an index holds. A range stores just its length, so
 * picking rows from it writes out integer labels; a slice from row 0 and an append of another
 * range keep it a range. Taking and slicing return a new index under the same name, while append
 * changes the index it is called on and relies on check_append to rule out kinds that cannot be
 * joined. Integer and datetime labels sit in buffers that columns and other indexes can share;
 * strings sit in a plain vector.
 */
#include <iterator>
#include <span>
#include <unordered_set>

#include "core/index.h"
#include "core/column/take.h"
#include "core/util/fxhash.h"
#include "core/util/int_math.h"
#include "core/util/large_pages.h"

namespace sarnel {
namespace {

std::string missing_label_message(std::string_view t) {
    std::string m = "cannot use a ";
    m += t;
    m += " column containing sarnel.NA as an index (a missing label has no ";
    m += t;
    m += " representation); drop or fill the NA rows first";
    return m;
}

std::string duplicate_label_message(std::string_view t) {
    std::string m = "cannot use a ";
    m += t;
    m += " column with duplicate labels as an index (label access assumes unique labels)";
    return m;
}

// Stops at the first repeat. For strings Key is a view, so the set points into `values` instead of
// copying each string; the values must stay in place while it runs.
template <class T, class Key>
bool has_duplicate(std::span<const T> values) {
    std::unordered_set<Key, util::FxHash, std::equal_to<>> seen;
    seen.reserve(values.size());
    for (const T& v : values) {
        if (!seen.insert(Key(v)).second) return true;
    }
    return false;
}

// The labels start, start + 1, ... as a forward range of known length, so that a vector is built from
// it in one pass: neither zeroed first nor pushed into label by label.
struct CountingLabels {
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::int64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::int64_t*;
    using reference = std::int64_t;
    std::uint64_t at;
    std::int64_t operator*() const { return static_cast<std::int64_t>(at); }
    CountingLabels& operator++() {
        ++at;
        return *this;
    }
    CountingLabels operator++(int) { return {at++}; }
    bool operator==(const CountingLabels&) const = default;
};

std::vector<std::int64_t> iota_labels(std::uint64_t start, std::uint64_t end) {
    // Labels are half-open: (3, 6) gives 3, 4, 5. A reversed range has to stop here, because end -
    // start would wrap to a huge size and the iterators, compared only for equality, would count
    // past the end.
    if (end <= start) return {};
    std::vector<std::int64_t> out = util::reserved_vector<std::int64_t>(end - start);
    out.assign(CountingLabels{start}, CountingLabels{end});
    return out;
}

void check_position(std::uint64_t pos, std::uint64_t len, const char* what) {
    if (pos >= len) internal_error(std::string(what) + ": position past the end");
}

// The two overloads let take_labels serve strings in a vector and integers in a Buffer alike. The
// span borrows, so the storage must outlive it.
template <class T>
std::span<const T> view_of(const std::vector<T>& v) {
    return v;
}
template <class T>
std::span<const T> view_of(const Buffer<T>& b) {
    return b.span();
}

// Positions may repeat and come in any order: {2, 0, 2} of {a, b, c} gives c, a, c. Each one is
// checked before its label is read.
template <class T>
std::vector<T> take_labels(std::span<const T> src, std::span<const std::uint64_t> positions) {
    std::vector<T> out = util::reserved_vector<T>(positions.size());
    for (std::uint64_t p : positions) {
        check_position(p, src.size(), "Index::take");
        out.push_back(src[p]);
    }
    return out;
}

// Stored labels of the same kind as `like` holding `v` (a datetime index keeps its zone).
template <class L, class V>
IndexLabels labels_like(const L& like, V v) {
    // Only datetime labels carry something besides the labels themselves. The other kinds just
    // wrap v in their own storage, a Buffer for integers and a vector for strings.
    if constexpr (std::is_same_v<L, DatetimeLabels>) {
        return DatetimeLabels{Buffer<std::int64_t>(std::move(v)), like.tz};
    } else {
        return L{decltype(L::labels)(std::move(v))};
    }
}

}  // namespace

// Works on a clone, since the overload below moves the storage out of the column it is given.
Result<Index> Index::from_column(const Column& column, TzSpec tz) { return from_column(column.clone(), tz); }

// Integer and string columns are refused for missing or repeated labels; datetime columns skip
// both checks and are the only ones to use tz. An int64 column has already given up its values
// when a repeat is found, so the caller must not use it again even after a refusal.
Result<Index> Index::from_column(Column&& column, TzSpec tz) {
    switch (column.kind()) {
        case ColumnKind::I64: {
            // Labels carry no validity bitmap, so a missing value let through would turn into
            // whatever its slot stores.
            if (column.null_count() > 0) return fail(CoreError::value(missing_label_message("int64")));
            // The column's storage becomes the labels' as it is, whatever holds it.
            Buffer<std::int64_t> labels = std::move(column.as_mut<I64Data>()->values);
            if (has_duplicate<std::int64_t, std::int64_t>(labels.span()))
                return fail(CoreError::value(duplicate_label_message("int64")));
            return Index{std::nullopt, Int64Labels{std::move(labels)}};
        }
        case ColumnKind::Str: {
            if (column.null_count() > 0) return fail(CoreError::value(missing_label_message("str")));
            std::vector<std::string> labels = column.as<StrData>()->strings.to_strings();
            // The set's views point into `labels`, so the check has to finish before the strings
            // are moved into the index.
            if (has_duplicate<std::string, std::string_view>(std::span<const std::string>(labels)))
                return fail(CoreError::value(duplicate_label_message("str")));
            return strings(std::move(labels));
        }
        case ColumnKind::Datetime:
            return Index{std::nullopt, DatetimeLabels{std::move(column.as_mut<DatetimeData>()->values), tz}};
        default: {
            std::string m = "cannot use a ";
            write_dtype_name(m, column.dtype());
            m += " column as an index (only datetime / int64 / string)";
            return fail(CoreError::type(std::move(m)));
        }
    }
}

// The column carries neither the index name nor a datetime index's zone; a caller that converts
// back has to supply both again.
Column Index::to_column() const {
    return std::visit(
        [](const auto& l) -> Column {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, RangeLabels>) {
                return Column::from_i64(iota_labels(0, l.n));
            } else if constexpr (std::is_same_v<L, Int64Labels>) {
                return Column(I64Data{nullptr, l.labels});  // shares the labels
            } else if constexpr (std::is_same_v<L, DatetimeLabels>) {
                return Column(DatetimeData{l.labels});
            } else {
                return Column::from_strings(l.labels);
            }
        },
        labels);
}

std::uint64_t Index::len() const noexcept {
    return std::visit(
        [](const auto& l) -> std::uint64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(l)>, RangeLabels>) {
                return l.n;
            } else {
                return l.labels.size();
            }
        },
        labels);
}

// Datetime labels come back as plain integers, so a caller that must tell them from integer labels
// has to look at the kind of the index.
Label Index::label_at(std::uint64_t pos) const {
    return std::visit(
        [pos](const auto& l) -> Label {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, RangeLabels>) {
                return Label::Int(static_cast<std::int64_t>(pos));
            } else {
                check_position(pos, l.labels.size(), "Index::label_at");
                if constexpr (std::is_same_v<L, StrLabels>) {
                    return Label::Str(l.labels[pos]);
                } else {
                    return Label::Int(l.labels[pos]);
                }
            }
        },
        labels);
}

// Builds a new vector on each call, and datetime labels lose their zone in it. append uses it to
// join range labels with integer labels.
std::vector<std::int64_t> Index::i64_labels() const {
    if (const auto* r = as<RangeLabels>()) return iota_labels(0, r->n);
    if (const auto* i = as<Int64Labels>()) return {i->labels.begin(), i->labels.end()};
    if (const auto* d = as<DatetimeLabels>()) return {d->labels.begin(), d->labels.end()};
    internal_error("Index::i64_labels: called on a string index");
}

SharedIndex all_rows_in_order(const SharedIndex& index) {
    const auto* range = index->as<RangeLabels>();
    // Stored labels come back as the same shared pointer, not a copy, so the result is not the
    // caller's own to append to.
    if (!range) return index;
    auto labels = std::make_shared<Index>(Index::int64(iota_labels(0, range->n)));
    labels->name = index->name;
    return labels;
}

// Rows {4, 1} of a range become the integer labels 4 and 1. Positions are not compared with a
// range's length, while stored labels are checked one by one, so a caller must bound them itself,
// as Frame::take_rows does.
Index Index::take(std::span<const std::uint64_t> positions) const {
    Index out{name, RangeLabels{}};
    std::visit(
        [&](const auto& l) {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, RangeLabels>) {
                // The positions themselves are the labels.
                std::vector<std::int64_t> v = util::reserved_vector<std::int64_t>(positions.size());
                v.assign(positions.begin(), positions.end());
                out.labels = Int64Labels{Buffer<std::int64_t>(std::move(v))};
            } else {
                out.labels = labels_like(l, take_labels(view_of(l.labels), positions));
            }
        },
        labels);
    return out;
}

// Equals take for the positions of the set bits, in ascending order: with bits 0, 1 and 3 set
// among 4 rows, total must be 3, and a range gives the labels 0, 1, 3.
Index Index::take_set_bits(std::span<const std::uint64_t> keep, std::uint64_t total) const {
    const std::uint64_t rows = len();
    // Checked first because the buffers below are sized by total and filled through bare pointers;
    // a total too small would let the writes run past the end.
    if (ops::set_bit_count(keep, rows) != total) internal_error("Index::take_set_bits: the total differs from the set bits");
    // One run of rows: their labels as a slice gives them (positions for a range), without a pass
    // over the bits.
    if (const auto run = ops::only_run(keep, rows)) {
        // Range labels must not go through slice here: a run starting at row 0 would stay a range,
        // while take gives integer labels.
        if (!as<RangeLabels>()) return slice(run->start, run->start + run->count);
        Index out{name, Int64Labels{Buffer<std::int64_t>(iota_labels(run->start, run->start + run->count))}};
        return out;
    }
    Index out{name, RangeLabels{}};
    std::visit(
        [&](const auto& l) {
            using L = std::decay_t<decltype(l)>;
            // Sized first (zeroed, while the kept labels are written in a pass of their own).
            if constexpr (std::is_same_v<L, RangeLabels>) {
                std::vector<std::int64_t> v = util::reserved_vector<std::int64_t>(total);
                v.resize(total);
                ops::write_set_bit_positions(keep, rows, v.data());
                out.labels = Int64Labels{Buffer<std::int64_t>(std::move(v))};
            } else if constexpr (std::is_same_v<L, StrLabels>) {
                // Strings cannot be packed as plain integers are, so the bits become positions
                // first and the strings are then copied one by one.
                std::vector<std::uint64_t> positions(static_cast<std::size_t>(total));
                ops::write_set_bit_positions(keep, rows, positions.data());
                out.labels = StrLabels{take_labels(view_of(l.labels), std::span<const std::uint64_t>(positions))};
            } else {
                std::vector<std::int64_t> v = util::reserved_vector<std::int64_t>(total);
                v.resize(total);
                ops::pack_set_bits(v.data(), l.labels.data(), keep, rows, total);
                out.labels = labels_like(l, std::move(v));
            }
        },
        labels);
    return out;
}

Index Index::slice(std::uint64_t start, std::uint64_t end) const {
    if (start > end || end > len()) internal_error("Index::slice: range outside the index");
    Index out{name, RangeLabels{}};
    std::visit(
        [&](const auto& l) {
            using L = std::decay_t<decltype(l)>;
            if constexpr (std::is_same_v<L, RangeLabels>) {
                // A range has no start of its own, so only its head can stay one: rows [0, 3) give
                // a range of 3, rows [2, 5) the integers 2, 3, 4. An empty slice follows the same
                // rule, so [5, 5) of a longer range is an empty integer index.
                if (start == 0) {
                    out.labels = RangeLabels{end};
                } else {
                    out.labels = Int64Labels{Buffer<std::int64_t>(iota_labels(start, end))};
                }
            } else {
                // decltype takes just the type of labels[0] and does not evaluate it, so an empty
                // index is fine here.
                out.labels = labels_like(l, std::vector<std::decay_t<decltype(l.labels[0])>>(l.labels.begin() + start, l.labels.begin() + end));
            }
        },
        labels);
    return out;
}

Index Index::shared_rows(std::uint64_t start, std::uint64_t end) const {
    if (start > end || end > len()) internal_error("Index::shared_rows: range outside the index");
    if (const auto* i = as<Int64Labels>()) return Index{name, Int64Labels{i->labels.rows(start, end)}};
    if (const auto* d = as<DatetimeLabels>()) return Index{name, DatetimeLabels{d->labels.rows(start, end), d->tz}};
    // A range has no storage to share and strings are not held in a Buffer, so both take the slice
    // path, which turns a range cut past its head into integer labels.
    return slice(start, end);
}

namespace {

const char* kind_name(const IndexLabels& labels) {
    // In the order of the alternatives of IndexLabels, since the variant's index picks the entry;
    // a change to one must be made in the other.
    constexpr const char* names[] = {"range", "int64", "datetime", "string"};
    return names[labels.index()];
}

}  // namespace

// Lets through strings with strings, datetimes with datetimes, and ranges and integers in either
// order. The zones of two datetime indexes are not compared; after an append the receiver keeps
// its own.
Result<void> Index::check_append(const Index& other) const {
    if (is_str() != other.is_str())
        return fail(CoreError::shape("cannot append a string index to a non-string index"));
    // Instants and plain integers do not mix: joined, every label would become a bare integer and
    // the zone would be lost.
    const bool dt = std::holds_alternative<DatetimeLabels>(labels);
    if (dt != std::holds_alternative<DatetimeLabels>(other.labels)) {
        return fail(CoreError::value(std::string("cannot append a ") + kind_name(other.labels) + " index to a " +
                                     kind_name(labels) + " index"));
    }
    return {};
}

Result<void> Index::append(const Index& other_ref) {
    if (auto ok = check_append(other_ref); !ok) return ok;
    // Our own copy when other is this very index: its labels are read while ours grow.
    const Index* src = &other_ref;
    Index self_copy;
    if (src == this) {
        self_copy = other_ref;
        src = &self_copy;
    }
    const Index& other = *src;
    if (auto* s = as_mut<StrLabels>()) {
        const auto& o = other.as<StrLabels>()->labels;
        s->labels.insert(s->labels.end(), o.begin(), o.end());
        return {};
    }
    auto* r = as_mut<RangeLabels>();
    const auto* orange = other.as<RangeLabels>();
    if (r && orange) {
        // The labels keep counting up: a range of 3 followed by a range of 4 is a range of 7, so
        // the appended rows get 3 to 6 and not 0 to 3.
        r->n += orange->n;
        return {};
    }
    auto* i = as_mut<Int64Labels>();
    const auto* oint = other.as<Int64Labels>();
    if (i && oint) {
        i->labels.append(oint->labels.span());
        return {};
    }
    // {10, 20} followed by a range of 3 becomes 10, 20, 21, 22, 23; the range's own labels 0, 1, 2
    // are not used.
    if (i && orange) {
        // Continue counting from the last label (from 0 when empty).
        std::int64_t next = i->labels.empty() ? 0 : util::wrapping_add(i->labels.back(), std::int64_t{1});
        std::vector<std::int64_t>& v = i->labels.appendable(orange->n);
        for (std::uint64_t k = 0; k < orange->n; ++k) {
            v.push_back(next);
            // This also runs after the last label, where the sum can pass the int64 maximum.
            // Signed overflow is undefined in C++, so it wraps explicitly.
            next = util::wrapping_add(next, std::int64_t{1});
        }
        return {};
    }
    auto* d = as_mut<DatetimeLabels>();
    const auto* odt = other.as<DatetimeLabels>();
    if (d && odt) {
        d->labels.append(odt->labels.span());
        return {};
    }
    // The one pairing left, range labels followed by integer labels, becomes integer labels.
    std::vector<std::int64_t> merged = i64_labels();
    // These labels are kept as they are, unlike a range appended to integers: a range of 3
    // followed by {7, 9} becomes 0, 1, 2, 7, 9.
    const std::vector<std::int64_t> tail = other.i64_labels();
    merged.insert(merged.end(), tail.begin(), tail.end());
    // Replaces the range held by the variant, so r, which points into it, must not be used after
    // this.
    labels = Int64Labels{Buffer<std::int64_t>(std::move(merged))};
    return {};
}

// Copies the whole index first, so the copy holds the same kind and as_mut on it cannot be null.
// Its labels are then replaced by what the buffer hands over; range and string labels remain a
// plain copy.
Index Index::hand_over() {
    Index out = *this;
    if (auto* i = as_mut<Int64Labels>()) out.as_mut<Int64Labels>()->labels = i->labels.hand_over();
    if (auto* d = as_mut<DatetimeLabels>()) out.as_mut<DatetimeLabels>()->labels = d->labels.hand_over();
    return out;
}

// Compares the kind as well as the labels, so a range of 3 differs from the integers 0, 1, 2. A
// missing name also differs from an empty one.
bool Index::eq(const Index& other) const {
    if (name != other.name || labels.index() != other.labels.index()) return false;
    return std::visit(
        [&](const auto& a) -> bool {
            using L = std::decay_t<decltype(a)>;
            // The test above has made sure both hold the same kind; otherwise std::get would
            // throw.
            const L& b = std::get<L>(other.labels);
            if constexpr (std::is_same_v<L, RangeLabels>) {
                return a.n == b.n;
            } else if constexpr (std::is_same_v<L, DatetimeLabels>) {
                // The same instants shown in different zones count as unequal.
                return a.tz == b.tz && a.labels == b.labels;
            } else {
                return a.labels == b.labels;
            }
        },
        labels);
}

}  // namespace sarnel
