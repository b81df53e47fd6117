// Lookup keys as index labels.
#include <string>

#include "python/glue/convert.h"
#include "python/interchange/convert.h"
#include "python/interchange/scalar.h"

namespace sarnel::scalar {

// The index decides how a key is read: a text index accepts a Python str and nothing else, other
// indexes turn the key into an int64.
glue::PyResult<Label> coerce_label(PyObject* obj, const Index& index) {
    if (index.is_str()) {
        if (!PyUnicode_Check(obj)) return glue::key_error("label must be a string for a string index");
        auto text = glue::extract_str(obj);
        if (!text) return std::unexpected(std::move(text.error()));
        return Label::Str(std::string(*text));
    }
    // Null for an index without datetime labels, whose key is then read with the naive zone.
    const auto* dt = index.as<DatetimeLabels>();
    auto instant = convert::object_to_instant(obj, dt ? dt->tz : TzSpec::naive());
    if (!instant) return std::unexpected(std::move(instant.error()));
    return Label::Int(*instant);
}

}  // namespace sarnel::scalar
