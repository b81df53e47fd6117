// Positional operations that build new columns: gather rows by position, copy a row range, and write
// values at positions into a copy. None changes its input or shares its buffers.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/column.h"
#include "core/column/elementwise.h"
#include "core/column/take.h"

namespace sarnel {
namespace {

template <class T>
Buffer<T> gather_values(std::span<const T> src, std::span<const std::uint64_t> positions, const char* what) {
    T* out = nullptr;
    Buffer<T> result = ops::fresh_values(positions.size(), out);
    // Each position checked as it is read: one pass over the positions rather than two.
    const std::uint64_t len = src.size();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t p = positions[i];
        if (p >= len) internal_error(std::string(what) + ": position past the end");
        out[i] = src[p];
    }
    return result;
}

template <class T>
std::vector<T> copy_range(std::span<const T> src, std::uint64_t start, std::uint64_t end) {
    return std::vector<T>(src.begin() + start, src.begin() + end);
}

StrBuf gather_strings(const StrBuf& src, std::span<const std::uint64_t> positions) {
    StrBuf out = StrBuf::empty();
    out.offsets.make_mut().reserve(positions.size() + 1);
    for (std::uint64_t p : positions) out.push_row(src.row(p));
    return out;
}

void check_positions(std::span<const std::uint64_t> positions, std::uint64_t len, const char* what) {
    for (std::uint64_t p : positions) {
        if (p >= len) internal_error(std::string(what) + ": position past the end");
    }
}

std::string dtype_message(std::string_view head, DType d, std::string_view tail) {
    std::string msg(head);
    write_dtype_name(msg, d);
    msg += tail;
    return msg;
}

bool is_numeric_kind(ColumnKind k) {
    return k == ColumnKind::F64 || k == ColumnKind::F32 || k == ColumnKind::Bool || k == ColumnKind::I64 ||
           k == ColumnKind::I32;
}

}  // namespace

Column Column::take(std::span<const std::uint64_t> positions) const {
    return visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            check_positions(positions, len(), "Column::take");
            return Column(StrData{ValidityBitmap::gather(d.validity, positions), gather_strings(d.strings, positions)});
        } else {
            D out;
            out.values = gather_values(d.values.span(), positions, "Column::take");
            if constexpr (requires { d.validity; }) out.validity = ValidityBitmap::gather(d.validity, positions);
            return Column(std::move(out));
        }
    });
}

Column Column::slice(std::uint64_t start, std::uint64_t end) const {
    if (start > end || end > len()) internal_error("Column::slice: range outside the column");
    return visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            StrBuf out = StrBuf::empty();
            auto& offs = out.offsets.make_mut();
            auto& bytes = out.bytes.make_mut();
            offs.reserve(end - start + 1);
            for (std::uint64_t i = start; i < end; ++i) {
                const std::string_view r = d.strings.row(i);
                bytes.insert(bytes.end(), r.begin(), r.end());
                offs.push_back(bytes.size());
            }
            return Column(StrData{ValidityBitmap::slice(d.validity, start, end), std::move(out)});
        } else {
            D out;
            out.values = Buffer(copy_range(d.values.span(), start, end));
            if constexpr (requires { d.validity; }) out.validity = ValidityBitmap::slice(d.validity, start, end);
            return Column(std::move(out));
        }
    });
}

