// The framework's behaviour end to end: the test module, built in both generations, driven
// through the host library.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "ModuleTest.h"
#include "TestProbe.h"

namespace {

using vxhost::Generation;
using vxhost::HostRequest;
using vxhost::Instance;
using vxhost::InstanceOptions;

// Pin indices follow the order in which the test module describes its pins, so a change there must
// be repeated here. The six of them, 0 to 5, are the count the pin table tests below start from.
constexpr int kIn = 0;
constexpr int kOut = 1;
constexpr int kMode = 2;
constexpr int kFlag = 3;
constexpr int kForward = 4;
constexpr int kCount = 5;
// Values for kMode. The first two choose what the process function writes to kOut, the sample
// clock or its negative; the third keeps the clock output and also schedules a call 5 samples
// later.
constexpr int kModeClock = 0;
constexpr int kModeNegated = 1;
constexpr int kModeCallLater = 2;

// Outputs start out filled with a NaN marker. NaN equals nothing, so a sample the module failed to
// write can't pass for an expected clock value.
InstanceOptions Options(int32_t block_size = 64) {
    InstanceOptions options;
    options.sample_rate = 44100.0f;
    options.block_size = block_size;
    options.output_fill = vxtest::MarkerNaN();
    return options;
}

// Reaches into the test module through a dispatch code, a different one for each generation. The
// command lives on this stack frame, so its pointer is good just for the duration of the call.
// Commands that report nothing back leave probe null.
void Command(Instance& instance, int32_t command, int32_t arg = 0, TestProbe* probe = nullptr) {
    TestCommand c{command, arg, probe};
    if (instance.GetGeneration() == Generation::kSingleModule) {
        instance.Dispatch(DISPATCH_QUERY_B, 0, 0, &c);
    } else {
        instance.Dispatch(DISPATCH_HOST_REQUEST, 0, 0, &c);
    }
}

// The result is a snapshot of the module's state at the time of the call, so tests probe again
// after each step they want to observe. It starts zeroed, so fields the module leaves alone read
// as 0.
TestProbe Probe(Instance& instance) {
    TestProbe probe{};
    Command(instance, kProbe, 0, &probe);
    return probe;
}

// (count, clock) of every process run, as the test module reports them.
std::vector<std::pair<int32_t, uint32_t>> Runs(const Instance& instance) {
    std::vector<std::pair<int32_t, uint32_t>> runs;
    for (const HostRequest& r : instance.Requests()) {
        // The test module reports a run as a send on its output pin, with the sample count in
        // value and the starting clock in ptr. Narrowing ptr to 32 unsigned bits lets clocks near
        // the wrap, such as 0xFFFFFFE1, compare as written.
        if (r.opcode == HOST_PIN_SEND && r.index == kOut) {
            runs.emplace_back(r.value, static_cast<uint32_t>(r.ptr));
        }
    }
    return runs;
}

// Clock at which each scheduled call ran. Such a call announces itself by a send on kIn with the
// value 777, which keeps it apart from the run reports on kOut.
std::vector<uint32_t> Ticks(const Instance& instance) {
    std::vector<uint32_t> ticks;
    for (const HostRequest& r : instance.Requests()) {
        if (r.opcode == HOST_PIN_SEND && r.index == kIn && r.value == 777) {
            ticks.push_back(static_cast<uint32_t>(r.ptr));
        }
    }
    return ticks;
}

using Runs_t = std::vector<std::pair<int32_t, uint32_t>>;

// Each test in this suite runs once per generation, so expectations have to hold for both; where
// the two differ, the test branches on GetGeneration().
class BothGenerations : public ::testing::TestWithParam<const char*> {
protected:
    std::shared_ptr<vxhost::ModuleLibrary> library = vxtest::LoadModule(GetParam());

