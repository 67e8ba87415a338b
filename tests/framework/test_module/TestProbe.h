// Plain records through which framework tests look inside the test module. They cross the
// host boundary as the ptr operand of DISPATCH_QUERY_B (single-module generation) or
// DISPATCH_HOST_REQUEST (factory generation).
#pragma once

#include <cstdint>

enum TestCommandCode : int32_t {
    kProbe = 1,             // fill the probe
    kSelectLayout = 2,      // arg: pin description layout used by the next open
    kValueNow = 3,          // arg: pin; answer in probe->value_now
    kSendData = 4,          // arg: clock offset (negative: before the module's clock)
    kGetPinOnBadTable = 5,  // ask the pin table for pin arg and read its status
    kPostEvent = 6,         // factory: post an EVENT_DATA at clock + arg
    kSleep = 7,             // HOST_SLEEP: now (arg 0) or at the end of the next process run (arg 1)
    kSendStatus = 8,        // HOST_PIN_STATUS for Out at the module's clock: arg is the status
};

enum TestLayout : int32_t {
    kLayoutDefault = 0,
    kLayoutHostOnly = 1,    // a host-only description, and one with PF_MODULE_TOO
    kLayoutRepeatLast = 2,  // last description repeats for further pins
    kLayoutNone = 3,        // no pin at all
};

constexpr int kProbePins = 16;

struct TestProbe {
    int32_t pin_count;
    int32_t datatype[kProbePins];
    void* variable[kProbePins];
    int32_t status[kProbePins];
    void* field_in;  // addresses of the module's own pin fields
    void* field_out;
    void* field_mode;
    void* field_count;
    int16_t mode;
    uint8_t flag;
    int32_t count;
    uint32_t sample_clock;
    float sample_rate;
    int32_t block_size;
    int32_t pin_changes;
    int32_t last_changed_pin;
    int32_t status_seen;  // status OnPinChange saw last
    float value_now;
    int32_t data_events;
    uint32_t last_data_stamp;
    int32_t last_data_a;
    int32_t last_data_b;
    int32_t calls_run;
};

struct TestCommand {
    int32_t command;
    int32_t arg;
    TestProbe* probe;
};
