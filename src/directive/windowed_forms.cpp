// Which commands are without recursion: a table of names, some with a test of their arguments.
#include "directive/windowed_forms.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <variant>

#include "directive/bind.h"

namespace sarnel::windowed {
namespace {

// Decides from bound commands and directive trees how a frame's rows are to be numbered. A
// command's name, sub-command and arguments are packed into a Form, looked up in a constant table
// and, where the row has one, passed to an acceptance test. The tree walks apply that answer to a
// command and its operands, descending through unary and binary nodes. A separate walk looks for
// commands whose values are row positions, and the last function combines both walks with the
// frame's origin. Nothing here changes state.
struct Form {
    std::string_view name;
    std::optional<std::string_view> sub;
    std::span<const ArgValue> args;
    // An absent sub-command matches no name, so a test for one particular sub-command fails on the
    // bare command.
    bool sub_is(std::string_view s) const { return sub && *sub == s; }
};

using AcceptFn = bool (*)(const Form&);

// Moving-average types without recursion: simple, weighted, triangular.
bool ma_type_windowed(const Form& f, std::size_t i) {
    if (f.args.size() <= i) return true;  // the default type, simple
    // An argument held as anything but an unsigned integer gives a null pointer and is refused.
    // With index 1, the arguments (20) pass by default, (20, 2) pass, and (20, 1) are refused.
    const auto* t = std::get_if<std::uint64_t>(&f.args[i].value);
    return t && (*t == 0 || *t == 2 || *t == 5);
}
bool type1(const Form& f) { return ma_type_windowed(f, 1); }
bool type2(const Form& f) { return ma_type_windowed(f, 2); }
// The types sit at indexes 1, 3 and 5. The last is tested only when a sub-command is named, so the
// bare command passes whatever its sixth argument holds.
bool macdext_types(const Form& f) {
    return ma_type_windowed(f, 1) && ma_type_windowed(f, 3) && (!f.sub || ma_type_windowed(f, 5));
}
// The type at index 4 matters to the "d" sub-command alone; any other form is judged by index 2.
bool stoch_types(const Form& f) { return ma_type_windowed(f, 2) && (!f.sub_is("d") || ma_type_windowed(f, 4)); }
// The fast %K averages nothing: its type is read by %D alone.
bool stochf_types(const Form& f) { return f.sub_is("k") || type2(f); }
// `style` with bullish or bearish compares one bar's prices; the candle patterns keep their own state.
bool bar_style(const Form& f) { return f.sub_is("bullish") || f.sub_is("bearish"); }

struct Row {
    std::string_view name;
    AcceptFn accepts;  // null accepts every form
};

// A command missing from this table is answered as not windowed, so a new one counts as recursive
// until it gets a row. The search is linear and exact, so the order of rows is free.
constexpr Row kWindowed[] = {
    {"ma", type1},        {"wma", nullptr},      {"trima", nullptr},    {"hma", nullptr},
    {"alma", nullptr},    {"swma", nullptr},     {"vwma", nullptr},     {"bbi", nullptr},
    {"sum", nullptr},     {"var", nullptr},      {"stddev", nullptr},   {"linearreg", nullptr},
    {"linearreg_slope", nullptr}, {"linearreg_intercept", nullptr}, {"linearreg_angle", nullptr},
    {"tsf", nullptr},     {"correl", nullptr},   {"beta", nullptr},     {"median", nullptr},
    {"quantile", nullptr}, {"rank", nullptr},    {"mode", nullptr},     {"skew", nullptr},
    {"kurt", nullptr},    {"sem", nullptr},      {"dev", nullptr},      {"cog", nullptr},
    {"rci", nullptr},     {"boll", nullptr},     {"bbw", nullptr},      {"accbands", nullptr},
    {"hhv", nullptr},     {"llv", nullptr},      {"donchian", nullptr}, {"midpoint", nullptr},
    {"midprice", nullptr}, {"minmax", nullptr},  {"willr", nullptr},    {"rsv", nullptr},
    {"cci", nullptr},     {"imi", nullptr},      {"mfi", nullptr},      {"ultosc", nullptr},
    {"aroon", nullptr},   {"aroonosc", nullptr}, {"psy", nullptr},      {"dpo", nullptr},
    {"cmf", nullptr},     {"chop", nullptr},     {"emv", nullptr},      {"bias", nullptr},
    {"dma", nullptr},     {"vortex", nullptr},   {"brar", nullptr},     {"vr", nullptr},
    {"wvad", nullptr},    {"coppock", nullptr},  {"relative_vigor", nullptr}, {"dkx", nullptr},
    {"cdp", nullptr},     {"mike", nullptr},     {"pivot_points", nullptr}, {"ichimoku", nullptr},
    {"hv", nullptr},      {"increase", nullptr}, {"change", nullptr},   {"kst", nullptr},
    {"iii", nullptr},     {"pivothigh", nullptr}, {"pivotlow", nullptr}, {"ttm_squeeze", nullptr},
    {"repeat", nullptr},  {"apo", type2},       {"ppo", type2},        {"macdext", macdext_types}, {"stoch", stoch_types},
    {"stochf", stochf_types}, {"mavp", type2},       {"style", bar_style},
};

// Row-wise formulas over the bar or a fixed number of earlier rows: no sums, nothing carried.
constexpr std::string_view kStateless[] = {"tr",   "bop",  "avgprice", "medprice", "typprice", "wclprice",
                                           "mom",  "roc",  "rocp",     "rocr",     "rocr100"};

// Without recursion, though a refresh continues them by their own paths rather than as a window:
// the stateless formulas, and the candle patterns, whose averages are summed afresh at every bar.
bool recursion_free_command(std::string_view name, std::optional<std::string_view> sub,
                            std::span<const ArgValue> args) {
    // Every "style" form passes here by name, including those bar_style refuses, so this answer is
    // wider than windowed_form's.
    return stateless_form(name) || name == "style" || windowed_form(name, sub, args);
}

}  // namespace

bool stateless_form(std::string_view name) {
    return std::find(std::begin(kStateless), std::end(kStateless), name) != std::end(kStateless);
}

bool windowed_form(std::string_view name, std::optional<std::string_view> sub, std::span<const ArgValue> args) {
    const Form f{name, sub, args};
    // A row must match by name and accept the form. Rows with a null test ignore the sub-command
    // and arguments altogether.
    return std::any_of(std::begin(kWindowed), std::end(kWindowed),
                       [&](const Row& r) { return r.name == name && (!r.accepts || r.accepts(f)); });
}

bool recursion_free(const Frame& frame, const BoundDirective& d) {
    struct Visit {
        const Frame& frame;
        bool operator()(const BoundDirective::Number&) const { return true; }
        bool operator()(const BoundDirective::Column& col) const {
            // Columns are looked up before commands, so a column that shares a recursive command's
            // name is read as plain data.
            if (col.name.empty() || frame.has_column(col.name)) return true;
            // A bare name is bound with no sub-command, arguments or operands, then judged as the
            // command it stands for, with its defaults.
            auto bound = bind::bind_command(col.name, std::nullopt, {}, {});
            if (!bound) return true;  // the evaluator reports it
            return (*this)(*bound);
        }
        bool operator()(const BoundCommand& c) const {
            std::optional<std::string_view> sub;
            if (c.sub_command) sub = *c.sub_command;
            // One recursive operand spoils the whole command: a windowed "sum" over an operand
            // that fails is itself refused. A command with no operands rests on its own form,
            // since all_of is true for an empty range.
            return recursion_free_command(c.name, sub, c.arguments) &&
                   std::all_of(c.operands.begin(), c.operands.end(),
                               [this](const BoundDirective& op) { return recursion_free(frame, op); });
        }
        bool operator()(const BoundDirective::Unary& u) const { return recursion_free(frame, *u.child); }
        bool operator()(const BoundDirective::Binary& b) const {
            return recursion_free(frame, *b.left) && recursion_free(frame, *b.right);
        }
    };
    return std::visit(Visit{frame}, d.node);
}

bool counts_positions(const BoundCommand& c) {
    return c.name == "maxindex" || c.name == "minindex" || c.name == "minmaxindex";
}

// A position anywhere below the root is enough, even as an operand of a command that does not
// itself count positions.
bool counts_positions(const BoundDirective& d) {
    // A bare name is no index extreme: those take a required period.
    struct Visit {
        bool operator()(const BoundDirective::Column&) const { return false; }
        bool operator()(const BoundDirective::Number&) const { return false; }
        bool operator()(const BoundCommand& c) const {
            return counts_positions(c) ||
                   std::any_of(c.operands.begin(), c.operands.end(),
                               [](const BoundDirective& op) { return counts_positions(op); });
        }
        bool operator()(const BoundDirective::Unary& u) const { return counts_positions(*u.child); }
        bool operator()(const BoundDirective::Binary& b) const {
            return counts_positions(*b.left) || counts_positions(*b.right);
        }
    };
    return std::visit(Visit{}, d.node);
}

bool numbers_from_first_row(const Frame& frame, const BoundDirective& d) {
    // With origin 0 the answer is false before either tree is walked. The position test cannot be
    // dropped: "maxindex" is in neither table, so recursion_free refuses it, and without the last
    // condition it would be numbered from the first row. At origin 500, a tree adding a recursive
    // command to "maxindex" gives false; the recursive command alone gives true.
    return frame.origin() != 0 && !recursion_free(frame, d) && !counts_positions(d);
}

}  // namespace sarnel::windowed
