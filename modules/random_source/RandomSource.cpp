#include "RandomSource.h"

#include <new>

#include "SharedRandom.h"
#include "vx/VXPinDescription.h"
#include "vx/VXPlatform.h"

namespace {

// Draws land from 32767 to 65534, in the upper half of the table's index range.
constexpr int32_t kIndexOffset = SharedRandom::kDrawMax;

}  // namespace

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) Module(host, host_data);
}

void VXDescribeModule(ModuleInfo* info) {
    info->name = "B-Aleator";
    info->identifier = "Brennmoor VX Aleator";
    info->about =
        "Aleator random source by Brennmoor\n"
        "Version 1.5\n"
        "www.brennmoor.example";
}

Module::Module(HostCallback host, intptr_t host_data) : VXModule_base(host, host_data) {}

Module::~Module() = default;

bool Module::GetPinInfo(int32_t index, PinInfo* info) {
    const VXPinDescription pins[] = {
        {&m_gate, DIR_INPUT, DT_FSAMPLE, "Gate", "0", nullptr},
        {&m_out, DIR_OUTPUT, DT_FSAMPLE, "Out", nullptr, nullptr},
        {&m_mode, DIR_INPUT, DT_LIST, "Mode", "0", "Continuous,Gated,Mixed"},
    };
    return VXDescribePin(pins, index, info);
}

float Module::NoiseValue(int32_t draw) {
    return static_cast<float>(static_cast<double>(draw) / SharedRandom::kDrawMax - 0.5);
}

void Module::FillNoiseTable() {
    // Deliberately not seeded first: the table continues whatever sequence the shared
    // generator is in, so instances opened one after another get different tables.
    for (float& value : m_noise) value = NoiseValue(SharedRandom::Draw());
}

void Module::PlaceReadIndex() {
    m_read_index = static_cast<uint16_t>(SharedRandom::Draw() + kIndexOffset);
}

void Module::Open() {
    VXModule_base::Open();
    GetPin(kPinOut)->SendStatus(SampleClock(), STATUS_STREAMING);
    FillNoiseTable();
    SharedRandom::Seed(vx::TickCountMs());
    PlaceReadIndex();
    // No process function yet: "Out" stays unwritten until the first Mode change arrives.
}

void Module::OnPinChange(VXPin* pin) {
    // Seeding from the clock makes changes at the same sample land on the same position,
    // in this instance and in any other.
    SharedRandom::Seed(SampleClock());
    PlaceReadIndex();
    if (pin->Index() == kPinMode) {
        switch (static_cast<uint16_t>(m_mode)) {
            case kModeContinuous:
                SetProcessFunction(ProcessFunctionOf<&Module::ProcessContinuous>());
                break;
            case kModeGated:
                SetProcessFunction(ProcessFunctionOf<&Module::ProcessGated>());
                break;
            case kModeMixed:
                SetProcessFunction(ProcessFunctionOf<&Module::ProcessMixed>());
                break;
            default:
                break;  // an unknown item keeps the current function
        }
    }
    GetPin(kPinOut)->SendStatus(SampleClock(), STATUS_STREAMING);
}

void Module::ProcessContinuous(int32_t start, int32_t count) {
    Play<Playback::kContinuous>(start, count);
}

void Module::ProcessGated(int32_t start, int32_t count) { Play<Playback::kGated>(start, count); }

void Module::ProcessMixed(int32_t start, int32_t count) { Play<Playback::kMixed>(start, count); }

template <Module::Playback kPlayback>
void Module::Play(int32_t start, int32_t count) {
    float* out = m_out + start;
    const float* gate = m_gate + start;
    uint16_t index = m_read_index;
    for (int32_t k = 0; k < count; ++k) {
        if constexpr (kPlayback == Playback::kContinuous) {
            ++index;
            out[k] = m_noise[index];
        } else {
            // Written as "not low" so that a gate that is not a number counts as high.
            const bool high = !(gate[k] <= 0.0f);
            if constexpr (kPlayback == Playback::kGated) {
                out[k] = high ? m_noise[index] : 0.0f;
                index = static_cast<uint16_t>(index + (high ? 0 : 1));
            } else {
                index = static_cast<uint16_t>(index + (high ? 1 : 0));
                out[k] = high ? m_noise[index] : 0.0f;
            }
        }
    }
    m_read_index = index;
}
