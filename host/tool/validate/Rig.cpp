/*
 * Builds scripted scenarios and plays them through one module instance, call by call. A
 * ScenarioBuilder fills signals, statuses and events, and Take hands out a sorted copy. Rig::Open
 * passes the initial statuses and values to the host, then Call copies in the next input slice,
 * queues the events that are due, runs Process and compares the buffers with what it put there.
 * RunScenario only chooses call lengths and repeats Call. The clock m_position and the cursor
 * m_next_event tie these together, so a scenario is swapped midway through Continue. Broken
 * promises leave through Fail, which adds the rig's position to the message.
 */
#include "Rig.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

#include "AudioThreadCounter.h"
#include "Child.h"
#include "vxhost/MarkerNaN.h"

namespace vxvalidate {

namespace {

// Limits both the history kept for Where and the number of events CallText prints.
constexpr size_t kEventsShown = 6;

// Inputs are compared by bit pattern, because a float comparison would report an untouched NaN as
// changed and would miss 0.0 turning into -0.0.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Nine significant digits are enough to tell any two different floats apart, so a changed sample
// never prints as the same number twice.
std::string FloatText(float value) {
    std::ostringstream text;
    text.precision(9);
    text << value;
    return text.str();
}

}  // namespace

std::string DescribeEvent(const ScheduledEvent& event) {
    std::ostringstream text;
    text << "@" << event.time;
    if (event.type != EVENT_PIN_CHANGE) text << " type " << event.type;
    text << " pin " << event.pin << " status " << event.status << " value " << event.value;
    return text.str();
}

// Call stops at the first event that is not yet due, so an early event standing behind a later one
// would be held back until that one is delivered.
void SortEvents(std::vector<ScheduledEvent>& events) {
    std::stable_sort(
        events.begin(), events.end(),
        [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.time < b.time; });
}

std::string FormatRate(float rate) {
    std::ostringstream text;
    text.precision(9);
    text << rate << " Hz";
    return text.str();
}

// ---------------------------------------------------------------------------------------------
// Scenarios

ScenarioBuilder::ScenarioBuilder(const std::vector<vxhost::PinDescription>& pins, uint32_t length,
                                 uint64_t seed)
    : m_pins(pins), m_random(seed) {
    // The length has to be set before the loop below, since Default sizes each signal by it. Pins
    // that are not sample inputs keep an empty signal, which Rig::Call takes as nothing to copy.
    m_scenario.length = length;
    m_scenario.inputs.resize(pins.size());
    m_scenario.initial_status.assign(pins.size(), STATUS_STEADY);
    m_scenario.initial_value.assign(pins.size(), 0);
    for (const vxhost::PinDescription& pin : pins) {
        if (pin.IsOutput()) continue;
        if (pin.IsSample()) Default(pin.index);
        if (pin.IsList())
            m_scenario.initial_value[static_cast<size_t>(pin.index)] = pin.DefaultItem();
    }
}

// Any number may be asked about, also a negative one or one past the last pin; the range test
// comes first so that m_pins is never indexed with it.
bool ScenarioBuilder::IsSampleInput(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < m_pins.size() &&
           m_pins[static_cast<size_t>(pin)].IsSample() &&
           !m_pins[static_cast<size_t>(pin)].IsOutput();
}

// Has the same range test as IsSampleInput. HostileScenario relies on it when it asks about
// deliberately invalid pins.
bool ScenarioBuilder::IsListInput(int32_t pin) const {
    return pin >= 0 && static_cast<size_t>(pin) < m_pins.size() &&
           m_pins[static_cast<size_t>(pin)].IsList() &&
           !m_pins[static_cast<size_t>(pin)].IsOutput();
}

// Returns -1 for a module without sample inputs, so callers must test the result before using it
// as an index.
int32_t ScenarioBuilder::SignalPin() const {
    for (const vxhost::PinDescription& pin : m_pins) {
        if (IsSampleInput(pin.index)) return pin.index;
    }
    return -1;
}

// Signal and status are set together, so a later call for the same pin replaces both. The pin must
// be a valid index; it is not checked here.
void ScenarioBuilder::Constant(int32_t pin, float value) {
    const auto i = static_cast<size_t>(pin);
    m_scenario.inputs[i].assign(m_scenario.length, value);
    m_scenario.initial_status[i] = STATUS_STEADY;
}

void ScenarioBuilder::Default(int32_t pin) {
    Constant(pin, m_pins[static_cast<size_t>(pin)].DefaultSample());
}

// The amplitude must not be negative, as the distribution needs its lower bound first. One number
// is drawn per sample, so the scenario's length also decides what later random choices from the
// same generator turn out to be.
void ScenarioBuilder::Noise(int32_t pin, float offset, float amplitude) {
    const auto i = static_cast<size_t>(pin);
    std::uniform_real_distribution<float> noise(offset - amplitude, offset + amplitude);
    m_scenario.inputs[i].resize(m_scenario.length);
    for (float& sample : m_scenario.inputs[i]) sample = noise(m_random);
    m_scenario.initial_status[i] = STATUS_STREAMING;
}

void ScenarioBuilder::Ordinary(const std::vector<std::string>& steady) {
    const int32_t signal = SignalPin();
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    for (const vxhost::PinDescription& pin : m_pins) {
        if (!IsSampleInput(pin.index)) continue;
        // Pins are matched by name. A held pin gets its default even when it is the signal pin,
        // and draws nothing from the generator.
        const bool held = std::find(steady.begin(), steady.end(), pin.name) != steady.end();
        if (pin.index == signal && !held) {
            Noise(pin.index, 0.0f, 0.5f);
            continue;
        }
        const int choice = held ? 0 : kind(m_random);
        if (choice == 0) {
            Default(pin.index);
        } else if (choice == 1) {
            Constant(pin.index, level(m_random));
        } else {
            // Halving the centre keeps the noise within -1..1: a level of 0.8 gives the centre 0.4
            // and samples from -0.1 to 0.9.
            Noise(pin.index, level(m_random) * 0.5f, 0.5f);
        }
    }
}

// Gives the item's value, not its position in the list. A list without items falls back to the
// default, because size() - 1 would wrap round to a huge upper bound.
int32_t ScenarioBuilder::RandomItem(int32_t pin) {
    const vxhost::PinDescription& description = m_pins[static_cast<size_t>(pin)];
    if (description.items.empty()) return description.DefaultItem();
    std::uniform_int_distribution<size_t> pick(0, description.items.size() - 1);
    return description.items[pick(m_random)].value;
}

void ScenarioBuilder::RandomItems() {
    for (const vxhost::PinDescription& pin : m_pins) {
        if (IsListInput(pin.index))
            m_scenario.initial_value[static_cast<size_t>(pin.index)] = RandomItem(pin.index);
    }
}

// Looks at the statuses as they are now, so it has to come after Ordinary or Noise: a pin made
// streaming later gets no status changes.
void ScenarioBuilder::RandomChanges(int32_t count) {
    std::vector<int32_t> lists;
    std::vector<int32_t> streams;
    for (const vxhost::PinDescription& pin : m_pins) {
        if (IsListInput(pin.index)) lists.push_back(pin.index);
        if (IsSampleInput(pin.index) &&
            m_scenario.initial_status[static_cast<size_t>(pin.index)] == STATUS_STREAMING) {
            streams.push_back(pin.index);
        }
    }
    // A scenario of one sample would leave the range 1..length - 1 empty, and without a list or a
    // stream there is nothing to change.
    if (m_scenario.length < 2 || (lists.empty() && streams.empty())) return;
    std::uniform_int_distribution<uint32_t> when(1, m_scenario.length - 1);
    std::uniform_int_distribution<uint32_t> gap(1, 2000);
    for (int32_t n = 0; n < count; ++n) {
        const uint32_t time = when(m_random);
        // With both kinds of pin present, about two changes in three go to lists. With only one
        // kind, that kind takes them all.
        const bool list = !lists.empty() && (streams.empty() || m_random() % 3 != 0);
        if (list) {
            const int32_t pin = lists[m_random() % lists.size()];
            m_scenario.events.push_back(
                {time, EVENT_PIN_CHANGE, pin, STATUS_SINGLE, RandomItem(pin)});
        } else {
            const int32_t pin = streams[m_random() % streams.size()];
            m_scenario.events.push_back({time, EVENT_PIN_CHANGE, pin, STATUS_SINGLE, 0});
            // The return to streaming comes 1 to 2000 samples later and may fall past the end:
            // with length 1000, time 900 and gap 500 it is due at 1400, which RunScenario does not
            // reach.
            m_scenario.events.push_back(
                {time + gap(m_random), EVENT_PIN_CHANGE, pin, STATUS_STREAMING, 0});
        }
    }
}

// Scans the signals so that Rig::Call knows what it may demand of the outputs; one NaN, infinity
// or subnormal sample is enough to clear the matching flag. Whoever changes the signals afterwards
// has to set the flags too. The result is a copy, so the builder and its generator can still be
// used, as HostileScenario does.
Scenario ScenarioBuilder::Take() {
    SortEvents(m_scenario.events);
    for (const auto& input : m_scenario.inputs) {
        for (float sample : input) {
            if (!std::isfinite(sample)) m_scenario.finite_inputs = false;
            if (std::fpclassify(sample) == FP_SUBNORMAL) m_scenario.normal_inputs = false;
        }
    }
    return m_scenario;
}

// ---------------------------------------------------------------------------------------------
// The rig

Rig::Rig(std::shared_ptr<vxhost::ModuleLibrary> library, float rate, int32_t block)
    : m_library(std::move(library)), m_rate(rate), m_block(block) {
    vxhost::InstanceOptions options;
    options.sample_rate = rate;
    // A block of 64 thus gets buffers of 128 samples, and Call never runs more than the first 64
    // of them.
    options.block_size = block + kGuard;
    options.send_sample_rate = false;
    m_instance = std::make_unique<vxhost::Instance>(m_library, options);
    // The module is told the block the host will use; the buffers are longer, for the guards.
    m_instance->Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, rate);
    m_instance->Dispatch(DISPATCH_BLOCK_SIZE, 0, block);
}

