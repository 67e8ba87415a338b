// Names made of what URIs and LV2 symbols allow.
#pragma once

#include <string>

namespace vxbundle {

// `text` in lower-case letters and digits, every other run of characters one `separator`,
// none at either end: Slug("Width ms", '_') is "width_ms", Slug("Warm bass!", '-') "warm-bass".
std::string Slug(const std::string& text, char separator);

}  // namespace vxbundle
