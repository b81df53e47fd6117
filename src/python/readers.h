// Module functions that read files.
#pragma once

#include "python/glue/python.h"

namespace sarnel::readers {

const PyMethodDef& read_csv_def();

}  // namespace sarnel::readers
