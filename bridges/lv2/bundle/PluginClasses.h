// Plug-in classes as an author names them ("FilterPlugin", or a full URI in angle brackets)
// and as Turtle writes them.
#pragma once

#include <optional>
#include <string>

namespace vxbundle {

// "FilterPlugin" -> "lv2:FilterPlugin", "<http://...>" -> itself; nothing for a word that is
// no class of the LV2 core vocabulary (a typo would silently file the plug-in nowhere).
std::optional<std::string> PluginClassTerm(const std::string& word);

}  // namespace vxbundle
