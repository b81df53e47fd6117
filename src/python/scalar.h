// The NA singleton.
#pragma once

#include "python/glue/ref.h"

namespace sarnel::scalar {

// A new reference to the process-wide NA singleton, created on first use.
glue::Ref na();

}  // namespace sarnel::scalar
