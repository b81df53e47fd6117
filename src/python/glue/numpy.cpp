// The one translation unit that owns the NumPy API table pointer.
#define SARNEL_NUMPY_API_OWNER
#include "python/glue/numpy.h"

namespace sarnel::glue {

namespace {
bool loaded = false;
}  // namespace

PyResult<void> load_numpy() {
    if (loaded) return {};
    if (_import_array() < 0) return raised();
    loaded = true;
    return {};
}

bool numpy_loaded() noexcept { return loaded; }

}  // namespace sarnel::glue
