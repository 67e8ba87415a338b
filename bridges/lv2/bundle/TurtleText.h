// Literals as Turtle reads them back exactly.
#pragma once

#include <string>

namespace vxbundle {

// A long string literal ("""..."""), so about texts keep their line breaks.
std::string TurtleString(const std::string& text);

// A number as a Turtle decimal (never an integer or exponent form, which read as other types).
std::string Decimal(double value);

}  // namespace vxbundle