    // An open instance running the clock-writing process function, requests cleared.
    std::unique_ptr<Instance> OpenRunning(int32_t block_size = 64) {
        auto instance = std::make_unique<Instance>(library, Options(block_size));
        instance->Open();
        instance->Process(1);  // single-module: delivers the initial pin values
        // The single sample above has moved the clock to 1, which is why the expected runs below
        // start at clock 1 and output sample i holds 1 + i. Clearing here drops the requests made
        // by opening and by that first run.
        instance->ClearRequests();
        return instance;
    }
};

INSTANTIATE_TEST_SUITE_P(Framework, BothGenerations,
                         ::testing::Values("test_module_factory", "test_module_single"));

// The rate the options would send equals the default, so sending is switched off to show that
// 44100 is the object's own value. The instance is not opened either: the block size still reads
// 1024 although the options ask for 64.
TEST_P(BothGenerations, FreshObjectHasDefaultRateAndBlockSize) {
    InstanceOptions options = Options();
    options.send_sample_rate = false;
    Instance instance(library, options);
    const TestProbe probe = Probe(instance);
    EXPECT_EQ(probe.sample_rate, 44100.0f);
    EXPECT_EQ(probe.block_size, 1024);
    instance.Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    instance.Dispatch(DISPATCH_BLOCK_SIZE, 0, 32);
    EXPECT_EQ(Probe(instance).sample_rate, 96000.0f);
    EXPECT_EQ(Probe(instance).block_size, 32);
}

TEST_P(BothGenerations, RunWithoutEventsIsOneCall) {
    auto instance = OpenRunning();
    instance->Process(64);
    // With nothing queued the block isn't cut: one run of 64 samples starting at clock 1.
    EXPECT_EQ(Runs(*instance), (Runs_t{{64, 1}}));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(instance->Buffer(kOut)[i], 1.0f + i);
}

TEST_P(BothGenerations, BlockIsSplitAtEventStamps) {
    auto instance = OpenRunning();
    // Mode "later" asks for a call 5 samples after the change takes effect.
    instance->ChangePin(kMode, STATUS_STEADY, kModeCallLater, 10);
    instance->Process(64);
    // The block starts at clock 1, so the change at offset 10 is stamped 11 and ends a first run
    // of 10. The call it asks for is due at 16, giving a run of 5, and the remaining 49 samples
    // start there: 10 + 5 + 49 = 64.
    EXPECT_EQ(Runs(*instance), (Runs_t{{10, 1}, {5, 11}, {49, 16}}));
    EXPECT_EQ(Ticks(*instance), (std::vector<uint32_t>{16}));
    // The clock written to the output goes up by one across both cuts, so no sample is skipped or
    // processed twice.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(instance->Buffer(kOut)[i], 1.0f + i) << i;
}

TEST_P(BothGenerations, EventAtBlockEndWaitsForNextBlock) {
    auto instance = OpenRunning();
    // Offset 64 gives stamp 65, one past the last sample of a block that covers clocks 1 to 64.
    // The change must not be applied early, and in the next block it lands ahead of the first
    // sample, so that block still runs in one piece.
    instance->ChangePin(kCount, STATUS_STEADY, 9, 64);
    instance->Process(64);
    EXPECT_EQ(Runs(*instance), (Runs_t{{64, 1}}));
    EXPECT_EQ(Probe(*instance).count, 0);
    instance->ClearRequests();
    instance->Process(64);
    EXPECT_EQ(Probe(*instance).count, 9);
    EXPECT_EQ(Runs(*instance), (Runs_t{{64, 65}}));
}

TEST_P(BothGenerations, EqualStampsKeepInsertionOrderAndEarlierStampsGoFirst) {
    auto instance = OpenRunning();
    instance->ChangePin(kCount, STATUS_STEADY, 1, 8);
    instance->ChangePin(kCount, STATUS_STEADY, 2, 8);
    instance->Process(32);
    // Both changes carry stamp 9. The one queued last is applied last, so 2 remains, and the
    // shared stamp cuts the block once, into 8 and 24 samples.
    EXPECT_EQ(Probe(*instance).count, 2);
    EXPECT_EQ(Runs(*instance), (Runs_t{{8, 1}, {24, 9}}));

    // Now the later stamp is queued first. The change to 6 at offset 10 is applied before the
    // change to 5 at offset 20, so 5 remains; applying them in queue order would leave 6.
    instance->ChangePin(kCount, STATUS_STEADY, 5, 20);
    instance->ChangePin(kCount, STATUS_STEADY, 6, 10);
    instance->Process(32);
    EXPECT_EQ(Probe(*instance).count, 5);
}

// The 32-bit clock wraps after 2^32 samples. Pin changes stamped on both sides of the wrap
// (queued in the opposite order) in a block that crosses it arrive at their samples, in
// order, and the module's queue empties; a posted event after the wrap is not in the past.
TEST_P(BothGenerations, PinChangesArriveAcrossTheClockWrap) {
    auto instance = std::make_unique<Instance>(library, Options());
    // This is 32 samples before the wrap. The one-sample block below moves the clock to
    // 0xFFFFFFE1, 31 samples before it, so offset 41 is stamped 10 and offset 27 is stamped
    // 0xFFFFFFFC.
    instance->SetClock(0xFFFFFFE0u);
    instance->Open();
    instance->Process(1);
    instance->ClearRequests();
    // Taking the reports empties the list, so the check at the end of the test covers just what
    // happens from here on.
    vxhost::TakeAssertionReports();
    instance->ChangePin(kCount, STATUS_STEADY, 2, 41);  // stamp 10, after the wrap
    instance->ChangePin(kCount, STATUS_STEADY, 1, 27);  // stamp 0xFFFFFFFC, before it
    instance->Process(64);
    // The cuts fall at offsets 27 and 41, giving 27 + 14 + 23 = 64 samples. The clock ends at -31
    // + 64 = 33, and the last sample, written one earlier, holds 32.
    EXPECT_EQ(Runs(*instance), (Runs_t{{27, 0xFFFFFFE1u}, {14, 0xFFFFFFFCu}, {23, 10u}}));
    EXPECT_EQ(Probe(*instance).count, 2);
    EXPECT_EQ(Probe(*instance).sample_clock, 33u);
    EXPECT_EQ(instance->Buffer(kOut)[63], 32.0f);
    if (instance->GetGeneration() == Generation::kSingleModule) {
        EXPECT_EQ(instance->Dispatch(DISPATCH_QUEUE_EMPTY), 1);
    } else {
        // The factory generation has no queue query to ask, so a posted event is tried instead.
        // The clock is put 16 samples before the wrap, and an event 20 samples ahead is stamped 4,
        // numerically far below the current clock yet still in the future.
        instance->SetClock(0xFFFFFFF0u);
        Command(*instance, kPostEvent, 20);
        instance->Process(32);
        EXPECT_EQ(Probe(*instance).last_data_stamp, 4u);
    }
    EXPECT_TRUE(vxhost::TakeAssertionReports().empty());
}

TEST_P(BothGenerations, InstallingTheSameFunctionTellsTheHostNothing) {
    auto instance = OpenRunning();
    instance->ChangePin(kMode, STATUS_STEADY, kModeClock);
    instance->Process(8);
    instance->ChangePin(kMode, STATUS_STEADY, kModeNegated);
    instance->Process(8);
    // The clock function is already running when mode 0 is set again, so that change is silent.
    // Switching to the negated one is a real change, which the factory module reports once; the
    // single-module generation sends no such request at all.
    const size_t expected = instance->GetGeneration() == Generation::kFactory ? 1 : 0;
    EXPECT_EQ(instance->CountRequests(HOST_PROCESS_CHANGED), expected);
    // The first block of 8 moved the clock from 1 to 9, so the negated function starts at -9.
    EXPECT_EQ(instance->Buffer(kOut)[0], -9.0f);
}

TEST_P(BothGenerations, SingleStatusFallsBackToSteadyAfterNotification) {
    auto instance = OpenRunning();
    // The module must see the single status while it is being notified, recorded in status_seen,
    // and find the pin steady afterwards. Streaming, set below, is a lasting state and has to
    // survive the block.
    instance->ChangePin(kIn, STATUS_SINGLE, 0, 3);
    instance->Process(8);
    const TestProbe probe = Probe(*instance);
    EXPECT_EQ(probe.last_changed_pin, kIn);
    EXPECT_EQ(probe.status_seen, STATUS_SINGLE);
    EXPECT_EQ(probe.status[kIn], STATUS_STEADY);
    instance->ChangePin(kIn, STATUS_STREAMING, 0);
    instance->Process(8);
    EXPECT_EQ(Probe(*instance).status[kIn], STATUS_STREAMING);
}

TEST_P(BothGenerations, ValueNowReadsTheBufferAtTheModuleClock) {
    auto instance = std::make_unique<Instance>(library, Options());
    instance->SetClock(990);
    instance->Open();
    for (int i = 0; i < 64; ++i) instance->Buffer(kIn)[i] = 0.01f * static_cast<float>(i);
    // Ten samples are processed out of a buffer of 64, which leaves the module clock at 1000 while
    // the buffer still begins at 990. The value at the clock is therefore entry 1000 - 990 = 10,
    // or 0.1, and not the first one.
    instance->Process(10);  // buffer clock 990, module clock 1000
    Command(*instance, kValueNow, kIn);
    EXPECT_EQ(Probe(*instance).value_now, 0.01f * 10.0f);
    EXPECT_EQ(Probe(*instance).sample_clock, 1000u);
}

// A rate outside 1 kHz .. 768 kHz is taken as the nearer end, one that is not a number as
// 44.1 kHz; rates inside are kept exactly.
TEST_P(BothGenerations, SampleRateIsKeptInsideTheAcceptedRange) {
    const float inf = std::numeric_limits<float>::infinity();
    // The two near misses, 999.9 and 768000.1, show that the limits are exact. A float near 768000
    // has steps of 0.0625, so 768000.1f really is above the limit and doesn't round down to it.
    const struct {
        float sent, used;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 44100.0f},
        {inf, 768000.0f},
        {-inf, 1000.0f},
        {0.0f, 1000.0f},
        {-48000.0f, 1000.0f},
        {1e30f, 768000.0f},
        {1e-3f, 1000.0f},
        {999.9f, 1000.0f},
        {768000.1f, 768000.0f},
        {1000.0f, 1000.0f},
        {768000.0f, 768000.0f},
        {22050.5f, 22050.5f},
    };
    for (const auto& c : cases) {
        InstanceOptions options = Options();
        options.sample_rate = c.sent;
        Instance instance(library, options);
        instance.Open();
        // Compared exactly, with no tolerance: a rate inside the range must come through
        // unaltered, down to the half in 22050.5.
        EXPECT_EQ(Probe(instance).sample_rate, c.used) << "sent " << c.sent;
    }
}

