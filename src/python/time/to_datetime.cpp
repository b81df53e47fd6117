// The body of the module function to_datetime: epoch numbers or datetime text as a datetime Series.
#include "python/time/to_datetime.h"

#include <string>
#include <vector>

#include "core/column/cast_datetime.h"
#include "core/column/datetime_format.h"

namespace sarnel::lib {

using glue::PyResult;

namespace {

PyResult<Column> epochs_to_column(const Column& column, std::string_view unit) {
    // Starts with each row missing; the loops overwrite every row they convert.
    std::vector<std::int64_t> out(column.len(), NAT);
    if (const auto* f = column.as<F64Data>()) {
        const auto v = f->values.span();
        for (std::size_t i = 0; i < v.size(); ++i) {
            // A float column has no separate missing flag to pass on. The first row that cannot be
            // converted ends the whole call with its error.
            auto r = cast::next_epoch_from_f64_rounded(v[i], unit);
            if (!r) return std::unexpected(glue::to_exception(std::move(r.error())));
            out[i] = *r;
        }
    } else if (const auto* d = column.as<I64Data>()) {
        const auto v = d->values.span();
        for (std::size_t i = 0; i < v.size(); ++i) {
            // A column without a validity bitmap has no missing rows, so its absence counts as
            // valid. The flag must go along because the stored integer alone cannot show that a
            // row is missing.
            auto r = cast::next_epoch_from_i64(v[i], !d->validity || d->validity->get(i), unit);
            if (!r) return std::unexpected(glue::to_exception(std::move(r.error())));
            out[i] = *r;
        }
    } else {
        return glue::type_error("cannot read a " + std::string(dtype_name(column.dtype())) +
                                " column as an epoch timestamp (need int64 / float64)");
    }
    return Column::from_datetime_ns(std::move(out));
}

}  // namespace

// The column's kind decides which argument counts: unit is used only for epoch numbers and format
// only for text. A datetime column is cloned and ignores both.
PyResult<Column> to_datetime_column(const Column& column, std::string_view unit,
                                    std::optional<std::string_view> format) {
    switch (column.kind()) {
        case ColumnKind::Datetime: return column.clone();
        case ColumnKind::Str: {
            auto parsed = format ? cast::to_datetime_with_format(column, *format) : cast::to_datetime(column, TzSpec::utc());
            if (!parsed) return std::unexpected(glue::to_exception(std::move(parsed.error())));
            return std::move(*parsed);
        }
        // Kinds that are not numeric epochs also arrive here; epochs_to_column refuses them with a
        // TypeError.
        default: return epochs_to_column(column, unit);
    }
}

}  // namespace sarnel::lib
