// The method bodies the window classes share (Rolling, Expanding, Ewm and their frame forms): how a
// class runs a statistic over its snapshot, and the bodies by the arguments a statistic takes. Each
// body parses the call, borrows the receiver, then reads its arguments in parameter order, so every
// class reports the same error for the same mistake.
#pragma once

#include <cstdint>
#include <string_view>

#include "compute/window.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/series.h"
#include "python/windows/dispatch.h"
#include "python/windows/frame_walk.h"

namespace sarnel::window::methods {

// How a class runs a statistic `stat(spec, series)` over its snapshot.
template <class C>
struct Driver;

// A series window: the statistic over its series.
struct SeriesDriver {
    template <class Record, class Stat>
    static glue::PyResult<glue::Ref> run(const Record& w, Stat&& stat) {
        return series::wrap_result(stat(w.spec, w.series));
    }
};

// A frame window: the statistic over each column of its snapshot.
struct FrameDriver {
    template <class Record, class Stat>
    static glue::PyResult<glue::Ref> run(const Record& w, Stat&& stat) {
        return run_frame_method(w.snapshot, [&](const SeriesRecord& s) { return stat(w.spec, s); });
    }
};

template <>
struct Driver<py::Rolling> : SeriesDriver {};
template <>
struct Driver<py::Expanding> : SeriesDriver {};
template <>
struct Driver<py::Ewm> : SeriesDriver {};
template <>
struct Driver<py::RollingFrame> : FrameDriver {};
template <>
struct Driver<py::EwmFrame> : FrameDriver {};

// An expanding frame keeps its minimum count alone; its spec is made per call.
template <>
struct Driver<py::ExpandingFrame> {
    template <class Stat>
    static glue::PyResult<glue::Ref> run(const py::ExpandingFrameRecord& w, Stat&& stat) {
        const WindowSpec spec{kExpanding, w.min_periods, false};
        return run_frame_method(w.snapshot, [&](const SeriesRecord& s) { return stat(spec, s); });
    }
};

// The optional argument of the spread statistics: its name and its reading (absent: the default).
struct Ddof {
    static constexpr std::string_view name = "ddof";
    static glue::PyResult<std::uint64_t> read(PyObject* arg) {
        if (arg == nullptr) return 1;
        auto d = glue::argument(name, glue::extract_i64(arg));
        if (!d) return std::unexpected(std::move(d.error()));
        if (*d < 0) return glue::value_error("ddof must be >= 0");
        return static_cast<std::uint64_t>(*d);
    }
};
struct Bias {
    static constexpr std::string_view name = "bias";
    static glue::PyResult<bool> read(PyObject* arg) {
        if (arg == nullptr) return false;
        return glue::argument(name, glue::extract_bool(arg));
    }
};

// A statistic with no arguments.
template <class C, auto Apply>
glue::PyResult<glue::Ref> plain(PyObject* self) {
    return C::with_ref(self, [](const auto& w) {
        return Driver<C>::run(w, [](const auto& spec, const SeriesRecord& s) -> glue::PyResult<SeriesRecord> {
            return Apply(spec, s);
        });
    });
}

// A statistic with one optional argument read by Param (var, std and sem), named by Name.
inline constexpr std::string_view kVar = "var", kStd = "std", kSem = "sem";
template <class C, class Param, auto Apply, const std::string_view* Name>
glue::PyResult<glue::Ref> spread(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {Param::name};
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = *Name, .positional = params};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> glue::PyResult<glue::Ref> {
        auto value = Param::read(args[0]);
        if (!value) return std::unexpected(std::move(value.error()));
        return Driver<C>::run(w, [&](const auto& ws, const SeriesRecord& s) -> glue::PyResult<SeriesRecord> {
            return Apply(ws, s, *value);
        });
    });
}

// body(other) with the series argument `other` of corr and cov, borrowed meanwhile.
template <class F>
glue::PyResult<glue::Ref> with_other_series(PyObject* arg, F&& body) {
    glue::Holder held;
    auto other = py::Series::extract_argument(arg, held, "other");
    if (!other) return std::unexpected(std::move(other.error()));
    return body(**other);
}

// corr against the series `other`.
template <class C, auto Apply>
glue::PyResult<glue::Ref> corr(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"other"};
    static constexpr glue::ArgSpec spec{
        .class_name = C::name, .name = "corr", .positional = params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) {
        return with_other_series(args[0], [&](const SeriesRecord& other) {
            return Driver<C>::run(w, [&](const auto& ws, const SeriesRecord& s) -> glue::PyResult<SeriesRecord> {
                return Apply(ws, s, other);
            });
        });
    });
}

// cov against the series `other`, with one optional argument read by Param after it.
template <class C, class Param, auto Apply>
glue::PyResult<glue::Ref> cov(PyObject* self, const glue::FastArgs& call) {
    static constexpr std::string_view params[] = {"other", Param::name};
    static constexpr glue::ArgSpec spec{
        .class_name = C::name, .name = "cov", .positional = params, .required_positional = 1};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) {
        return with_other_series(args[0], [&](const SeriesRecord& other) -> glue::PyResult<glue::Ref> {
            auto value = Param::read(args[1]);
            if (!value) return std::unexpected(std::move(value.error()));
            return Driver<C>::run(w, [&](const auto& ws, const SeriesRecord& s) -> glue::PyResult<SeriesRecord> {
                return Apply(ws, s, other, *value);
            });
        });
    });
}

}  // namespace sarnel::window::methods