// The order of this list is the order of m_recorded, which is indexed by position here and not by
// pin index.
std::vector<int32_t> Rig::SampleOutputs() const {
    std::vector<int32_t> outputs;
    for (const vxhost::PinDescription& pin : m_instance->Pins()) {
        if (pin.IsOutput() && pin.IsSample() && pin.index < m_instance->PinCount()) {
            outputs.push_back(pin.index);
        }
    }
    return outputs;
}

void Rig::Open(const Scenario& scenario) {
    m_scenario = scenario;
    m_next_event = 0;
    for (const vxhost::PinDescription& pin : m_instance->Pins()) {
        if (pin.IsOutput()) continue;
        const auto i = static_cast<size_t>(pin.index);
        // Pins the scenario has no entry for are left as the host set them.
        if (i >= scenario.initial_status.size()) continue;
        m_instance->SetInitialStatus(pin.index, scenario.initial_status[i]);
        if (!pin.IsSample()) m_instance->SetInitialValue(pin.index, scenario.initial_value[i]);
        if (pin.IsSample() && !scenario.inputs[i].empty())
            m_instance->Fill(pin.index, scenario.inputs[i][0]);
    }
    // Call appends to these vectors by position, so recording needs Open to have run first.
    // Opening also drops whatever was recorded before.
    m_recorded.assign(SampleOutputs().size(), {});
    m_instance->Open();
}

