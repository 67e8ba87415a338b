/*
 * Turns text declarations into a ModuleProfile, checking each against the module's real pins.
 * ReadProfile splits a file into lines and hands each one to Declare, which is also the entry for
 * a single declaration from elsewhere. The pin list must therefore be known before a profile is
 * read. Errors are thrown at the first bad declaration, and what earlier lines added stays in the
 * profile.
 */
#include "Profile.h"

#include <algorithm>
#include <fstream>

#include "Text.h"
#include "vxhost/Files.h"

namespace vxvalidate {

// The match is exact, including upper and lower case.
bool ModuleProfile::Names(const std::vector<std::string>& list, const std::string& pin) const {
    return std::find(list.begin(), list.end(), pin) != list.end();
}

std::string ProfilePathFor(const std::string& module_path) {
    return vxhost::FileBesideModule(module_path, ".validate.txt");
}

void Declare(const std::string& keyword, const std::string& pin,
             const std::vector<vxhost::PinDescription>& pins, ModuleProfile& profile,
             const std::string& where) {
    if (keyword == "shared-generator") {
        if (!pin.empty()) throw vxhost::Error(where + "shared-generator takes no pin");
        profile.shared_generator = true;
        return;
    }
    // The keyword only selects the list, so all three pin keywords share the same input test and
    // the same guard against duplicates.
    std::vector<std::string>* list = keyword == "steady-pin"    ? &profile.steady_pins
                                     : keyword == "rebuild-pin" ? &profile.rebuild_pins
                                     : keyword == "silent-pin"  ? &profile.silent_pins
                                                                : nullptr;
    if (list == nullptr) {
        throw vxhost::Error(where + "unknown declaration '" + keyword +
                            "' (steady-pin, rebuild-pin, silent-pin or shared-generator)");
    }
    const bool input = std::any_of(pins.begin(), pins.end(), [&](const auto& description) {
        return description.name == pin && !description.IsOutput();
    });
    if (!input) throw vxhost::Error(where + "the module has no input pin named '" + pin + "'");
    if (!profile.Names(*list, pin)) list->push_back(pin);
}

void ReadProfile(const std::string& path, const std::vector<vxhost::PinDescription>& pins,
                 ModuleProfile& profile) {
    std::ifstream in(path);
    if (!in) throw vxhost::Error("cannot read profile '" + path + "'");
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = vxhost::text::Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first blank separates, so a pin name may contain spaces: "steady-pin Filter
        // Pitch" names the pin "Filter Pitch". Without a blank the whole line is the keyword and
        // the pin is empty.
        const size_t space = line.find_first_of(" \t");
        const std::string keyword = line.substr(0, space);
        const std::string pin =
            space == std::string::npos ? "" : vxhost::text::Trim(line.substr(space));
        Declare(keyword, pin, pins, profile, path + ":" + std::to_string(number) + ": ");
    }
}

}  // namespace vxvalidate
