/// @file
/// ProcessFunction and CallFunction: member functions of a module, stored as the interface's
/// 16-byte function record (code address plus three adjustment words).
///
/// The code address is a compile-time trampoline per member function, so calling it costs one
/// indirect call per run with the member call inlined behind it; nothing is decided per sample.
#pragma once

#include <cstdint>

#include "vx/vx_abi.h"

class VXModule_base;

namespace vx {

/// The class a member function pointer type belongs to (MemberOf<F>::type).
template <class F>
struct MemberOf;
/// MemberOf for a process function, `void (C::*)(int32_t, int32_t)`.
template <class C>
struct MemberOf<void (C::*)(int32_t, int32_t)> {
    using type = C;  ///< the module class
};
/// MemberOf for a call function, `void (C::*)()`.
template <class C>
struct MemberOf<void (C::*)()> {
    using type = C;  ///< the module class
};

/// The code address of a FactoryProcessEntry: runs `Member` on the object. The descriptor's
/// `object` is the VXModule_base part of the module, which is also the start of the module
/// object (single inheritance, base first). The host calls both trampolines as member
/// functions of the object (VX_MEMBER_CALL).
template <auto Member>
VX_MEMBER_CALL void ProcessTrampoline(void* object, int32_t start, int32_t count) {
    using Module = typename MemberOf<decltype(Member)>::type;
    (static_cast<Module*>(static_cast<VXModule_base*>(object))->*Member)(start, count);
}

/// The code address of a CallFunction: runs `Member` on the object.
template <auto Member>
VX_MEMBER_CALL void CallTrampoline(void* object) {
    using Module = typename MemberOf<decltype(Member)>::type;
    (static_cast<Module*>(static_cast<VXModule_base*>(object))->*Member)();
}

}  // namespace vx

/// A process function: processes samples start .. start + count - 1 of the pin buffers.
struct ProcessFunction {
    ProcessFunctionRecord record{};  ///< code address and adjustment words

    /// Equal when the code addresses are equal and, unless both are null, so are the
    /// adjustment words.
    friend bool operator==(const ProcessFunction& a, const ProcessFunction& b) {
        if (a.record.code != b.record.code) return false;
        if (a.record.code == nullptr) return true;
        return a.record.adjust[0] == b.record.adjust[0] &&
               a.record.adjust[1] == b.record.adjust[1] && a.record.adjust[2] == b.record.adjust[2];
    }
};

/// A function run later without arguments (CallLater); same record shape.
struct CallFunction {
    PostedCallEntry code = nullptr;  ///< the trampoline that runs the member function
    uint32_t adjust[3] = {0, 0, 0};  ///< adjustment words, always 0
};

/// ProcessFunctionOf<&Module::Member>() makes the record for a member function.
template <auto Member>
constexpr ProcessFunction ProcessFunctionOf() {
    return ProcessFunction{ProcessFunctionRecord{&vx::ProcessTrampoline<Member>, {0, 0, 0}}};
}

/// CallFunctionOf<&Module::Member>() makes the record for a member function without
/// arguments, for CallLater.
template <auto Member>
constexpr CallFunction CallFunctionOf() {
    return CallFunction{&vx::CallTrampoline<Member>, {0, 0, 0}};
}