TEST_P(BothGenerations, CloseAnswersOne) {
    Instance instance(library, Options());
    instance.Open();
    EXPECT_EQ(instance.Dispatch(DISPATCH_CLOSE), 1);
    // The host library must not touch the destroyed object again.
    instance.Close();
}

TEST_P(BothGenerations, UnknownDispatchCodesAnswerZero) {
    Instance instance(library, Options());
    instance.Open();
    for (int32_t opcode : {11, 14, 99, -1}) EXPECT_EQ(instance.Dispatch(opcode), 0) << opcode;
}

TEST_P(BothGenerations, DataEventsReachTheModule) {
    auto instance = OpenRunning();
    // The clock is 1 here, so the stamp is 5. The second payload value is cut to its low 16 bits
    // on the way to the module: 0x12345 arrives as 0x2345.
    instance->QueueEvent(PinEvent{instance->Clock() + 4, EVENT_DATA, 42, 0x12345, 0, nullptr});
    instance->Process(16);
    const TestProbe probe = Probe(*instance);
    EXPECT_EQ(probe.data_events, 1);
    EXPECT_EQ(probe.last_data_stamp, 5u);
    EXPECT_EQ(probe.last_data_a, 42);
    EXPECT_EQ(probe.last_data_b, 0x2345);
}

