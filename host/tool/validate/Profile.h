// What a module promises beyond the common contract, as its author declares it: in a profile
// file beside the module (<module>.validate.txt, from the module folder's validate.txt) or by
// options of `vxhost validate`. The checks hold back exactly where a module says its
// definition asks them to, and nowhere else.
#pragma once

#include <string>
#include <vector>

#include "vxhost/Host.h"

namespace vxvalidate {

struct ModuleProfile {
    // steady-pin NAME: an input read at points counted from the start or end of each run (the
    // ladder reads its coefficients at check points counted back from the run's end): held
    // steady where output must not depend on how blocks are cut.
    std::vector<std::string> steady_pins;
    // rebuild-pin NAME: an input whose change rebuilds a buffer by design (the envelope
    // follower's window): held steady where allocations are counted.
    std::vector<std::string> rebuild_pins;
    // silent-pin NAME: a setting that by design does not change the sound (a display choice,
    // say): not asked to change the output.
    std::vector<std::string> silent_pins;
    // shared-generator: instances draw from one generator shared by the process when they
    // open, so two instances opened one after the other hold different tables.
    bool shared_generator = false;

    bool Names(const std::vector<std::string>& list, const std::string& pin) const;
};

// The profile file beside a module file: "dir/ladder.so" -> "dir/ladder.validate.txt".
std::string ProfilePathFor(const std::string& module_path);

// Reads a profile file into `profile` (adding to what it holds). Every pin it names must be
// an input of the module. Throws vxhost::Error naming the file and line.
void ReadProfile(const std::string& path, const std::vector<vxhost::PinDescription>& pins,
                 ModuleProfile& profile);

// Adds one declaration ("steady-pin Pitch"), as from a profile line or an option; `where` is
// prefixed to an error. Throws vxhost::Error.
void Declare(const std::string& keyword, const std::string& pin,
             const std::vector<vxhost::PinDescription>& pins, ModuleProfile& profile,
             const std::string& where);

}  // namespace vxvalidate
