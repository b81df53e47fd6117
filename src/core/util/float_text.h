// Float values as message text: the shortest decimal that reads back to the same value, never in
// exponent notation (1e20 is a 1 followed by twenty zeros), and "NaN", "inf", "-inf".
#pragma once

#include <string>

namespace sarnel::util {

std::string float_text(double v);
std::string float_text(float v);

// Appends to an existing text, so messages are built without temporaries.
void append_float_text(std::string& out, double v);
void append_float_text(std::string& out, float v);

}  // namespace sarnel::util