TEST_P(BothGenerations, ExportsAndDescriptorFollowTheGeneration) {
    if (library->GetGeneration() == Generation::kSingleModule) {
        // Each call to the entry makes a separate descriptor with an object of its own, so two of
        // them can live side by side.
        ModuleDescriptor* a = library->main_entry(nullptr);
        ModuleDescriptor* b = library->main_entry(nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a, b);
        for (ModuleDescriptor* d : {a, b}) {
            auto* single = reinterpret_cast<ModuleDescriptorSingle*>(d);
            EXPECT_EQ(static_cast<uint32_t>(single->magic), 0x7E570002u);
            EXPECT_NE(single->object, nullptr);
            EXPECT_EQ(single->one, 1);
            EXPECT_NE(single->process_entry, nullptr);
            EXPECT_EQ(single->dispatcher(d, DISPATCH_PROCESS_RECORD, 0, 0, nullptr, 0.0f), 0);
            // These descriptors were made by hand and no Instance owns them, so the close request
            // at the end of each turn is what ends the object. Nothing may use d after it.
            EXPECT_EQ(single->dispatcher(d, DISPATCH_CLOSE, 0, 0, nullptr, 0.0f), 1);
        }
        return;
    }
    ModuleInfo info;
    // Zeroed first so that the null name checked below shows the failed query left it unset. Index
    // 1 answers 0 but still fills in the flags; index 0 is the one that names a module.
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(library->get_properties(1, &info), 0);
    EXPECT_EQ(info.flags, 0x820);
    EXPECT_EQ(info.name, nullptr);
    EXPECT_EQ(library->get_properties(0, &info), 1);
    EXPECT_STREQ(info.name, "Test Module");
    // Creation is refused with null both for a second argument of 2 and for a module index of 1.
    EXPECT_EQ(library->make_module(0, 2, nullptr, 0), nullptr);
    EXPECT_EQ(library->make_module(1, 1, nullptr, 0), nullptr);

    InstanceOptions options = Options();
    options.host_data = 0x5A5A;
    Instance instance(library, options);
    auto* d = reinterpret_cast<ModuleDescriptorFactory*>(instance.Descriptor());
    EXPECT_EQ(static_cast<uint32_t>(d->magic), 0x7E570001u);
    EXPECT_EQ(d->one, 1);
    EXPECT_EQ(d->host_data, 0x5A5A);
    EXPECT_EQ(d->object, instance.Object());
    ASSERT_NE(d->process_entry, nullptr);
    // Taken before opening, when the descriptor holds a placeholder entry. Opening delivers the
    // initial mode, which installs the real process function, so an entry read before Open isn't
    // the one in use after it.
    const FactoryProcessEntry empty = d->process_entry;
    instance.Open();
    EXPECT_NE(instance.ProcessEntry(), empty);  // mode 0 installed its function

    // The answer to this request is a pointer carried in an integer return value; the
    // single-module generation answers 0 to the same request.
    auto* record =
        reinterpret_cast<const ProcessRecord*>(instance.Dispatch(DISPATCH_PROCESS_RECORD));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->one, 1);
    EXPECT_EQ(record->size, static_cast<int32_t>(sizeof(ProcessFunctionRecord)));
    EXPECT_EQ(record->function->code, instance.ProcessEntry());
    // Joining the three words with OR makes one comparison enough to show that each of them is
    // zero.
    EXPECT_EQ(
        record->function->adjust[0] | record->function->adjust[1] | record->function->adjust[2],
        0u);
}

