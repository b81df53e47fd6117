// The one translation unit that owns the NumPy API table pointer.
#define SARNEL_NUMPY_API_OWNER
#include "python/glue/numpy.h"

namespace sarnel::glue {

PyResult<void> load_numpy() {
    static bool loaded = false;
    if (loaded) return {};
    if (_import_array() < 0) return raised();
    loaded = true;
    return {};
}

}  // namespace sarnel::glue