// An event exactly at the clock is kept for the next call: at clock 1000 one at 999 is skipped and
// one at 1000 stays. The initial statuses and values of the new scenario are not delivered, so a
// caller who needs them must add them as events, as CheckHostile does.
void Rig::Continue(const Scenario& scenario) {
    m_scenario = scenario;
    m_next_event = 0;
    while (m_next_event < m_scenario.events.size() &&
           m_scenario.events[m_next_event].time < m_position) {
        ++m_next_event;
    }
}

// Call moves m_position only after its checks, so a failure names the sample where the failing
// call began. m_delivered holds just the newest events, hence the separate total.
std::string Rig::Where() const {
    std::ostringstream text;
    if (!m_label.empty()) text << m_label << ", ";
    text << "rate " << FormatRate(m_rate) << ", block " << m_block << ", seed " << m_seed
         << ", call " << m_calls << " (" << m_last_frames << " samples from sample " << m_position
         << ")";
    text << "; events delivered: " << m_delivered_count;
    if (!m_delivered.empty()) {
        text << (m_delivered_count > m_delivered.size() ? ", the last: " : ": ");
        for (size_t i = 0; i < m_delivered.size(); ++i)
            text << (i ? "; " : "") << DescribeEvent(m_delivered[i]);
    }
    return text.str();
}

void Rig::CountAudioThread(bool on) {
    // The host's request log and event queue grow on their own; room made now keeps their
    // growth out of what the module is blamed for.
    if (on) m_instance->Reserve(1 << 14, 1 << 12);
    m_count_audio_thread = on;
}