// ---------------------------------------------------------------------------------------------
// Single-module generation: the framework's own queue

TEST(SingleModuleQueue, ResumeRestampsOverdueEventsInOrder) {
    auto library = vxtest::LoadModule("test_module_single");
    Instance instance(library, Options());
    instance.Open();
    instance.Process(1);
    // Two changes with the same stamp make order visible: after they have been moved to a new
    // stamp, the 2 queued last must still be the one that remains.
    for (int32_t value : {1, 2}) {
        PinEvent e{100, EVENT_PIN_CHANGE, STATUS_STEADY, value, kCount, nullptr};
        instance.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &e);
    }
    PinEvent late{200, EVENT_PIN_CHANGE, STATUS_STEADY, 3, kCount, nullptr};
    instance.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &late);
    instance.SetClock(150);  // the host's clock jumped
    // With the clock at 150 the two events at 100 lie in the past. Resume moves them up to the
    // present and leaves the one at 200 alone, so the next 10 samples bring count to 2 and not yet
    // to 3.
    instance.Dispatch(DISPATCH_RESUME);
    instance.Process(10);  // 150..159: both overdue events, in order, at 150
    EXPECT_EQ(Probe(instance).count, 2);
    EXPECT_EQ(Probe(instance).sample_clock, 160u);
    instance.Process(64);  // 160..223 reaches the event at 200
    EXPECT_EQ(Probe(instance).count, 3);
}

