// The command a cached root stands for, and which roots a windowed recomputation may serve.
#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

#include "core/column/elementwise.h"
#include "directive/bind.h"
#include "directive/exec_resume/exact_window.h"
#include "directive/exec_resume/resume.h"

namespace sarnel::exec_resume {

std::optional<CommandRef> command_of(const BoundDirective& root) {
    if (const auto* c = std::get_if<BoundCommand>(&root.node)) return std::optional<CommandRef>(std::in_place, c);
    const auto* col = std::get_if<BoundDirective::Column>(&root.node);
    if (!col || col->name.empty()) return std::nullopt;
    auto bound = bind::bind_command(col->name, std::nullopt, {}, {});
    if (!bound) return std::nullopt;
    return std::optional<CommandRef>(std::in_place, std::move(*bound));
}

namespace {

bool is_placeholder(const BoundDirective& d) {
    const auto* col = std::get_if<BoundDirective::Column>(&d.node);
    return col && col->name.empty();
}

// Commands whose value at a row is a function of a fixed number of rows before it, whatever the
// row's position, and that any window reproduces bit for bit: row-wise formulas, fixed weights and
// rolling extremes. A recursive indicator is never here (a window would start it from another seed),
// nor a kernel with running sums: those restart at fixed row multiples, so a window starting
// elsewhere gives other last bits (they continue from the rows their state keeps instead).
// The exact windows, and these:
constexpr std::array<std::string_view, 4> kBoundedOthers{"willr", "swma", "minmax", "change"};

bool bounded_command(const BoundCommand& c) {
    return exact_window_command(c) ||
           std::find(kBoundedOthers.begin(), kBoundedOthers.end(), c.name) != kBoundedOthers.end();
}

}  // namespace

bool is_default_operand_root(const BoundDirective& root) {
    if (std::holds_alternative<BoundDirective::Column>(root.node)) return true;
    const auto* c = std::get_if<BoundCommand>(&root.node);
    return c && operands_are_placeholders(*c);
}

bool operands_are_placeholders(const BoundCommand& c) {
    return std::all_of(c.operands.begin(), c.operands.end(), is_placeholder);
}

std::optional<IndicatorState> seed_state_over(const Frame& frame, const BoundDirective& root, std::uint64_t rows) {
    if (rows >= frame.height()) return seed_state(frame, root);
    if (!command_of(root)) return std::nullopt;  // only a command has a seed
    // The first rows of every float64 column as a view of its storage, kept alive with it; any other
    // column copied. Seeds read columns only, never the index, so the view has a plain range index.
    std::vector<Column> cols;
    cols.reserve(frame.width());
    for (const Column& c : frame.columns()) {
        if (const auto* f = c.as<F64Data>()) {
            cols.emplace_back(F64Data{f->values.rows(0, rows)});
        } else {
            cols.push_back(c.slice(0, rows));
        }
    }
    auto head = Frame::create(frame.names(), std::move(cols));
    if (!head) {
        Frame first_rows = frame.slice_rows_plain(0, rows);
        first_rows.set_origin(frame.origin());
        return seed_state(first_rows, root);
    }
    head->set_origin(frame.origin());
    return seed_state(*head, root);
}

Result<exec::SeriesValues> column_rows(const Frame& frame, std::string_view name, std::uint64_t from) {
    auto col = frame.column_by_name(name);
    if (!col) return fail(std::move(col.error()));
    const std::uint64_t h = frame.height();
    if (from == 0) return exec::column_values(frame, name);
    const std::uint64_t begin = std::min<std::uint64_t>(from, h);
    // A float64 column's rows are a view of its storage, nothing copied.
    if (const auto* f = (*col)->as<F64Data>()) return exec::SeriesValues::view(Column(F64Data{f->values.rows(begin, h)}));
    if (auto numeric = exec::require_numeric((*col)->dtype()); !numeric) return fail(std::move(numeric.error()));
    double* out = nullptr;
    Buffer<double> rows = ops::fresh_f64(h - begin, out);
    (*col)->write_f64_rows(begin, h, out, 1);
    return exec::SeriesValues::converted(std::move(rows));
}

std::optional<std::span<const double>> GivenInputs::slot(std::size_t i, std::string_view default_name,
                                                         std::optional<exec::SeriesValues>& held) const {
    if (i < operands.size() && operands[i]) return *operands[i];
    auto col = frame.column_by_name(default_name);
    if (!col) return std::nullopt;
    if (const auto* f = (*col)->as<F64Data>()) {
        const auto all = f->values.span();
        if (from > all.size()) return std::nullopt;
        return all.subspan(static_cast<std::size_t>(from));
    }
    auto v = column_rows(frame, default_name, from);
    if (!v) return std::nullopt;
    held = std::move(*v);
    return held->span();
}

bool reads_converted(const Frame& frame, std::span<const std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&frame](std::string_view name) {
        auto col = frame.column_by_name(name);
        return col && (*col)->kind() != ColumnKind::F64;
    });
}

bool bounded_memory(const BoundDirective& root) {
    struct Visit {
        bool operator()(const BoundDirective::Column& col) const {
            if (col.name.empty()) return true;
            // A bare name is a data column unless it binds as a command.
            auto c = command_of(BoundDirective{BoundDirective::Column{col.name}});
            return !c || bounded_command(c->get());
        }
        bool operator()(const BoundDirective::Number&) const { return true; }
        bool operator()(const BoundCommand& c) const {
            if (!bounded_command(c)) return false;
            return std::all_of(c.operands.begin(), c.operands.end(),
                               [](const BoundDirective& d) { return bounded_memory(d); });
        }
        bool operator()(const BoundDirective::Unary& u) const { return bounded_memory(*u.child); }
        bool operator()(const BoundDirective::Binary& b) const {
            return bounded_memory(*b.left) && bounded_memory(*b.right);
        }
    };
    return std::visit(Visit{}, root.node);
}

}  // namespace sarnel::exec_resume