// The event list behind this text is filled only while audio-thread counting is on, so it means
// nothing in other runs.
std::string Rig::CallText() const {
    std::string text = "in process call " + std::to_string(m_calls);
    if (m_calls == 1) {
        // The host delivers every input's value and status from open in the first call.
        text += " (the first after open, which delivered the values set at open for";
        for (const vxhost::PinDescription& pin : m_instance->Pins()) {
            if (!pin.IsOutput()) text += " '" + pin.name + "'";
        }
        text += ")";
    }
    if (m_call_events.empty()) return m_calls == 1 ? text : text + ", which delivered no event";
    text += ", which delivered";
    for (size_t i = 0; i < m_call_events.size() && i < kEventsShown; ++i) {
        const ScheduledEvent& event = m_call_events[i];
        const auto& pins = m_instance->Pins();
        // Scenarios may address pins that do not exist; those are shown by number alone.
        const bool named = event.pin >= 0 && static_cast<size_t>(event.pin) < pins.size();
        text += (i ? "; " : ": ") +
                (named ? "'" + pins[static_cast<size_t>(event.pin)].name + "' " : "") +
                DescribeEvent(event);
    }
    if (m_call_events.size() > kEventsShown) text += "; ...";
    return text;
}

// The bar separates what went wrong from the details needed to reproduce it.
void Rig::Fail(const std::string& what) const { throw CheckFailure(what + " | " + Where()); }

// Reads the host's buffer, which the next call overwrites. Before the first call the result is
// empty.
std::vector<float> Rig::LastOutput(int32_t pin) const {
    const float* buffer = m_instance->Buffer(pin);
    return std::vector<float>(buffer, buffer + m_last_frames);
}