TEST(SingleModuleQueue, QueueEmptyIsAnsweredOnlyWhereTheSettingIsOn) {
    auto checked = vxtest::LoadModule("test_module_single");
    Instance instance(checked, Options());
    instance.Open();
    instance.Process(1);
    EXPECT_EQ(instance.Dispatch(DISPATCH_QUEUE_EMPTY), 1);
    PinEvent e{50, EVENT_PIN_CHANGE, STATUS_STEADY, 1, kCount, nullptr};
    instance.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &e);
    // An event waiting at 50 makes the answer 0, where the drained queue above gave 1.
    EXPECT_EQ(instance.Dispatch(DISPATCH_QUEUE_EMPTY), 0);

    // This build has been opened and run just like the first, yet it answers 0. With the setting
    // off, 0 therefore says nothing about whether events are waiting.
    Instance unchecked(vxtest::LoadModule("test_module_unchecked"), Options());
    unchecked.Open();
    unchecked.Process(1);
    EXPECT_EQ(unchecked.Dispatch(DISPATCH_QUEUE_EMPTY), 0);
}

TEST(SingleModuleQueue, ValuesAreStoredByDataType) {
    auto library = vxtest::LoadModule("test_module_single");
    Instance instance(library, Options());
    instance.Open();
    // One value per data type. The flag turns any nonzero value, here 5, into 1. The list pin
    // keeps 16 bits, so 0x10003 becomes 3. The integer pin keeps full width: -70000 would not fit
    // in 16 bits.
    instance.ChangePin(kFlag, STATUS_STEADY, 5);
    instance.ChangePin(kMode, STATUS_STEADY, 0x10003);  // low 16 bits: item 3
    instance.ChangePin(kCount, STATUS_STEADY, -70000);
    instance.ChangePin(kForward, STATUS_STEADY, 1234);
    instance.Process(4);
    const TestProbe probe = Probe(instance);
    EXPECT_EQ(probe.flag, 1);
    EXPECT_EQ(probe.mode, 3);
    EXPECT_EQ(probe.count, -70000);
    bool forwarded = false;
    for (const HostRequest& r : instance.Requests()) {
        // A change on this pin is passed back to the host as a request with the same index and
        // value, so the proof is in the request list and not in the probe.
        forwarded |= r.opcode == HOST_PIN_FORWARD && r.index == kForward && r.value == 1234;
    }
    EXPECT_TRUE(forwarded);
}

TEST(SingleModuleQueue, ForeignLocalCallsAreNeverRun) {
    auto library = vxtest::LoadModule("test_module_single");
    Instance instance(library, Options());
    instance.Open();
    // A host-made local call carries an address the module never gave out.
    PinEvent bogus{0, EVENT_LOCAL_CALL, 0, 0, static_cast<intptr_t>(0x1234), nullptr};
    instance.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &bogus);
    instance.Process(8);
    // The module has to recognise that the call isn't its own without jumping to the address.
    // Reaching this line at all is part of the check, as calling 0x1234 would crash the process.
    EXPECT_EQ(Probe(instance).calls_run, 0);
}

// ---------------------------------------------------------------------------------------------
// Pin tables

