// A private hook for the directive reference generator (scripts/gen_directive_reference.py): the
// command table, the sub-command aliases and the candle patterns as JSON text, so the reference is
// built from the very rows that binding reads.
#include <charconv>
#include <string>
#include <type_traits>

#include "compute/indicators/candles/registry.h"
#include "directive/commands.h"
#include "python/classes.h"
#include "python/glue/trampoline.h"
#include "python/test_hooks/probe_hook.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// Names in the table are plain identifiers and the default texts hold no quote or backslash.
void put_text(std::string& out, std::string_view text) {
    // The text is copied without escaping, so new table rows must keep to plain names for the JSON
    // to stay valid.
    out += '"';
    out += text;
    out += '"';
}

template <class T>
void put_number(std::string& out, T value) {
    // 32 bytes hold any value written here: a 64-bit integer needs at most 20 characters and the
    // shortest round-trip form of a double at most 24. That is why the error code of to_chars is
    // not looked at.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
    // to_chars writes 2.0 as "2", which becomes "2.0" here, while 0.5 and 1e+30 already contain a
    // point or an exponent and are left alone.
    if constexpr (std::is_floating_point_v<T>) {
        // Keep floats recognisable as floats after the JSON round trip.
        if (std::string_view(buf, end).find_first_of(".e") == std::string_view::npos) out += ".0";
    }
}

// `put` writes one item and this function supplies the brackets and commas, so lists nest by
// passing a `put` that itself calls put_list. An empty list gives "[]".
template <class List, class Put>
void put_list(std::string& out, const List& items, Put put) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        put(out, item);
    }
    out += ']';
}

// `kind` decides which field is read. The number type survives: a Usize default of 2 is written as
// 2 and an F64 default of 2 as 2.0.
void put_default(std::string& out, const bind::ParamDefault& d) {
    switch (d.kind) {
        case bind::ParamDefault::None: out += "null"; return;
        case bind::ParamDefault::Usize: put_number(out, d.u); return;
        case bind::ParamDefault::F64: put_number(out, d.f); return;
        case bind::ParamDefault::I64: put_number(out, d.i); return;
        case bind::ParamDefault::Str: put_text(out, d.s); return;
    }
}

// A rule as [kind, bounds...].
void put_rule(std::string& out, const bind::ArgRule& r) {
    out += '[';
    // Writes its own leading comma, so a case adds as many bounds as it needs after the kind.
    // UsizeIn with 1 and 9 gives ["in",1,9], and Finite gives just ["finite"].
    const auto bound = [&out](auto value) {
        out += ',';
        put_number(out, value);
    };
    switch (r.kind) {
        case bind::ArgRule::UsizeAtLeast: put_text(out, "at_least"), bound(r.ulo); break;
        case bind::ArgRule::UsizeIn: put_text(out, "in"), bound(r.ulo), bound(r.uhi); break;
        case bind::ArgRule::I64OneOf:
            put_text(out, "one_of");
            out += ',';
            // The choices form a nested list and not separate bounds, as in ["one_of",[1,2]], so
            // the kind is followed by one element however many choices there are.
            put_list(out, r.one_of, [](std::string& o, std::int64_t v) { put_number(o, v); });
            break;
        case bind::ArgRule::I64AtLeast: put_text(out, "signed_at_least"), bound(r.imin); break;
        case bind::ArgRule::Finite: put_text(out, "finite"); break;
        case bind::ArgRule::FiniteAtLeast: put_text(out, "finite_at_least"), bound(r.flo); break;
        case bind::ArgRule::FiniteAbove: put_text(out, "finite_above"), bound(r.flo); break;
        case bind::ArgRule::NumberIn: put_text(out, "number_in"), bound(r.flo), bound(r.fhi); break;
        case bind::ArgRule::AnyText: put_text(out, "text"); break;
    }
    out += ']';
}

// Each parameter becomes a pair, for example [14,["at_least",1]]. Parameters carry no name, so
// their order in the list is what identifies them.
void put_params(std::string& out, std::span<const bind::ParamSpec> params) {
    put_list(out, params, [](std::string& o, const bind::ParamSpec& p) {
        o += '[';
        put_default(o, p.default_value);
        o += ',';
        put_rule(o, p.rule);
        o += ']';
    });
}

void put_names(std::string& out, std::span<const std::string_view> names) { put_list(out, names, put_text); }

// {"rows": [[name, without_sub, [subs], [[default, rule]...], [series], input_slots]...],
//  "aliases": [[[commands], written, result or null]...],
//  "patterns": [[name, [[default, rule]...], lookback]...]}
std::string directive_table_json() {
    std::string out = "{\"rows\":";
    put_list(out, bind::spec_rows(), [](std::string& o, const bind::SpecRow& r) {
        o += '[';
        put_text(o, r.name);
        // The literals carry the commas on both sides of the flag, so no separate comma is added
        // before the sub-command list.
        o += r.without_sub ? ",true," : ",false,";
        put_names(o, r.subs.span());
        o += ',';
        put_params(o, r.params.span());
        o += ',';
        put_names(o, r.series.span());
        o += ',';
        // The slot count is not read from the row; it is worked out by the CommandSpec built from
        // it.
        put_number(o, bind::CommandSpec::of_row(r).input_slots());
        o += ']';
    });
    out += ",\"aliases\":";
    put_list(out, bind::alias_rows(), [](std::string& o, const bind::AliasRow& a) {
        o += '[';
        put_names(o, a.commands.span());
        o += ',';
        put_text(o, a.written);
        o += ',';
        // A primary alias is written with null, and its `result` field is not read.
        if (a.primary) o += "null";
        else put_text(o, a.result);
        o += ']';
    });
    out += ",\"patterns\":";
    put_list(out, candles::all_patterns(), [](std::string& o, const candles::NamedPattern& p) {
        // A pattern brings its name and lookback, but its parameters come from the "style"
        // command's entry for that name. A pattern without an entry stops the dump with an
        // internal error, so the two tables cannot drift apart unnoticed.
        const auto spec = bind::command_spec("style", p.name);
        if (!spec) internal_error("internal error: candle pattern " + std::string(p.name) + " has no table entry");
        o += '[';
        put_text(o, p.name);
        o += ',';
        put_params(o, spec->parameters());
        o += ',';
        put_number(o, p.pattern.lookback);
        o += ']';
    });
    out += '}';
    return out;
}

// The JSON is built anew on each call. A failure to make the Python string is passed on as the
// exception CPython has already set.
PyResult<Ref> directive_table(PyObject*) {
    const std::string json = directive_table_json();
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(json.data(), static_cast<Py_ssize_t>(json.size())));
    if (!text) return glue::raised();
    return text;
}

const PyMethodDef methods[] = {
    glue::method_noargs<directive_table>(
        "_probe_directive_table",
        "_probe_directive_table($self)\n--\n\nTest hook: the directive command table as JSON text."),
};
glue::MethodBlock block{.methods = methods};
// Registers at load time, as a static object, so the hook is reached through TimeFrame. It must
// follow `block`, which it refers to.
const glue::Register registered{TimeFrame::registry, block};

}  // namespace
}  // namespace sarnel::py
