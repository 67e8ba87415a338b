// LadderFilter control: identity, pins, open, pin changes (kernel choice, bass boost,
// structural resets) and the silence kernel.
#include "LadderFilter.h"

#include <new>

#include "LadderKernels.h"
#include "LadderRows.h"
#include "vx/VXPinDescription.h"

namespace {

// Selection table: key = emulate + 8 filter tap + 2 q tap. Gains are the floats nearest the
// decimals. The X tap with q tap 5 runs the five-stage kernels.
struct Selection {
    int row;
    float gain;
};
using ladder::RowIndex;
// clang-format off
constexpr Selection kSelection[40] = {
    {RowIndex("F2-Q2-analog"), 0.65f},  {RowIndex("F2-Q2-digital"), 0.5f},
    {RowIndex("F2-Q3-analog"), 0.65f},  {RowIndex("F2-Q3-digital"), 0.5f},
    {RowIndex("F2-Q4-analog"), 0.65f},  {RowIndex("F2-Q4-digital"), 0.5f},
    {RowIndex("F2-Q5-analog"), 0.65f},  {RowIndex("F2-Q5-digital"), 0.5f},
    {RowIndex("F3-Q2-analog"), 0.35f},  {RowIndex("F3-Q2-digital"), 0.25f},
    {RowIndex("F3-Q3-analog"), 0.35f},  {RowIndex("F3-Q3-digital"), 0.25f},
    {RowIndex("F3-Q4-analog"), 0.3f},   {RowIndex("F3-Q4-digital"), 0.25f},
    {RowIndex("F3-Q5-analog"), 0.25f},  {RowIndex("F3-Q5-digital"), 0.25f},
    {RowIndex("F4-Q2-analog"), 0.15f},  {RowIndex("F4-Q2-digital"), 0.12f},
    {RowIndex("F4-Q3-analog"), 0.15f},  {RowIndex("F4-Q3-digital"), 0.125f},
    {RowIndex("F4-Q4-analog"), 0.14f},  {RowIndex("F4-Q4-digital"), 0.125f},
    {RowIndex("F4-Q5-analog"), 0.14f},  {RowIndex("F4-Q5-digital"), 0.12f},
    {RowIndex("F5-Q2-analog"), 0.08f},  {RowIndex("F5-Q2-digital"), 0.06f},
    {RowIndex("F5-Q3-analog"), 0.08f},  {RowIndex("F5-Q3-digital"), 0.06f},
    {RowIndex("F5-Q4-analog"), 0.08f},  {RowIndex("F5-Q4-digital"), 0.06f},
    {RowIndex("F5-Q5-analog"), 0.08f},  {RowIndex("F5-Q5-digital"), 0.06f},
    {RowIndex("FX-Q2-analog"), -0.1f},  {RowIndex("FX-Q2-digital"), -0.075f},
    {RowIndex("FX-Q3-analog"), -0.2f},  {RowIndex("FX-Q3-digital"), -0.095f},
    {RowIndex("FX-Q4-analog"), -0.12f}, {RowIndex("FX-Q4-digital"), -0.055f},
    {RowIndex("F5-Q5-analog"), 0.08f},  {RowIndex("F5-Q5-digital"), 0.06f},
};
// clang-format on
constexpr bool AllRowsNamed() {
    for (const Selection& s : kSelection) {
        if (s.row < 0) return false;
    }
    return true;
}
static_assert(AllRowsNamed());

}  // namespace

// The framework calls this to make each instance; it must not throw.
VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) LadderFilter(host, host_data);
}

// The module's texts; they must live as long as the library, so they are constants.
void VXDescribeModule(ModuleInfo* info) {
    info->name = "TQ LP Filter 3";
    info->identifier = "TQ LP Filter 3";
    info->about =
        "TQ LP Filter 3\n"
        "Ladder filter module for Voxhall by the TQ module makers\n"
        "\n"
        "Free to use in any patch, free to pass on unchanged\n"
        "\n"
        "After T. Stilson and J. O. Smith, Analyzing the Moog VCF with Considerations for Digital "
        "Implementation (ICMC 1996)\n"
        "2, 3, 4 or 5 pole Stilson/Smith Moog with selectable resonance tap point\n"
        "\n"
        " * Pitch: 0-10V (2 - 10.5V) \n"
        " * Resonance: 0 - 10 V\n"
        " * Zing (F->Q): 0.1V -50V (10V default) {Expert Pin}\n"
        " * Filter Tap: 2-5 stages\n"
        " * Q Tap: 2-5 stages\n"
        " * Emulate: Analog or Digital \n"
        " * Variant: Clear or Fuzzy {Expert Pin}\n"
        " * Type: LP (Low pass), HP (High Pass)\n";
}

LadderFilter::LadderFilter(HostCallback host, intptr_t host_data)
    : VXModule_base(host, host_data) {}

bool LadderFilter::GetModuleInfo(ModuleInfo* info) {
    VXDescribeModule(info);
    return true;
}