TEST(PinTable, SingleModuleExtraPinsShareTheLastDescribedField) {
    InstanceOptions options = Options();
    // Two more pins than the module describes. Pins 6 and 7 take the type and the variable of the
    // last description, kCount, so a change on either of them lands in the same field.
    options.pin_count = 8;
    Instance instance(vxtest::LoadModule("test_module_single"), options);
    instance.Open();
    const TestProbe probe = Probe(instance);
    ASSERT_EQ(probe.pin_count, 8);
    for (int i : {6, 7}) {
        EXPECT_EQ(probe.datatype[i], DT_INT);
        EXPECT_EQ(probe.variable[i], probe.field_count);
    }
    EXPECT_EQ(probe.variable[kIn], probe.field_in);
}

TEST(PinTable, DescribedCountIgnoresTheHost) {
    InstanceOptions options = Options();
    // The host offers 10 pins, but this build takes its count of 6 from its own descriptions. It
    // doesn't even ask the host, as the request count shows.
    options.pin_count = 10;
    Instance instance(vxtest::LoadModule("test_module_unchecked"), options);
    instance.Open();
    EXPECT_EQ(Probe(instance).pin_count, 6);
    EXPECT_EQ(instance.CountRequests(HOST_PIN_COUNT), 0u);
}

TEST(PinTable, FactoryWithNoHostPinsHasNoTableAndStaysHarmless) {
    InstanceOptions options = Options();
    options.pin_count = 0;
    Instance instance(vxtest::LoadModule("test_module_factory"), options);
    instance.Open();
    // Drops whatever opening reported, so the first report below belongs to the command that asks
    // for a pin.
    vxhost::TakeAssertionReports();
    EXPECT_EQ(Probe(instance).pin_count, 0);
    Command(instance, kGetPinOnBadTable, 1);
    // Without a table the module still gets a pin it can read, one whose status is steady, and the
    // broken precondition shows up as a report instead of a crash.
    EXPECT_EQ(Probe(instance).status_seen, STATUS_STEADY);
    const auto reports = vxhost::TakeAssertionReports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().source, "VXModule_base");
    EXPECT_EQ(reports.front().text, "m_pins != 0");
}

TEST(PinTable, FactoryHostOnlyDescriptionsGetNoPin) {
    InstanceOptions options = Options();
    options.pin_count = 3;
    Instance instance(vxtest::LoadModule("test_module_factory"), options);
    // The layout is selected on the created object before Open, so that opening sets up the pins
    // from it. The same order is needed in the next test.
    Command(instance, kSelectLayout, kLayoutHostOnly);
    instance.Open();
    const TestProbe probe = Probe(instance);
    ASSERT_EQ(probe.pin_count, 3);
    EXPECT_EQ(probe.variable[0], probe.field_in);
    EXPECT_EQ(probe.variable[1], probe.field_out);    // the host-only description was skipped
    EXPECT_EQ(probe.variable[2], probe.field_count);  // host-only with module-too gets a pin
    EXPECT_EQ(probe.datatype[2], DT_INT);
}

TEST(PinTable, FactoryRepeatLastGivesFurtherPinsTheirOwnBuffers) {
    InstanceOptions options = Options();
    options.pin_count = 5;
    Instance instance(vxtest::LoadModule("test_module_factory"), options);
    Command(instance, kSelectLayout, kLayoutRepeatLast);
    instance.Open();
    const TestProbe probe = Probe(instance);
    ASSERT_EQ(probe.pin_count, 5);
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(probe.datatype[i], DT_FSAMPLE);
        ASSERT_NE(probe.variable[i], nullptr);
        // The variable of an audio pin holds the address of its buffer. Comparing it with the
        // host's buffer for the same index shows that pins 3 and 4 did not end up sharing the
        // buffer of pin 2, unlike the extra pins of the single-module generation.
        EXPECT_EQ(*static_cast<intptr_t*>(probe.variable[i]),
                  reinterpret_cast<intptr_t>(instance.Buffer(i)))
            << i;
    }
}

// ---------------------------------------------------------------------------------------------
// Broken preconditions: reported where checks are on, harmless everywhere

