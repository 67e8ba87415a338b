/**
 * @file
 * vx_abi.h - the binary interface between a Voxhall host and a module library.
 *
 * Plain C, usable from C and C++. Every record, field and code is documented once, here.
 *
 * Layout rules
 *   The interface was designed for 32-bit platforms: integers are 32-bit little-endian,
 *   pointers 4 bytes, floats IEEE single precision. On a platform with wider pointers the
 *   records keep their fields in the same order; every field or operand that holds an
 *   address or a pointer-sized value becomes pointer-wide; every unused span keeps its byte
 *   length as an array of 32-bit words; natural alignment applies. The static_asserts under
 *   each record pin both the 32-bit layout (the reference) and the 64-bit one.
 *
 * Threads
 *   The host makes one call at a time into a module object. Every request a module makes
 *   to the host (HostCallback) happens inside such a call, on its thread. Nothing here
 *   takes locks or starts threads.
 *
 * Calling convention
 *   All entries use the platform's plain C calling convention (the caller removes the
 *   arguments), except the two the host runs as member functions of the module object: the
 *   factory process entry and a posted call (VX_MEMBER_CALL). They take the platform's
 *   member-function convention, which differs from the plain one only on 32-bit x86 Windows:
 *   thiscall, the object in ECX, the other arguments on the stack, removed by the callee.
 */
#ifndef VX_ABI_H
#define VX_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
/** A compile-time layout check, in C++ and in C. */
#define VX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
/** A compile-time layout check, in C++ and in C. */
#define VX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/** The platform's calling convention for member functions, applied to the entries the host
 *  calls as members of the module object (FactoryProcessEntry, PostedCallEntry). */
#if defined(_WIN32) && defined(__i386__)
#define VX_MEMBER_CALL __attribute__((thiscall))
#else
#define VX_MEMBER_CALL
#endif

/** Either descriptor layout below; its first 32-bit word is always the deliverable's magic. */
typedef struct ModuleDescriptor ModuleDescriptor;

/* ------------------------------------------------------------------------------------------
 * Host services: requests a module sends to the host.
 * ------------------------------------------------------------------------------------------ */

/**
 * HostCallback: the host's request function, handed to a module when it is created.
 *   descriptor  the calling module's descriptor
 *   opcode      a HostOpcode
 *   index, value, ptr, opt  operands as listed per code; unnamed operands are 0
 * Answers a signed 32-bit value or, where a code says so, an address (pointer-wide).
 * Called only inside a call from the host into the module, on that call's thread.
 */
typedef intptr_t (*HostCallback)(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                 int32_t value, void* ptr, float opt);

/** Requests a module sends to the host through its HostCallback. */
typedef enum HostOpcode {
    /** index: output pin; value: pin status; ptr: sample clock (as an integer). Answer unused. */
    HOST_PIN_STATUS = 0,
    /** index: pin. Nonzero answer: the pin is connected in the patch. */
    HOST_PIN_CONNECTED = 1,
    /** index: pin; value: new value word of a pin change the module does not store. */
    HOST_PIN_FORWARD = 2,
    /** no operands. Answers the current sample clock, unsigned 32-bit. */
    HOST_SAMPLE_CLOCK = 3,
    /** index: pin; value: datum; ptr: sample clock, not before the current one. */
    HOST_PIN_SEND = 4,
    /** index: pin. Answers the address of the pin's float sample buffer. */
    HOST_PIN_BUFFER = 7,
    /** index: pin. Answers the sample clock of element 0 of that pin's buffer. */
    HOST_BUFFER_CLOCK = 8,
    /** no operands. The module has nothing further to compute until an input changes. */
    HOST_SLEEP = 10,
    /** no operands. Answers the number of pins the host holds for the instance. */
    HOST_PIN_COUNT = 14,
    /** ptr: a PinEvent on the caller's stack, copied by the host before it returns. */
    HOST_POST_EVENT = 19,
    /** no operands. The descriptor's process_entry now holds another function. */
    HOST_PROCESS_CHANGED = 22
} HostOpcode;

/* ------------------------------------------------------------------------------------------
 * Host requests to a module, through the descriptor's dispatcher entry.
 * ------------------------------------------------------------------------------------------ */

