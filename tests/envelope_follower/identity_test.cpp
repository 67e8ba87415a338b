// contour's identity, pin descriptions and what it tells the host at open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContourHarness.h"

namespace {

using namespace contour_test;

// Checks what the module says about itself and how it behaves towards its host. Name, about text
// and pin table are read from the library without an instance, and raw pin queries go to an
// instance that is never opened. The lifecycle cases open an instance first, then process blocks
// and look at recorded requests, queue answers or output samples. State carries over between
// blocks of one instance, so the order of clock setting, open, changes and processing decides what
// each expectation sees.
TEST(ContourIdentity, NamesItselfAndDescribesTheModuleInItsAboutText) {
    const vxhost::ModuleIdentity id = Library()->Identity();
    EXPECT_EQ(id.name, "Contoura2");
    EXPECT_EQ(id.identifier, "WLN Contoura2");

    const std::string& about = id.about;
    EXPECT_EQ(about.rfind("Contoura v.2.0.1 \n", 0), 0u);
    // Stops here on an empty text, because back() on an empty string is undefined.
    ASSERT_FALSE(about.empty());
    EXPECT_NE(about.back(), '\n');
    // Every line with text ends with one blank (and only one).
    size_t line_start = 0;
    // The bound is inclusive so that a text ending in a newline still yields a final empty line.
    // The loop ends because the last line sets end to the size and line_start to one past it.
    while (line_start <= about.size()) {
        size_t end = about.find('\n', line_start);
        if (end == std::string::npos) end = about.size();
        const std::string line = about.substr(line_start, end - line_start);
        if (!line.empty()) {
            EXPECT_EQ(line.back(), ' ') << line;
            // The size check keeps the index valid for a line that consists of a single blank.
            EXPECT_FALSE(line.size() >= 2 && line[line.size() - 2] == ' ') << line;
        }
        line_start = end + 1;
    }
    for (const char* phrase : {"implements an envelope follower with noise gate", "default 1 ms",
                               "DENOISE=.0001 by default", "*denoiser*", "'pumping'", "PREROLL",
                               "NOPUMP", "\n\nRevision History \n---------------- \n", "v.1.01",
                               "v.2.0 ", "v.2.0.1", "Contoura2"}) {
        EXPECT_NE(about.find(phrase), std::string::npos) << phrase;
    }
    // The revision entries are the last line.
    const std::string last = about.substr(about.rfind('\n') + 1);
    EXPECT_NE(last.find("v.1.01"), std::string::npos);
    EXPECT_NE(last.find("v.2.0.1"), std::string::npos);
}

TEST(ContourIdentity, DescribesEightPins) {
    struct Expected {
        const char* name;
        int32_t direction;
        int32_t data_type;
        const char* default_text;
        const char* list_text;
    };
    // Rows are in pin index order, matching kIn to kMode in the harness.
    const Expected expected[] = {
        {"In", DIR_INPUT, DT_FSAMPLE, "0", ""},
        {"Denoise", DIR_INPUT, DT_FSAMPLE, ".01", ""},
        {"Width ms", DIR_INPUT, DT_FSAMPLE, "1", ""},
        {"Nopump ms", DIR_INPUT, DT_FSAMPLE, "100", ""},
        {"Output", DIR_OUTPUT, DT_FSAMPLE, "", ""},
        {"Preroll", DIR_OUTPUT, DT_FSAMPLE, "", ""},
        {"Math", DIR_PARAMETER, DT_LIST, "0", "peak=0,avgabs=1,rms=2"},
        {"Mode", DIR_PARAMETER, DT_LIST, "0", "continuous=0,rectangle=1,trapezoid=2"},
    };
    const std::vector<vxhost::PinDescription> pins = Library()->Pins();
    // Must be fatal: a longer pin list would index past the end of the expected table in the loop
    // below.
    ASSERT_EQ(pins.size(), 8u);
    for (size_t i = 0; i < pins.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(pins[i].name, expected[i].name);
        EXPECT_EQ(pins[i].direction, expected[i].direction);
        EXPECT_EQ(pins[i].data_type, expected[i].data_type);
        EXPECT_EQ(pins[i].default_text, expected[i].default_text);
        EXPECT_EQ(pins[i].list_text, expected[i].list_text);
    }
}

TEST(ContourIdentity, LeavesItemsWithoutValueAsFoundAndRefusesFurtherPins) {
    vxhost::Instance instance(Library());
    // The address matters as much as the text: comparing against this pointer shows whether a
    // field was written at all, even with an equal string.
    static const char kSentinel[] = "sentinel";
    auto prefilled = [] {
        PinInfo info{};
        info.default_text = kSentinel;
        info.list_text = kSentinel;
        info.name = kSentinel;
        return info;
    };
    PinInfo preroll = prefilled();
    EXPECT_EQ(instance.Dispatch(DISPATCH_PIN_INFO, kPreroll, 0, &preroll), 1);
    EXPECT_STREQ(preroll.name, "Preroll");
    EXPECT_EQ(preroll.direction, DIR_OUTPUT);
    EXPECT_EQ(preroll.data_type, DT_FSAMPLE);
    EXPECT_EQ(preroll.default_text, kSentinel);
    EXPECT_EQ(preroll.list_text, kSentinel);

    PinInfo in = prefilled();
    EXPECT_EQ(instance.Dispatch(DISPATCH_PIN_INFO, kIn, 0, &in), 1);
    EXPECT_EQ(in.list_text, kSentinel);

    // Takes the first index past the last pin, one further on, and one below the range.
    for (int32_t index : {8, 9, -1}) {
        PinInfo beyond = prefilled();
        EXPECT_EQ(instance.Dispatch(DISPATCH_PIN_INFO, index, 0, &beyond), 0) << index;
        EXPECT_EQ(beyond.name, kSentinel);
    }
}

TEST(ContourLifecycle, OpenReportsBothOutputsStreamingAtTheCurrentClock) {
    vxhost::Instance instance(Library());
    // Set before Open, since the status reports are expected to carry the clock as it stands at
    // that moment.
    instance.SetClock(5000);
    instance.Open();
    std::vector<vxhost::HostRequest> statuses;
    for (const vxhost::HostRequest& r : instance.Requests()) {
        if (r.opcode == HOST_PIN_STATUS) statuses.push_back(r);
    }
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].index, kOutput);
    EXPECT_EQ(statuses[1].index, kPreroll);
    for (const vxhost::HostRequest& r : statuses) {
        EXPECT_EQ(r.value, STATUS_STREAMING);
        EXPECT_EQ(static_cast<uint32_t>(r.ptr), 5000u);
    }
    // Nothing is sent again while processing or on setting changes.
    instance.ClearRequests();
    instance.ChangePin(kMode, STATUS_STEADY, 2, 3);
    instance.Process(64);
    EXPECT_EQ(instance.CountRequests(HOST_PIN_STATUS), 0u);
}

