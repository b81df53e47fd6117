// The HTML table of a frame, in the layout notebook front ends know from pandas.
#pragma once

#include <string>

#include "core/frame.h"

namespace sarnel::format {

// Every column of `visible`, head and tail of 5 around a "..." row above 60 rows (with a dimensions
// paragraph), missing cells "<NA>"; every name, label and cell HTML-escaped.
std::string render_html(const Frame& visible);

}  // namespace sarnel::format