Result<std::vector<std::uint8_t>> Column::to_bool_values() const {
    const auto* d = as<BoolData>();
    if (!d) return fail(CoreError::type(dtype_message("expected a bool column, got ", dtype(), "")));
    const auto v = d->values.span();
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

Result<std::vector<std::int64_t>> Column::to_datetime_values() const {
    const auto* d = as<DatetimeData>();
    if (!d) return fail(CoreError::type(dtype_message("cannot select a ", dtype(), " column as datetime")));
    const auto v = d->values.span();
    return std::vector<std::int64_t>(v.begin(), v.end());
}

Result<Column> Column::put(std::span<const std::uint64_t> positions, const Column& values) const {
    const std::uint64_t n = positions.size();
    const std::uint64_t v = values.len();
    // One value is broadcast to every position; otherwise position i takes values row i.
    auto source_row = [v](std::uint64_t i) -> std::uint64_t {
        const std::uint64_t r = v == 1 ? 0 : i;
        if (r >= v) internal_error("Column::put: too few values rows");
        return r;
    };
    auto scatter = [&]<class T>(std::span<const T> target, const std::vector<T>& converted) {
        std::vector<T> out(target.begin(), target.end());
        for (std::uint64_t i = 0; i < n; ++i) out[positions[i]] = converted[source_row(i)];
        return out;
    };
    // Presence for the bitmap-carrying kinds: the target's rows, then each written row takes the
    // presence of the value written there.
    auto put_validity = [&](const SharedBitmap& target) {
        const std::uint64_t rows = len();
        std::vector<std::uint8_t> flags(rows, 1);
        if (target) {
            for (std::uint64_t r = 0; r < rows; ++r) flags[r] = target->get(r) ? 1 : 0;
        }
        for (std::uint64_t i = 0; i < n; ++i) flags[positions[i]] = values.is_valid(source_row(i)) ? 1 : 0;
        return ValidityBitmap::into_shared(ValidityBitmap::from_flags(rows, std::move(flags)));
    };
    const ColumnKind tk = kind();
    const bool numeric_target = tk == ColumnKind::F64 || tk == ColumnKind::F32 || tk == ColumnKind::I64 ||
                                tk == ColumnKind::I32;
    if (numeric_target && !is_numeric_kind(values.kind())) {
        std::string msg = "cannot assign ";
        write_dtype_name(msg, values.dtype());
        msg += " values into a ";
        write_dtype_name(msg, dtype());
        msg += " column";
        return fail(CoreError::type(std::move(msg)));
    }

    switch (tk) {
        case ColumnKind::F64: {
            const std::vector<double> conv = values.to_f64_values();
            check_positions(positions, len(), "Column::put");
            return from_f64(scatter(as<F64Data>()->values.span(), conv));
        }
        case ColumnKind::F32: {
            const std::vector<float> conv = values.to_f32_values();
            check_positions(positions, len(), "Column::put");
            return from_f32(scatter(as<F32Data>()->values.span(), conv));
        }
        case ColumnKind::I64: {
            auto conv = values.to_i64_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<I64Data>();
            return from_i64_with_validity(scatter(d->values.span(), *conv), put_validity(d->validity));
        }
        case ColumnKind::I32: {
            auto conv = values.to_i32_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<I32Data>();
            return from_i32_with_validity(scatter(d->values.span(), *conv), put_validity(d->validity));
        }
        case ColumnKind::Bool: {
            auto conv = values.to_bool_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<BoolData>();
            return from_bool_with_validity(scatter(d->values.span(), *conv), put_validity(d->validity));
        }
        case ColumnKind::Datetime: {
            auto conv = values.to_datetime_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            return from_datetime_ns(scatter(as<DatetimeData>()->values.span(), *conv));
        }
        case ColumnKind::Str: {
            const auto* vs = values.as<StrData>();
            if (!vs) return fail(CoreError::type(dtype_message("cannot select a ", values.dtype(), " column as str")));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<StrData>();
            std::vector<std::string> out = d->strings.to_strings();
            for (std::uint64_t i = 0; i < n; ++i) out[positions[i]] = std::string(vs->strings.row(source_row(i)));
            return from_strings(std::move(out), put_validity(d->validity));
        }
    }
    internal_error("Column::put: unknown kind");
}

ValidityBitmap ValidityBitmap::from_gathered(std::uint64_t count, std::span<const std::optional<std::uint64_t>> gathered,
                                             const Column& source) {
    ValidityBitmap b = all_clear(count);
    const std::uint64_t n = std::min<std::uint64_t>(count, gathered.size());
    for (std::uint64_t a = 0; a < n; ++a) {
        if (gathered[a] && source.is_valid(*gathered[a])) b.set(a);
    }
    return b;
}

}  // namespace sarnel