TEST(ContourLifecycle, AnswersWhetherItsEventQueueIsEmpty) {
    vxhost::Instance instance(Library());
    instance.Open();
    instance.Process(16);
    EXPECT_EQ(instance.Dispatch(DISPATCH_QUEUE_EMPTY), 1);
    // Stamped 10 samples ahead, inside the next block of 16, so the queue holds it until that
    // block is processed.
    PinEvent event{instance.Clock() + 10, EVENT_PIN_CHANGE, STATUS_STEADY, 1, kMode, nullptr};
    instance.Dispatch(DISPATCH_INSERT_EVENT, 0, 0, &event);
    EXPECT_EQ(instance.Dispatch(DISPATCH_QUEUE_EMPTY), 0);
    instance.Process(16);
    EXPECT_EQ(instance.Dispatch(DISPATCH_QUEUE_EMPTY), 1);
    EXPECT_TRUE(vxhost::TakeAssertionReports().empty());
}

// The host may hold more pins than described: the extra ones share the last pin's field,
// so a change on pin 9 sets Mode.
TEST(ContourLifecycle, ExtraHostPinsShareTheModeField) {
    Scenario s = Scenario::Make(200, 4000.0f);
    s.pin_count = 10;
    std::fill(s.in.begin() + 4, s.in.begin() + 14, 0.5f);
    s.changes.push_back({0, 9, 2});
    const Outputs out = RunScenario(s);
    // The 0.5 burst reaches the full window at sample 4, where step 1 of 4 gives 0.25. Continuous
    // mode would scale the peak instead and give 0.125, so this value proves that the change
    // reached Mode.
    EXPECT_EQ(out.output[4], 0.25f);  // trapezoid: a leading edge of 4 samples
    EXPECT_EQ(out.output[7], 1.0f);
}

// Reopening starts afresh: fill phase, measure and gate.
TEST(ContourLifecycle, ReopenResetsWindowAndGate) {
    vxhost::InstanceOptions options;
    options.sample_rate = 4000.0f;
    options.block_size = 64;
    vxhost::Instance instance(Library(), options);
    // The rectangle has no edges, so an open gate shows as 1.0 at once and a closed one as 0.0.
    instance.SetInitialValue(kMode, 1);
    instance.Open();
    std::fill_n(instance.Buffer(kIn), 64, 0.5f);
    instance.Process(64);
    EXPECT_EQ(instance.Buffer(kOutput)[63], 1.0f);
    instance.Dispatch(DISPATCH_OPEN);
    // The input buffer still holds 0.5. A window kept from before would therefore show up as
    // nonzero samples among the first four.
    instance.Process(64);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(instance.Buffer(kOutput)[i], 0.0f) << i;
        EXPECT_EQ(instance.Buffer(kPreroll)[i], 0.0f) << i;
    }
    EXPECT_EQ(instance.Buffer(kOutput)[4], 1.0f);
}

}  // namespace
