// TimeFrame: its 17 class constants, the only TimeFrame instances there are, shown by their labels.
#include <array>
#include <string>
#include <utility>

#include "python/classes.h"
#include "python/glue/trampoline.h"
#include "time/time_frame.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// The position of a name is the period number stored in the object: m5 is at index 3, so
// TimeFrame.m5 holds period 3. The order must agree with time_frame::from_index, which label_of
// calls with that number.
constexpr std::array<const char*, 17> PERIOD_NAMES = {"s1", "m1", "m3", "m5", "m15", "m30", "H1", "H2", "H4",
                                                      "H6", "H8", "H12", "D1", "D3", "W1", "M1", "Y1"};

// The period is a template argument because a class attribute holds a plain function pointer,
// which cannot carry a value of its own.
template <std::uint8_t Period>
PyResult<Ref> make_period() {
    return TimeFrame::create_object(TimeFrameValue{Period});
}

// Expands to one entry for each index, beginning with "s1" paired with make_period<0>.
template <std::size_t... P>
constexpr std::array<glue::ClassAttribute, sizeof...(P)> period_constants(std::index_sequence<P...>) {
    return {glue::ClassAttribute{PERIOD_NAMES[P], &make_period<static_cast<std::uint8_t>(P)>}...};
}

// The size comes from PERIOD_NAMES, so the names and the constants cannot differ in number.
constexpr auto constants = period_constants(std::make_index_sequence<PERIOD_NAMES.size()>{});

glue::MethodBlock constants_block{.class_attributes = constants};
const glue::Register constants_registered{TimeFrame::registry, constants_block};

// Gives the text for both str and repr. The holder is declared before the extracted reference so
// that it outlives it.
PyResult<std::string> label_of(PyObject* self) {
    glue::Holder holder;
    auto v = TimeFrame::extract_ref(self, holder);
    if (!v) return std::unexpected(std::move(v.error()));
    const auto tf = time_frame::from_index((*v)->period);
    // The constants hold periods 0 to 16 only, so a number that from_index rejects means broken
    // program state, not a user error; hence no Python exception.
    if (!tf) glue::fatal("a TimeFrame holds a period past the last");
    return std::string(time_frame::label(*tf));
}

PyResult<Ref> time_frame_str(PyObject* self) {
    auto label = label_of(self);
    if (!label) return std::unexpected(std::move(label.error()));
    return Ref::steal(PyUnicode_FromStringAndSize(label->data(), static_cast<Py_ssize_t>(label->size())));
}

// Puts the class name before the same label that str shows.
PyResult<Ref> time_frame_repr(PyObject* self) {
    auto label = label_of(self);
    if (!label) return std::unexpected(std::move(label.error()));
    const std::string text = "TimeFrame." + *label;
    return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

const PyType_Slot slots[] = {
    glue::slot<Py_tp_str, time_frame_str>(),
    glue::slot<Py_tp_repr, time_frame_repr>(),
};
glue::MethodBlock slots_block{.slots = slots};
const glue::Register slots_registered{TimeFrame::registry, slots_block};

}  // namespace

}  // namespace sarnel::py