namespace sarnel::ops {

namespace {

// The first row at or after `from` whose bit is `set`, or rows.
std::uint64_t next_bit(std::span<const std::uint64_t> words, std::uint64_t from, std::uint64_t rows, bool set) {
    if (from >= rows) return rows;
    std::uint64_t w = from >> 6;
    std::uint64_t x = (set ? words[w] : ~words[w]) & (~std::uint64_t{0} << (from & 63));
    while (x == 0) {
        if (++w >= words.size()) return rows;
        x = set ? words[w] : ~words[w];
    }
    return std::min(rows, (w << 6) + static_cast<std::uint64_t>(std::countr_zero(x)));
}

// count values of T from in to out. A short run moves in 16-byte pieces, which may pass its end by
// up to 15 bytes: allowed when both buffers hold that many more bytes (the values written past the
// run are those the next run writes over).
template <class T>
[[gnu::always_inline]] inline void copy_run(T* out, const T* in, std::uint64_t count, std::uint64_t out_room, std::uint64_t in_room) {
    const std::uint64_t bytes = count * sizeof(T);
    if (bytes <= 256 && (out_room - count) * sizeof(T) >= 16 && (in_room - count) * sizeof(T) >= 16) {
        auto* d = reinterpret_cast<unsigned char*>(out);
        const auto* s = reinterpret_cast<const unsigned char*>(in);
        for (std::uint64_t k = 0; k < bytes; k += 16) std::memcpy(d + k, s + k, 16);
        return;
    }
    std::memcpy(out, in, static_cast<std::size_t>(bytes));
}

}  // namespace

std::vector<RowRun> set_bit_runs(std::span<const std::uint64_t> words, std::uint64_t rows) {
    if (words.size() < (rows + 63) / 64) internal_error("ops::set_bit_runs: fewer words than rows");
    std::vector<RowRun> runs;
    std::uint64_t i = 0;
    while (true) {
        const std::uint64_t start = next_bit(words, i, rows, true);
        if (start >= rows) break;
        const std::uint64_t end = next_bit(words, start, rows, false);
        runs.push_back(RowRun{start, end - start});
        i = end;
    }
    return runs;
}

std::uint64_t covered_rows(std::span<const RowRun> runs) noexcept {
    std::uint64_t total = 0;
    for (const RowRun& r : runs) total += r.count;
    return total;
}

Buffer<std::uint64_t> run_positions(std::span<const RowRun> runs) {
    const std::uint64_t total = covered_rows(runs);
    std::uint64_t* out = nullptr;
    Buffer<std::uint64_t> positions = fresh_values(total, out);
    for (const RowRun& r : runs)
        for (std::uint64_t k = 0; k < r.count; ++k) *out++ = r.start + k;
    return positions;
}

Column take_runs(const Column& column, std::span<const RowRun> runs, std::uint64_t total) {
    const std::uint64_t len = column.len();
    std::uint64_t covered = 0;
    for (const RowRun& r : runs) {
        if (r.start > len || r.count > len - r.start) internal_error("ops::take_runs: run past the end");
        covered += r.count;
    }
    if (covered != total) internal_error("ops::take_runs: runs do not cover the total");
    if (column.kind() == ColumnKind::Str) return column.take(run_positions(runs).span());
    // The validity bits of the runs, a run at a time (every row starts missing, as a gather does).
    auto taken_validity = [&](const SharedBitmap& bitmap) -> SharedBitmap {
        if (!bitmap) return nullptr;
        ValidityBitmap b = ValidityBitmap::all_clear(total);
        std::uint64_t at = 0;
        for (const RowRun& r : runs) {
            b.or_range(bitmap.get(), r.start, at, r.count);
            at += r.count;
        }
        return ValidityBitmap::into_shared(std::move(b));
    };
    return column.visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            internal_error("ops::take_runs: str columns are gathered");
        } else {
            using T = typename std::decay_t<decltype(d.values.span())>::value_type;
            const T* in = d.values.data();
            T* out = nullptr;
            D result;
            result.values = fresh_values(total, out);
            std::uint64_t at = 0;
            for (const RowRun& r : runs) {
                if (r.count == 0) continue;
                copy_run(out + at, in + r.start, r.count, total - at, len - r.start);
                at += r.count;
            }
            if constexpr (requires { d.validity; }) result.validity = taken_validity(d.validity);
            return Column(std::move(result));
        }
    });
}

}  // namespace sarnel::ops