struct Violation {
    const char* name;
    // Source and text must match the report exactly. The text is the failed condition as spelled
    // in the framework, so rewording a check there, even without changing its meaning, means
    // updating this table.
    const char* source;
    const char* text;
    // Must break one precondition and cause a single report. It receives an open instance that has
    // already run 16 samples, so its clock stands at 16.
    void (*provoke)(Instance&);
};

const Violation kViolations[] = {
    {"EmptyRun", "VXModule_base", "sampleFrames > 0",
     [](Instance& i) {
         // Calls the entry through the descriptor, so the zero count goes straight to the module.
         reinterpret_cast<ModuleDescriptorSingle*>(i.Descriptor())
             ->process_entry(i.Descriptor(), 0, 0);
     }},
    {"EventInThePast", "VXModule_base", "p_event->time_stamp >= SampleClock()",
     [](Instance& i) {
         // Stamp 0 is behind the clock at 16. The block that follows gives the module the occasion
         // to handle the overdue event.
         PinEvent e{0, EVENT_PIN_CHANGE, STATUS_STEADY, 4, kCount, nullptr};
         i.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &e);
         i.Process(8);
     }},
    {"SendDataInThePast", "VXPin", "sampleclock >= m_module->SampleClock()",
     [](Instance& i) { Command(i, kSendData, -5); }},
    {"ValueNowOfAListPin", "VXPin", "m_datatype == DT_FSAMPLE",
     [](Instance& i) { Command(i, kValueNow, kMode); }},
};

TEST(Preconditions, CheckedBuildReportsUncheckedBuildStaysSilent) {
    for (const char* module : {"test_module_single", "test_module_unchecked"}) {
        const bool checked = std::strcmp(module, "test_module_single") == 0;
        for (const Violation& v : kViolations) {
            Instance instance(vxtest::LoadModule(module), Options());
            instance.Open();
            instance.Process(16);
            // Clears reports from opening and the first block, so that exactly one is expected
            // after the provocation.
            vxhost::TakeAssertionReports();
            v.provoke(instance);
            const auto reports = vxhost::TakeAssertionReports();
            if (!checked) {
                // The same misuse on the unchecked build must leave no report, and the instance
                // has to come through it and be destroyed normally.
                EXPECT_TRUE(reports.empty()) << module << " " << v.name;
                continue;
            }
            // Stops the test here if the count is off, since the lines below index the first
            // report.
            ASSERT_EQ(reports.size(), 1u) << v.name;
            EXPECT_EQ(reports[0].source, v.source) << v.name;
            EXPECT_EQ(reports[0].text, v.text) << v.name;
        }
    }
}

TEST(Preconditions, FactoryReportsRequestsOfTheOtherGeneration) {
    Instance instance(vxtest::LoadModule("test_module_factory"), Options());
    instance.Open();
    vxhost::TakeAssertionReports();
    PinEvent e{0, EVENT_PIN_CHANGE, STATUS_STEADY, 1, kCount, nullptr};
    // Inserting events and asking about the queue belong to the single-module generation. The
    // factory module answers 0 to both and reports each one, hence two reports. Their text is the
    // bare condition "false", as there is no value being tested.
    EXPECT_EQ(instance.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &e), 0);
    EXPECT_EQ(instance.Dispatch(DISPATCH_QUEUE_EMPTY), 0);
    const auto reports = vxhost::TakeAssertionReports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) {
        EXPECT_EQ(r.source, "VXModule_base");
        EXPECT_EQ(r.text, "false");
    }
}

TEST(Preconditions, PostedEventInThePastIsReportedAndMovedToNow) {
    Instance instance(vxtest::LoadModule("test_module_factory"), Options());
    instance.SetClock(100);
    instance.Open();
    instance.Process(8);
    vxhost::TakeAssertionReports();
    // The clock is 100 + 8 = 108, so this asks for stamp 105. The event is reported but not
    // dropped: it is moved to 108 and delivered at the start of the next block.
    Command(instance, kPostEvent, -3);
    const auto reports = vxhost::TakeAssertionReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "p_time_stamp >= SampleClock()");
    instance.Process(8);
    EXPECT_EQ(Probe(instance).last_data_stamp, 108u);
}

}  // namespace
