// One line instead of a bare "Segmentation fault" when a module crashes during a render: the
// module, the process call and the signal.
#pragma once

namespace vxtool {

// Installs handlers for the signals a crashing module raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT). Each prints the line for the module call in progress (vxhost::CurrentModuleCall)
// and then lets the signal end the program as it would have.
void ReportModuleCrashes();

}  // namespace vxtool
