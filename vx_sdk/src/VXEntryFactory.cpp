// Exports of a factory-generation deliverable: getModuleProperties and makeModule.
#include "vx/VXModule_base.h"

// Index 0 is the one module described: it returns 1, while index 1 returns 0 with just the flags
// written.
extern "C" __attribute__((visibility("default"))) int32_t getModuleProperties(int32_t index,
                                                                              ModuleInfo* info) {
    if (info == nullptr) return 0;
    info->flags = vx::kSettings.info_flags;  // whatever the index
    if (index != 0) return 0;
    VXDescribeModule(info);
    return 1;
}

extern "C" __attribute__((visibility("default"))) ModuleDescriptor* makeModule(
    int32_t index, int32_t kind, HostCallback callback, intptr_t host_data) {
    // The returned descriptor is part of the module, so it stays valid until DISPATCH_CLOSE
    // deletes that module.
    if (index != 0 || kind != 1) return nullptr;
    VXModule_base* module = VXCreateModule(callback, host_data);
    return module ? module->Descriptor() : nullptr;
}
