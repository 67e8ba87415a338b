/*
 * Implements a module that tests steer by commands and inspect through a probe record. GetPinInfo
 * describes the pins from the layout held in m_layout, and OnPinChange lets pin 2 of the default
 * layout pick one of two process functions or schedule a delayed Tick. The callbacks for pins,
 * data and timed calls also keep counters and last-seen values, which a kProbe command copies out.
 * QueryB and OnHostRequest both lead to RunCommand, so a command acts alike whichever way it
 * arrives. A layout command has to come before the host asks for the pins it should affect.
 */
#include "TestModule.h"

#include <new>
#include <span>

#include "vx/VXPinDescription.h"

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    // A failed allocation returns null here instead of throwing into the host.
    return new (std::nothrow) TestModule(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "Test Module";
    info->identifier = "VX Test Module";
    info->about = "Exercises the framework.\n";
}

TestModule::TestModule(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {}

bool TestModule::GetModuleInfo(ModuleInfo* info) {
    VXDescribeModule(info);
    return true;
}

bool TestModule::GetPinInfo(int32_t index, PinInfo* info) {
    // The rows hold addresses of this object's own fields, so the tables are built on each call;
    // as statics they would stay bound to the first instance.
    const VXPinDescription default_layout[] = {
        {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr, 0},
        {&m_out, DIR_OUTPUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0},
        {&m_mode, DIR_INPUT, DT_LIST, "Mode", "0", "clock=0,negated=1,later=2,none=3", 0},
        {&m_flag, DIR_INPUT, DT_BOOL, "Flag", "0", nullptr, 0},
        {nullptr, DIR_INPUT, DT_HOSTVALUE, "Forward", "0", nullptr, 0},
        {&m_count, DIR_INPUT, DT_INT, "Count", "0", nullptr, 0},
    };
    const VXPinDescription host_only_layout[] = {
        {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr, 0},
        {nullptr, DIR_INPUT, DT_FSAMPLE, "Host only", "0", nullptr, PF_HOST_ONLY},
        {&m_out, DIR_OUTPUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0},
        {&m_count, DIR_INPUT, DT_INT, "Both", "0", nullptr, PF_HOST_ONLY | PF_MODULE_TOO},
    };
    const VXPinDescription repeat_layout[] = {
        {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr, 0},
        {&m_out, DIR_OUTPUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0},
        {nullptr, DIR_INPUT, DT_FSAMPLE, "More", "0", nullptr, PF_REPEAT_LAST},
    };
    const VXPinDescription* rows = default_layout;
    // The tables decay to a bare pointer, so each count must be kept equal to its table's rows.
    // kLayoutNone keeps the default rows but spans none of them.
    int32_t count = 6;
    switch (m_layout) {
        case kLayoutHostOnly:
            rows = host_only_layout;
            count = 4;
            break;
        case kLayoutRepeatLast:
            rows = repeat_layout;
            count = 3;
            break;
        case kLayoutNone:
            count = 0;
            break;
        default:
            break;
    }
    return VXDescribePin(std::span(rows, static_cast<size_t>(count)), index, info);
}

void TestModule::OnPinChange(VXPin* pin) {
    ++m_pin_changes;
    m_last_changed_pin = pin->Index();
    m_status_seen = pin->Status();
    // Index 2 is the Mode pin in the default layout only; the other layouts bind no pin to m_mode.
    if (m_layout != kLayoutDefault || pin->Index() != 2) return;
    switch (m_mode) {
        case 0:
            SetProcessFunction(ProcessFunctionOf<&TestModule::ProcessClock>());
            break;
        case 1:
            SetProcessFunction(ProcessFunctionOf<&TestModule::ProcessNegated>());
            break;
        case 2:
            // Mode 2 keeps the current process function and has Tick run five samples after the
            // present clock.
            CallLater(SampleClock() + 5, CallFunctionOf<&TestModule::Tick>());
            break;
        default:
            break;
    }
}

void TestModule::OnDataEvent(uint32_t time_stamp, int32_t datum32, uint16_t datum16) {
    ++m_data_events;
    m_last_data_stamp = time_stamp;
    m_last_data_a = datum32;
    m_last_data_b = datum16;
}

void TestModule::ProcessClock(int32_t start, int32_t count) {
    const uint32_t clock = SampleClock();
    // With clock 100, start 8 and count 3, samples 8 to 10 receive 100, 101 and 102. A float holds
    // whole numbers exactly up to 16777216.
    for (int32_t i = 0; i < count; ++i) m_out[start + i] = static_cast<float>(clock + i);
    GetPin(1)->SendData(clock, count);
    SleepIfAsked();
}

void TestModule::ProcessNegated(int32_t start, int32_t count) {
    const uint32_t clock = SampleClock();
    for (int32_t i = 0; i < count; ++i) m_out[start + i] = -static_cast<float>(clock + i);
    SleepIfAsked();
}

void TestModule::SleepIfAsked() {
    if (!m_sleep_after_run) return;
    // Cleared before the host is called, so one deferred kSleep gives one request.
    m_sleep_after_run = false;
    CallHost(HOST_SLEEP);
}

void TestModule::Tick() {
    ++m_calls_run;
    GetPin(0)->SendData(SampleClock(), 777);
}

bool TestModule::QueryB(void* ptr) {
    RunCommand(static_cast<TestCommand*>(ptr));
    return true;
}

void TestModule::OnHostRequest(int32_t, int32_t, void* ptr) {
    RunCommand(static_cast<TestCommand*>(ptr));
}

void TestModule::RunCommand(TestCommand* command) {
    if (command == nullptr) return;
    TestProbe* probe = command->probe;
    switch (command->command) {
        case kProbe:
            if (probe == nullptr) return;
            *probe = TestProbe{};
            probe->pin_count = PinCount();
            // Pins past the first sixteen are left out of the arrays, while pin_count still
            // reports the full number.
            for (int32_t i = 0; i < PinCount() && i < kProbePins; ++i) {
                probe->datatype[i] = GetPin(i)->DataType();
                probe->variable[i] = GetPin(i)->Variable();
                probe->status[i] = GetPin(i)->Status();
            }
            probe->field_in = &m_in;
            probe->field_out = &m_out;
            probe->field_mode = &m_mode;
            probe->field_count = &m_count;
            probe->mode = m_mode;
            probe->flag = m_flag;
            probe->count = m_count;
            probe->sample_clock = SampleClock();
            probe->sample_rate = SampleRate();
            probe->block_size = BlockSize();
            probe->pin_changes = m_pin_changes;
            probe->last_changed_pin = m_last_changed_pin;
            probe->status_seen = m_status_seen;
            probe->value_now = m_value_now;
            probe->data_events = m_data_events;
            probe->last_data_stamp = m_last_data_stamp;
            probe->last_data_a = m_last_data_a;
            probe->last_data_b = m_last_data_b;
            probe->calls_run = m_calls_run;
            break;
        case kSelectLayout:
            m_layout = command->arg;
            break;
        case kValueNow:
            // The answer waits in m_value_now until a later kProbe copies it out.
            m_value_now = GetPin(command->arg)->ValueNow();
            break;
        case kSendData:
            // A negative arg works through unsigned wraparound: at clock 100, arg -3 gives 97.
            GetPin(1)->SendData(SampleClock() + static_cast<uint32_t>(command->arg), 5);
            break;
        case kGetPinOnBadTable:
            // Shares m_status_seen with OnPinChange, so the probe must be taken before another pin
            // change overwrites it.
            m_status_seen = GetPin(command->arg)->Status();
            break;
        case kPostEvent:
            PostEvent(SampleClock() + static_cast<uint32_t>(command->arg), EVENT_DATA, 42, 0x12345,
                      0);
            break;
        case kSleep:
            // An arg of 0 also cancels a sleep still waiting for the end of a run.
            m_sleep_after_run = command->arg != 0;
            if (!m_sleep_after_run) CallHost(HOST_SLEEP);
            break;
        case kSendStatus:
            GetPin(1)->SendStatus(SampleClock(), command->arg);
            break;
        default:
            break;
    }
}
