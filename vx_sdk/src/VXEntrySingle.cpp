// Exports of a single-module-generation deliverable: `main` only.
//
// C++ reserves the global name main for the program's entry, so the function has another
// C++ name and takes the symbol name "main" through an assembler label.
#include "vx/VXModule_base.h"

extern "C" __attribute__((visibility("default"))) ModuleDescriptor* VXSingleModuleMain(
    HostCallback callback) __asm__("main");

extern "C" ModuleDescriptor* VXSingleModuleMain(HostCallback callback) {
    VXModule_base* module = VXCreateModule(callback, 0);
    return module ? module->Descriptor() : nullptr;
}
