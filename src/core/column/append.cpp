// Appending one column's rows to another in place, and column equality.
#include <cmath>
#include <limits>

#include "core/column.h"

namespace sarnel {
namespace {

// A null bitmap matches only another null one. This works because a stored bitmap has at least one
// clear bit, so it cannot describe a column with every row present.
bool same_validity(const SharedBitmap& a, const SharedBitmap& b) {
    if (!a || !b) return !a && !b;
    // A shared bitmap matches by pointer without a scan. Otherwise whole words are compared, which
    // needs the bits past len to be zero on both sides.
    return a == b || *a == *b;
}

template <class T>
bool same_elements(const Buffer<T>& a, const Buffer<T>& b) {
    const auto x = a.span();
    const auto y = b.span();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

template <class T>
bool same_floats(const Buffer<T>& a, const Buffer<T>& b) {
    const auto x = a.span();
    const auto y = b.span();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // NaN does not equal itself, so a row missing on both sides needs its own test. NaN
        // payloads are ignored, and 0.0 equals -0.0.
        if (!(x[i] == y[i] || (std::isnan(x[i]) && std::isnan(y[i])))) return false;
    }
    return true;
}

}  // namespace

// Kinds must match exactly and nothing is widened, so an I32 column cannot go onto an I64 one.
Result<void> Column::check_append(const Column& other) const {
    if (kind() == other.kind()) return {};
    std::string msg = "cannot append a ";
    write_dtype_name(msg, other.dtype());
    msg += " column onto a ";
    write_dtype_name(msg, dtype());
    msg += " column";
    return fail(CoreError::type(std::move(msg)));
}

Result<void> Column::append(const Column& other_ref) {
    // Tested before anything grows, so a refused append leaves this column unchanged. It also
    // ensures that std::get below finds the same alternative.
    if (auto ok = check_append(other_ref); !ok) return ok;
    if (&other_ref == this) {
        // Appending a column to itself: the rows are read from a copy, which keeps seeing only the
        // rows it was made with while ours grow (Buffer::append reads rows of its own storage first).
        const Column copy = other_ref;
        return append(copy);
    }
    const Column& other = other_ref;
    const std::uint64_t n = len();
    const std::uint64_t m = other.len();
    std::visit(
        [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            const D& o = std::get<D>(other.data_);
            // Float and datetime kinds have no bitmap to join. The counts n and m were taken
            // before the values grow, so they still match the lengths that concat checks.
            if constexpr (requires { d.validity; }) ValidityBitmap::concat(d.validity, n, o.validity, m);
            if constexpr (std::is_same_v<D, StrData>) {
                // Other's offsets are re-based onto our bytes, whatever its first offset is.
                d.strings.push_empty_rows(0);
                for (std::uint64_t i = 0; i < m; ++i) d.strings.push_row(o.strings.row(i));
            } else {
                d.values.append(o.values.span());
            }
        },
        data_);
    return {};
}

// The kind decides which field of the cell is read: f for floats, text for strings, i for the
// rest. A missing cell still appends one element, which keeps values and bitmap equally long.
void Column::push_cell(const RowCell& cell) {
    const std::uint64_t n = len();
    std::visit(
        [&](auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (requires { d.validity; }) {
                // A present cell grows a stored bitmap by a set bit; a missing one makes one if needed.
                static const SharedBitmap one_missing = ValidityBitmap::into_shared(ValidityBitmap::all_clear(1));
                // A present cell passes null, so a column without a bitmap stays without one. The
                // shared one-row bitmap is only read by concat, which puts a newly built bitmap in
                // the slot, so no column ends up holding it.
                ValidityBitmap::concat(d.validity, n, cell.present ? nullptr : one_missing, 1);
            }
            if constexpr (std::is_same_v<D, F64Data>) {
                d.values.push_back(cell.present ? cell.f : std::numeric_limits<double>::quiet_NaN());
            } else if constexpr (std::is_same_v<D, F32Data>) {
                d.values.push_back(cell.present ? static_cast<float>(cell.f)
                                                           : std::numeric_limits<float>::quiet_NaN());
            } else if constexpr (std::is_same_v<D, DatetimeData>) {
                d.values.push_back(cell.present ? cell.i : NAT);
            } else if constexpr (std::is_same_v<D, StrData>) {
                if (cell.present) d.strings.push_row(cell.text);
                else d.strings.push_empty_rows(1);
            } else if constexpr (std::is_same_v<D, BoolData>) {
                // Any nonzero cell is stored as 1, and a missing one as 0.
                d.values.push_back(cell.present && cell.i != 0 ? 1 : 0);
            } else if constexpr (std::is_same_v<D, I32Data>) {
                d.values.push_back(cell.present ? static_cast<std::int32_t>(cell.i) : 0);
            } else {
                d.values.push_back(cell.present ? cell.i : 0);
            }
        },
        data_);
}

bool Column::equals(const Column& other) const {
    // The same numbers in different kinds are unequal, so an I32 column holding 1 differs from an
    // I64 one.
    if (kind() != other.kind()) return false;
    return std::visit(
        [&](const auto& a) -> bool {
            using D = std::decay_t<decltype(a)>;
            const D& b = std::get<D>(other.data_);
            if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
                return same_floats(a.values, b.values);
            } else if constexpr (std::is_same_v<D, DatetimeData>) {
                // NAT compares as an integer, so two missing datetimes match without a special
                // case.
                return same_elements(a.values, b.values);
            } else if constexpr (std::is_same_v<D, StrData>) {
                const std::uint64_t rows = a.strings.rows();
                // The row counts must agree first, because the loop reads both sides up to a's
                // count. Comparing row by row leaves the offsets out of it.
                if (rows != b.strings.rows() || !same_validity(a.validity, b.validity)) return false;
                for (std::uint64_t i = 0; i < rows; ++i) {
                    if (a.strings.row(i) != b.strings.row(i)) return false;
                }
                return true;
            } else {
                // Fillers under missing rows are compared too, so two columns with equal validity
                // can still differ there. push_cell and push_missing both store 0, which keeps
                // their results comparable.
                return same_elements(a.values, b.values) && same_validity(a.validity, b.validity);
            }
        },
        data_);
}

}  // namespace sarnel