/** Requests the host sends to a module through the descriptor's dispatcher entry. */
typedef enum DispatchOpcode {
    DISPATCH_OPEN = 0,          /**< build the pin table and prepare the module. Answers 0. */
    DISPATCH_CLOSE = 1,         /**< close and destroy the object. Answers 1; the descriptor is
                                   invalid afterwards. */
    DISPATCH_SAMPLE_RATE = 2,   /**< opt: the new sample rate. Answers 0. */
    DISPATCH_BLOCK_SIZE = 3,    /**< value: the new block size. Answers 0. */
    DISPATCH_QUERY_A = 4,       /**< single-module generation only: ptr passed to QueryA. */
    DISPATCH_QUERY_B = 5,       /**< single-module generation only: ptr passed to QueryB. */
    DISPATCH_PIN_INFO = 6,      /**< index: pin; ptr: a PinInfo to fill. Answers 1 or 0. */
    DISPATCH_INSERT_EVENT = 7,  /**< single-module generation: ptr: a PinEvent to queue (copied). */
    DISPATCH_RESUME = 8,        /**< go on after HOST_SLEEP or a pause; index > 0 is passed to the
                                   factory generation's resume hook. Answers 0. */
    DISPATCH_MODULE_INFO = 9,   /**< single-module generation: ptr: a ModuleInfo to fill. */
    DISPATCH_QUEUE_EMPTY = 10,  /**< where the deliverable answers it: 1 when no event is queued. */
    DISPATCH_HOST_REQUEST = 12, /**< factory generation: value, index, ptr for OnHostRequest. */
    DISPATCH_PROCESS_RECORD = 13 /**< factory generation, where answered: address of the library's
                                    ProcessRecord. */
} DispatchOpcode;

/* ------------------------------------------------------------------------------------------
 * Records.
 * ------------------------------------------------------------------------------------------ */

/**
 * ModuleInfo: owned by the host; the module writes into it the addresses of zero-terminated
 * texts that stay valid while the library is loaded.
 */
typedef struct ModuleInfo {
    const char* name;       /**< short name */
    const char* identifier; /**< begins with the maker's name or initials */
    const char* about;      /**< about text, lines separated by "\n" */
    uint32_t unused[2];     /**< not written */
    int32_t flags;          /**< factory generation only: the deliverable's flag word */
} ModuleInfo;

/**
 * PinInfo: description of one pin. The host passes its own record with DISPATCH_PIN_INFO;
 * the framework clears its own to zero before each query. Fields a module does not fill keep
 * what the caller put there.
 */
typedef struct PinInfo {
    void* variable;           /**< address of the module field that holds the pin's value, or 0 */
    int32_t direction;        /**< DIR_INPUT, DIR_OUTPUT or DIR_PARAMETER */
    int32_t data_type;        /**< a PinDataType */
    const char* name;         /**< pin name */
    const char* default_text; /**< default value as text (volts for sample pins), or 0 */
    const char* list_text;    /**< list items "label=value,..." or a range text, or 0 */
    int32_t flags;            /**< factory generation: PF_ bits */
    uint32_t unused;          /**< not written */
} PinInfo;

/** Direction of a pin (PinInfo::direction); the framework treats all alike. */
typedef enum PinDirection { DIR_INPUT = 0, DIR_OUTPUT = 1, DIR_PARAMETER = 3 } PinDirection;

/** What a pin's value is and where the framework keeps it (PinInfo::data_type). */
typedef enum PinDataType {
    DT_LIST = 0,      /**< 16-bit item value of the list in list_text */
    DT_HOSTVALUE = 1, /**< value kept by the host; changes are forwarded with HOST_PIN_FORWARD */
    DT_BOOL = 4,      /**< one byte, 0 or 1 */
    DT_FSAMPLE = 5,   /**< address of a buffer of 32-bit float samples, written by the host */
    DT_INT = 6,       /**< signed 32-bit */
    DT_WORD = 8       /**< 32-bit word */
} PinDataType;

/** How often a pin's value changes; carried by EVENT_PIN_CHANGE and HOST_PIN_STATUS. */
typedef enum PinStatus {
    STATUS_STEADY = 0,   /**< the value does not change */
    STATUS_SINGLE = 1,   /**< one change; falls back to steady once the module was notified */
    STATUS_STREAMING = 2 /**< the value changes every sample */
} PinStatus;

/** Flag bits of a pin description (PinInfo::flags, factory generation). */
typedef enum PinFlags {
    PF_REPEAT_LAST = 0x8,  /**< on the last description: further pins take its data type */
    PF_HOST_ONLY = 0x400,  /**< the description gets no pin object ... */
    PF_MODULE_TOO = 0x8000 /**< ... unless this bit is set too */
} PinFlags;

/**
 * PinEvent: a time-stamped event. The host hands it to the module (DISPATCH_INSERT_EVENT,
 * event entry) and the module to the host (HOST_POST_EVENT).
 */
typedef struct PinEvent {
    uint32_t time_stamp;   /**< sample clock at which the event takes effect */
    int32_t event_type;    /**< an EventType; other values are ignored */
    int32_t data_a;        /**< by type */
    int32_t data_b;        /**< by type */
    intptr_t data_c;       /**< by type: a pin index or an address */
    struct PinEvent* next; /**< queue link; ignored when received, 0 when handed over */
} PinEvent;

