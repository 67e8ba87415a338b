/*
 * Holds the table through which callers reach the bundle checks: each entry pairs a name and a
 * summary of what is tested with the function that tests it. A caller walks the table and calls
 * `run` with a BundleContext, so a new check needs a declaration in the header and an entry here.
 */
#include "BundleChecks.h"

namespace vxvalidate {

const std::vector<BundleCheck>& AllBundleChecks() {
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid.
    static const std::vector<BundleCheck> checks{
        {"lv2-turtle",
         "every Turtle file parses; manifest and plug-in data agree; each binary exists",
         CheckBundleTurtle},
        {"lv2-ports",
         "indices 0..N-1, C-identifier symbols, names, classes, ranges holding their default, "
         "scale points, integer bounds, units",
         CheckBundlePorts},
        {"lv2-metadata", "name, license, maintainer, project, version, plug-in class",
         CheckBundleMetadata},
        {"lv2-rt", "lv2:hardRTCapable declared, and run() does not allocate", CheckBundleRealTime},
        {"lv2-rates",
         "instantiate at 22050 to 192000 Hz; run(0) and runs longer than the nominal block",
         CheckBundleRates},
        {"lv2-reactivate",
         "activate, deactivate, activate: the output equals a fresh instance's bit for bit",
         CheckBundleReactivate},
        {"lv2-hostile", "NaN on a control port, a control changed every run: output stays finite",
         CheckBundleHostile},
        {"lv2-lifecycle", "instantiate/cleanup cycles without heap growth", CheckBundleLifecycle},
    };
    return checks;
}

}  // namespace vxvalidate
