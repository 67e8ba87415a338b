// Exports of a single-module-generation deliverable: `main` only.
//
// C++ reserves the global name main for the program's entry, so the function has another
// C++ name and takes the symbol name of a C function "main" through an assembler label: the
// platform's label prefix (an underscore on 32-bit Windows, none elsewhere) followed by main.
#include "vx/VXModule_base.h"

#define VX_LABEL_TEXT(prefix) #prefix
#define VX_C_LABEL(prefix, name) VX_LABEL_TEXT(prefix) name

extern "C" __attribute__((visibility("default"))) ModuleDescriptor* VXSingleModuleMain(
    HostCallback callback) __asm__(VX_C_LABEL(__USER_LABEL_PREFIX__, "main"));

extern "C" ModuleDescriptor* VXSingleModuleMain(HostCallback callback) {
    VXModule_base* module = VXCreateModule(callback, 0);
    return module ? module->Descriptor() : nullptr;
}