void Rig::Call(int32_t frames) {
    // Zero and negative lengths become 1 and long ones the announced block, so a run never reaches
    // into the guard and the clock always moves on.
    frames = std::clamp(frames, 1, m_block);
    m_last_frames = frames;
    const auto size = static_cast<size_t>(m_block + kGuard);
    // Inputs: this stretch of the scenario's signals.
    const auto& pins = m_instance->Pins();
    m_input_copy.resize(pins.size());
    for (const vxhost::PinDescription& pin : pins) {
        const auto i = static_cast<size_t>(pin.index);
        if (pin.IsOutput() || !pin.IsSample() || i >= m_scenario.inputs.size() ||
            m_scenario.inputs[i].empty())
            continue;
        const std::vector<float>& signal = m_scenario.inputs[i];
        float* buffer = m_instance->Buffer(pin.index);
        for (size_t k = 0; k < size; ++k) {
            // The whole buffer is filled, past the run as well. With 1000 samples of signal and
            // the clock at 990, buffer sample 20 takes signal sample 10 when looping, and
            // otherwise the last one, 999.
            const size_t at = m_loop_inputs ? (m_position + k) % signal.size()
                                            : std::min<size_t>(m_position + k, signal.size() - 1);
            buffer[k] = signal[at];
        }
        if (!m_skip_checks) m_input_copy[i].assign(buffer, buffer + size);
    }
    // Events due in this call.
    const uint32_t end = m_position + static_cast<uint32_t>(frames);
    m_call_events.clear();
    while (m_next_event < m_scenario.events.size() && m_scenario.events[m_next_event].time < end) {
        const ScheduledEvent& event = m_scenario.events[m_next_event++];
        // An event whose time has already passed is moved to the first sample of this call. The
        // messages keep its scheduled time.
        m_instance->QueueEvent(PinEvent{std::max(event.time, m_position), event.type, event.status,
                                        event.value, event.pin, nullptr});
        ++m_delivered_count;
        if (m_count_audio_thread) m_call_events.push_back(event);
        m_delivered.push_back(event);
        if (m_delivered.size() > kEventsShown) m_delivered.erase(m_delivered.begin());
    }
    // Outputs: the marker over the run, the guard after it.
    if (m_outputs.empty()) m_outputs = SampleOutputs();
    const std::vector<int32_t>& outputs = m_outputs;
    for (int32_t pin : outputs) {
        float* buffer = m_instance->Buffer(pin);
        // With block 64 and a call of 16 samples, samples 0 to 15 get the marker and 16 to 127 the
        // guard, so a short call also exposes writes into the rest of its own block.
        std::fill(buffer, buffer + frames, vxhost::MarkerNaN());
        std::fill(buffer + frames, buffer + size, vxhost::GuardNaN());
    }
    m_instance->ClearRequests();
    // Counted before Process so that a failure or progress report names the call under way,
    // starting from 1; its events are already in the history by then.
    ++m_calls;
    if (m_report_each_call) ReportProgress(Where());
    try {
        // The steady clock, not the thread's CPU clock: on a virtual machine each read of that
        // is a system call of over a microsecond, as long as a whole call of a small block,
        // which would hide most of a slow path. The timing check's median of repeats keeps a
        // busy machine's preemptions out.
        const auto started = std::chrono::steady_clock::now();
        if (m_count_audio_thread) {
            // The result is dropped on purpose: counts from before this point must not be charged
            // to the module.
            TakeAudioThreadCount();
            {
                // Lives only for the inner scope, so counting has ended before the messages below
                // are put together, which uses the heap itself.
                CountAudioThreadCalls counting;
                m_instance->Process(frames);
            }
            const AudioThreadCount count = TakeAudioThreadCount();
            if (count.Any()) Fail(count.Describe() + " " + CallText());
        } else {
            m_instance->Process(frames);
        }
        m_process_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } catch (const vxhost::Error& error) {
        // Turns a host error into a CheckFailure, so that it carries the rig's position like the
        // other failures.
        Fail(std::string("the host refused the call: ") + error.what());
    }
    // The clock must move on here too, or the next call would repeat the same slice. Nothing is
    // recorded on this path.
    if (m_skip_checks) {
        m_position = end;
        return;
    }
    for (const vxhost::PinDescription& pin : pins) {
        const auto i = static_cast<size_t>(pin.index);
        // An empty copy means that no signal was written for this pin, so there is nothing to
        // compare.
        if (i >= m_input_copy.size() || m_input_copy[i].empty()) continue;
        const float* buffer = m_instance->Buffer(pin.index);
        // Covers the guard as well as the run: a module may not write to its inputs anywhere in
        // the buffer.
        for (size_t k = 0; k < size; ++k) {
            if (Bits(buffer[k]) != Bits(m_input_copy[i][k])) {
                Fail("input '" + pin.name + "' sample " + std::to_string(k) + " was changed from " +
                     FloatText(m_input_copy[i][k]) + " to " + FloatText(buffer[k]));
            }
        }
    }
    for (size_t o = 0; o < outputs.size(); ++o) {
        const int32_t pin = outputs[o];
        const std::string name = "output '" + pins[static_cast<size_t>(pin)].name + "'";
        const float* buffer = m_instance->Buffer(pin);
        for (int32_t k = 0; k < frames; ++k) {
            const float value = buffer[k];
            const std::string at = " sample " + std::to_string(k) + " of the call";
            // Has to come before the finite test, since the marker is itself a NaN and would be
            // reported as a bad result. It applies to non-finite input too.
            if (vxhost::IsMarkerNaN(value))
                Fail(name + at + " was not written (still the marker NaN)");
            const bool finite_expected = m_check_finite && m_scenario.finite_inputs;
            if (finite_expected && !std::isfinite(value)) {
                Fail(name + at + " is " + FloatText(value) + " for finite input");
            }
            // Rests on the finite test being in force, so CheckFinite(false) switches this one off
            // as well.
            if (finite_expected && m_scenario.normal_inputs &&
                std::fpclassify(value) == FP_SUBNORMAL) {
                Fail(name + at + " is subnormal (" + FloatText(value) +
                     ") for normal input: a decaying state needs a flush guard (VXDenormalGuard)");
            }
        }
        for (size_t k = static_cast<size_t>(frames); k < size; ++k) {
            if (!vxhost::IsGuardNaN(buffer[k])) {
                Fail(name + " sample " + std::to_string(k) + " was written past the run of " +
                     std::to_string(frames) + " samples (value " + FloatText(buffer[k]) + ")");
            }
        }
        if (m_record) m_recorded[o].insert(m_recorded[o].end(), buffer, buffer + frames);
    }
    m_position = end;
}

// Starts from the current clock, so it can be called again with a later `until` to go on, as
// CheckHostile does. It does nothing if the clock is already there.
void Rig::RunScenario(const BlockPattern& frames_for, uint32_t until) {
    const uint32_t stop = std::min(until, m_scenario.length);
    while (m_position < stop) {
        // Looks ahead with a cursor of its own, because only Call may consume events. An event
        // exactly at the clock counts as the next one, so a pattern can be given a next time equal
        // to the clock.
        size_t next = m_next_event;
        while (next < m_scenario.events.size() && m_scenario.events[next].time < m_position) ++next;
        const uint32_t next_time =
            next < m_scenario.events.size() ? m_scenario.events[next].time : UINT32_MAX;
        int32_t frames = frames_for(m_calls, m_position, next_time);
        // The last call is cut to what remains: 1000 samples in blocks of 256 run as 256, 256, 256
        // and 232.
        frames = static_cast<int32_t>(std::min<uint32_t>(
            static_cast<uint32_t>(std::clamp(frames, 1, m_block)), stop - m_position));
        Call(frames);
    }
}

}  // namespace vxvalidate