bool LadderFilter::GetPinInfo(int32_t index, PinInfo* info) {
    // field, direction, data type, name, default (volts for samples), list text; in the order
    // of the kPin constants
    const VXPinDescription pins[] = {
        {&m_signal, DIR_INPUT, DT_FSAMPLE, "Signal", "0", nullptr},
        {&m_pitch, DIR_INPUT, DT_FSAMPLE, "Pitch", "5", nullptr},
        {&m_resonance, DIR_INPUT, DT_FSAMPLE, "Resonance", "5", nullptr},
        {&m_zing, DIR_INPUT, DT_FSAMPLE, "(Zing)", "10", "5,15,5,15"},
        {&m_type, DIR_INPUT, DT_LIST, "Type", "0", "LP=0, HP=1"},
        {&m_filter_tap, DIR_INPUT, DT_LIST, "Filter Tap", "3", "2 = 0, 3 = 1, 4 =2, 5 = 3, X = 4"},
        {&m_q_tap, DIR_INPUT, DT_LIST, "Q Tap", "3", "2 = 0, 3 = 1, 4 =2, 5 = 3"},
        {&m_emulate, DIR_INPUT, DT_LIST, "Emulate", "1", "Analog = 0, Digital = 1"},
        {&m_version, DIR_INPUT, DT_LIST, "(Version)", "0", "Clear = 0, Furry = 1"},
        {&m_bass_boost, DIR_INPUT, DT_LIST, "Bass Boost", "2",
         "None = 0, Low = 1, Default = 2, Extra = 3"},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
    };
    return VXDescribePin(pins, index, info);
}

bool LadderFilter::HasBuffers() const {
    return m_signal != nullptr && m_pitch != nullptr && m_resonance != nullptr &&
           m_zing != nullptr && m_output != nullptr;
}

void LadderFilter::InstallSelectedKernel() {
    int32_t key = static_cast<int32_t>(m_emulate) + 8 * static_cast<int32_t>(m_filter_tap) +
                  2 * static_cast<int32_t>(m_q_tap);
    if (key < 0 || key >= 40) key = 0;
    const Selection& selection = kSelection[key];
    m_output_gain = selection.gain;
    // A host holding fewer pins than described may never hand over some buffers; without all
    // of them the module can only stay silent.
    if (HasBuffers()) {
        SetProcessFunction(ladder::Kernel(selection.row, ladder::VersionOf(m_version)));
    } else {
        SetProcessFunction(ProcessFunctionOf<&LadderFilter::ProcessSilence>());
    }
}

void LadderFilter::ClearLadder() {
    for (float& state : m_stage) state = 0.0f;
    m_feedback = 0.0f;
}

void LadderFilter::Open() {
    m_reset = true;
    m_overload_count = 0;
    VXModule_base::Open();
    m_last_emulate = m_emulate;
    m_last_filter_tap = m_filter_tap;
    m_last_q_tap = m_q_tap;
    m_two_over_rate = static_cast<float>(2.0 / static_cast<double>(SampleRate()));
    // Always a filter kernel here, whatever the input's status.
    InstallSelectedKernel();
    ClearLadder();
    // Default bass boost until the first pin change, whatever the pin holds.
    m_bass_amount = 0.3;
    m_bass_threshold = 0.5f;
    // Placeholders: the first sample recomputes them, since m_reset is set.
    m_cutoff_coef = 0.5f;
    m_res_gain = 0.3f;
    m_last_pitch = 200.0f;
    m_last_resonance = 0.3f;
    // Not named by the open sequence; given values so nothing is read uninitialised.
    m_coef_a = m_coef_b = m_coef_c = 0.5f;
    m_res_pos = m_res_frac = 0.0f;
    m_res_index = 0;
    m_silence_countdown = BlockSize();
}

void LadderFilter::OnPinChange(VXPin*) {
    // A pin table smaller than eleven pins answers inert pins for the missing ones: a missing
    // Signal reads as steady (not streaming), a missing Output sends nothing.
    const int32_t status = GetPin(kPinSignal)->Status();
    GetPin(kPinOutput)->SendStatus(SampleClock(), status);

    switch (m_bass_boost) {
        case 0:
            m_bass_amount = 0.0;
            m_bass_threshold = 0.0f;
            break;
        case 1:
            m_bass_amount = 0.3;
            m_bass_threshold = 0.3f;
            break;
        case 2:
            m_bass_amount = 0.3;
            m_bass_threshold = 0.5f;
            break;
        case 3:
            m_bass_amount = 0.4;
            m_bass_threshold = 0.6f;
            break;
        default:
            break;
    }

    if (status < STATUS_STREAMING) {
        m_silence_countdown = BlockSize();
        SetProcessFunction(ProcessFunctionOf<&LadderFilter::ProcessSilence>());
        return;
    }

    InstallSelectedKernel();
    if (m_emulate == m_last_emulate && m_filter_tap == m_last_filter_tap &&
        m_q_tap == m_last_q_tap) {
        return;
    }
    // Structural reset: the ladder changed shape, so its states mean nothing any more; the
    // feedback is damped rather than cleared.
    m_last_emulate = m_emulate;
    m_last_filter_tap = m_filter_tap;
    m_last_q_tap = m_q_tap;
    m_feedback = m_feedback * 0.2f;
    for (float& state : m_stage) state = 0.0f;
    m_reset = true;
    m_two_over_rate = static_cast<float>(2.0 / static_cast<double>(SampleRate()));
}

void LadderFilter::ProcessSilence(int32_t start, int32_t count) {
    m_silence_countdown -= count;
    if (m_output != nullptr) {
        for (int32_t i = 0; i < count; ++i) m_output[start + i] = 0.0f;
    }
    m_last_emulate = m_emulate;
    m_last_filter_tap = m_filter_tap;
    m_last_q_tap = m_q_tap;
    ClearLadder();
    m_overload_count = 0;
    m_reset = true;
    m_two_over_rate = static_cast<float>(2.0 / static_cast<double>(SampleRate()));
    if (m_silence_countdown <= 0) CallHost(HOST_SLEEP);
}
