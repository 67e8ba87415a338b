// The plug-in data file of a bundle (<stem>.ttl): every form with its ports.
#pragma once

#include <string>

#include "Authorship.h"
#include "BundleDescription.h"

namespace vxbundle {

std::string PluginTurtle(const BundleDescription& bundle, const Authorship& authorship);

}  // namespace vxbundle