/** Types of PinEvent (PinEvent::event_type). */
typedef enum EventType {
    EVENT_PIN_CHANGE = 0,  /**< data_a: new status; data_b: new value word (single-module
                              generation only); data_c: pin index */
    EVENT_DATA = 2,        /**< data_a: 32-bit datum; low 16 bits of data_b: 16-bit datum */
    EVENT_LOCAL_CALL = 3,  /**< single-module generation: data_c: address of a call record */
    EVENT_POSTED_CALL = 21 /**< factory generation: data_c: code address of a PostedCallEntry */
} EventType;

/* ------------------------------------------------------------------------------------------
 * Descriptor entries.
 * ------------------------------------------------------------------------------------------ */

/** Dispatcher entry: runs a DispatchOpcode on the descriptor's object. */
typedef intptr_t (*DispatcherEntry)(ModuleDescriptor* descriptor, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt);
/** Process entry, single-module generation: processes count samples of every pin buffer from
 * element start on, delivering queued events on the way. The answer carries no meaning. */
typedef int32_t (*SingleProcessEntry)(ModuleDescriptor* descriptor, int32_t start, int32_t count);
/** Process entry, factory generation: the module's current process function itself, run on
 * the descriptor's object. */
typedef void(VX_MEMBER_CALL* FactoryProcessEntry)(void* object, int32_t start, int32_t count);
/** Event entry, factory generation: delivers one event to the object (not the descriptor). */
typedef void (*EventEntry)(void* object, PinEvent* event);
/** A posted call (EVENT_POSTED_CALL): data_c is the code address of such a function, run as a
 *  member function of the object. */
typedef void(VX_MEMBER_CALL* PostedCallEntry)(void* object);

/* ------------------------------------------------------------------------------------------
 * Descriptors. The descriptor is a member of the module object and lives exactly as long as
 * it; its address is the instance's handle.
 * ------------------------------------------------------------------------------------------ */

/** Single-module generation (108 bytes on 32-bit platforms). */
typedef struct ModuleDescriptorSingle {
    int32_t magic;                    /**< the deliverable's magic */
    DispatcherEntry dispatcher;       /**< dispatcher entry */
    uint32_t zero_a[6];               /**< zero */
    void* object;                     /**< address of the module object */
    uint32_t zero_b;                  /**< zero */
    int32_t one;                      /**< the constant 1 */
    SingleProcessEntry process_entry; /**< process entry */
    uint32_t zero_c[15];              /**< zero */
} ModuleDescriptorSingle;

/** Factory generation (48 bytes on 32-bit platforms). */
typedef struct ModuleDescriptorFactory {
    int32_t magic;                     /**< the deliverable's magic */
    int32_t one;                       /**< the constant 1 */
    intptr_t host_data;                /**< fourth argument of makeModule, stored unchanged */
    void* object;                      /**< address of the module object */
    uint32_t zero_a;                   /**< zero */
    DispatcherEntry dispatcher;        /**< dispatcher entry */
    FactoryProcessEntry process_entry; /**< the current process function; rewritten when the
                                          module switches functions (HOST_PROCESS_CHANGED) */
    EventEntry event_entry;            /**< event entry */
    uint32_t zero_b[4];                /**< zero */
} ModuleDescriptorFactory;

/**
 * ProcessFunctionRecord: a module's process function as the framework stores it: the code
 * address followed by three adjustment words (0 for every function the modules install).
 * 16 bytes on 32-bit platforms.
 */
typedef struct ProcessFunctionRecord {
    FactoryProcessEntry code; /**< the member function's entry, run on the module object */
    uint32_t adjust[3];       /**< adjustment words; 0 for every function a module installs */
} ProcessFunctionRecord;

/**
 * ProcessRecord: the answer to DISPATCH_PROCESS_RECORD, one per library, rewritten at each
 * request and valid until the next one to any object of that library.
 */
typedef struct ProcessRecord {
    int32_t one;                           /**< 1 */
    int32_t size;                          /**< size of a ProcessFunctionRecord (16 on 32-bit) */
    const ProcessFunctionRecord* function; /**< the requesting object's process function */
    uint32_t zero;                         /**< 0 */
} ProcessRecord;

/* ------------------------------------------------------------------------------------------
 * Exported entry points (C linkage, exactly these names).
 * ------------------------------------------------------------------------------------------ */

/** Single-module generation: "main" creates one object; null when it cannot be created. */
typedef ModuleDescriptor* (*SingleMainEntry)(HostCallback callback);
/** Factory generation: writes the flag word, then for index 0 the texts; answers 1 or 0. */
typedef int32_t (*GetModulePropertiesEntry)(int32_t index, ModuleInfo* info);
/** Factory generation: creates an object for index 0 and kind 1; null otherwise. */
typedef ModuleDescriptor* (*MakeModuleEntry)(int32_t index, int32_t kind, HostCallback callback,
                                             intptr_t host_data);

