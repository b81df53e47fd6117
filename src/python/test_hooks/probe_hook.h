// What the private test hooks share. Each is a TimeFrame method (its constants are instances that
// exist without a constructor, so no user-facing class carries the hooks) whose body takes its
// arguments by name, as borrowed objects, after the call has been matched to its parameters.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "python/glue/args.h"
#include "python/glue/trampoline.h"

namespace sarnel::py::probe {

// Hook `name` taking `params`, the first `required` of them mandatory (all when not said).
constexpr glue::ArgSpec spec(std::string_view name, std::span<const std::string_view> params, std::size_t required) {
    return {.class_name = "TimeFrame", .name = name, .positional = params, .required_positional = required};
}
constexpr glue::ArgSpec spec(std::string_view name, std::span<const std::string_view> params) {
    return spec(name, params, params.size());
}

// Matches the call to `Spec`, then runs `body(self, argument...)`, one argument per parameter in
// order, null where an optional one is absent.
template <const glue::ArgSpec& Spec, auto body>
glue::PyResult<glue::Ref> hook(PyObject* self, const glue::FastArgs& call) {
    constexpr std::size_t n = Spec.positional.size() + Spec.keyword_only.size();
    PyObject* args[n];
    if (auto r = Spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return [&]<std::size_t... i>(std::index_sequence<i...>) -> glue::PyResult<glue::Ref> {
        return body(self, args[i]...);
    }(std::make_index_sequence<n>{});
}

// The method table entry of a hook, named as its spec.
template <const glue::ArgSpec& Spec, auto body>
PyMethodDef method(const char* doc) noexcept {
    return glue::method<hook<Spec, body>>(Spec.name.data(), doc);
}

}  // namespace sarnel::py::probe