/** Export name of the single-module generation's SingleMainEntry. */
#define VX_EXPORT_SINGLE_MAIN "main"
/** Export name of the factory generation's GetModulePropertiesEntry. */
#define VX_EXPORT_GET_MODULE_PROPERTIES "getModuleProperties"
/** Export name of the factory generation's MakeModuleEntry. */
#define VX_EXPORT_MAKE_MODULE "makeModule"

/* ------------------------------------------------------------------------------------------
 * Layout checks: 32-bit reference layout and this machine's 64-bit one.
 * ------------------------------------------------------------------------------------------ */
#if UINTPTR_MAX == 0xFFFFFFFFu
VX_STATIC_ASSERT(sizeof(ModuleInfo) == 24 && offsetof(ModuleInfo, flags) == 20, "ModuleInfo");
VX_STATIC_ASSERT(sizeof(PinInfo) == 32 && offsetof(PinInfo, flags) == 24 &&
                     offsetof(PinInfo, list_text) == 20,
                 "PinInfo");
VX_STATIC_ASSERT(sizeof(PinEvent) == 24 && offsetof(PinEvent, data_c) == 16 &&
                     offsetof(PinEvent, next) == 20,
                 "PinEvent");
VX_STATIC_ASSERT(sizeof(ModuleDescriptorSingle) == 108 &&
                     offsetof(ModuleDescriptorSingle, dispatcher) == 4 &&
                     offsetof(ModuleDescriptorSingle, object) == 32 &&
                     offsetof(ModuleDescriptorSingle, one) == 40 &&
                     offsetof(ModuleDescriptorSingle, process_entry) == 44,
                 "ModuleDescriptorSingle");
VX_STATIC_ASSERT(sizeof(ModuleDescriptorFactory) == 48 &&
                     offsetof(ModuleDescriptorFactory, host_data) == 8 &&
                     offsetof(ModuleDescriptorFactory, object) == 12 &&
                     offsetof(ModuleDescriptorFactory, dispatcher) == 20 &&
                     offsetof(ModuleDescriptorFactory, process_entry) == 24 &&
                     offsetof(ModuleDescriptorFactory, event_entry) == 28,
                 "ModuleDescriptorFactory");
VX_STATIC_ASSERT(sizeof(ProcessFunctionRecord) == 16, "ProcessFunctionRecord");
VX_STATIC_ASSERT(sizeof(ProcessRecord) == 16 && offsetof(ProcessRecord, function) == 8,
                 "ProcessRecord");
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
VX_STATIC_ASSERT(sizeof(ModuleInfo) == 40 && offsetof(ModuleInfo, unused) == 24 &&
                     offsetof(ModuleInfo, flags) == 32,
                 "ModuleInfo");
VX_STATIC_ASSERT(sizeof(PinInfo) == 48 && offsetof(PinInfo, direction) == 8 &&
                     offsetof(PinInfo, name) == 16 && offsetof(PinInfo, list_text) == 32 &&
                     offsetof(PinInfo, flags) == 40,
                 "PinInfo");
VX_STATIC_ASSERT(sizeof(PinEvent) == 32 && offsetof(PinEvent, data_c) == 16 &&
                     offsetof(PinEvent, next) == 24,
                 "PinEvent");
VX_STATIC_ASSERT(sizeof(ModuleDescriptorSingle) == 128 &&
                     offsetof(ModuleDescriptorSingle, dispatcher) == 8 &&
                     offsetof(ModuleDescriptorSingle, object) == 40 &&
                     offsetof(ModuleDescriptorSingle, one) == 52 &&
                     offsetof(ModuleDescriptorSingle, process_entry) == 56,
                 "ModuleDescriptorSingle");
VX_STATIC_ASSERT(sizeof(ModuleDescriptorFactory) == 72 &&
                     offsetof(ModuleDescriptorFactory, host_data) == 8 &&
                     offsetof(ModuleDescriptorFactory, object) == 16 &&
                     offsetof(ModuleDescriptorFactory, dispatcher) == 32 &&
                     offsetof(ModuleDescriptorFactory, process_entry) == 40 &&
                     offsetof(ModuleDescriptorFactory, event_entry) == 48,
                 "ModuleDescriptorFactory");
VX_STATIC_ASSERT(sizeof(ProcessFunctionRecord) == 24, "ProcessFunctionRecord");
VX_STATIC_ASSERT(sizeof(ProcessRecord) == 24 && offsetof(ProcessRecord, function) == 8,
                 "ProcessRecord");
#else
#error "vx_abi.h: no layout is defined for this pointer width"
#endif

#ifdef __cplusplus
} /**< extern "C" */
#endif

#endif /**< VX_ABI_H */
