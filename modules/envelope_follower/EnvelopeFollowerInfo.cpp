// EnvelopeFollower's identity and pins, and the deliverable's creation entry.
#include <new>

#include "EnvelopeFollower.h"

VXModule_base* VXCreateModule(HostCallback host, intptr_t host_data) {
    return new (std::nothrow) EnvelopeFollower(host, host_data);
}

namespace {

// Every line with text ends with one blank; the last has no line break.
constexpr const char kAbout[] =
    "Contoura v.2.0.1 \n"
    "by WLN \n"
    "20 January 2012 \n"
    "\n"
    "Free software: use, copy and change it as you like. \n"
    "It comes without warranty of any kind. \n"
    "\n"
    "This module implements an envelope follower with noise gate, for making an envelope or "
    "a gate from an analog input and for de-noising a signal. \n"
    "\n"
    "The envelope is the peak, the average absolute value or the RMS of the input over a "
    "WIDTH interval (default 1 ms). When it exceeds the noise threshold (DENOISE=.0001 by "
    "default), the output is the continuous envelope, a rectangle (a gate signal) or a "
    "trapezoid whose leading and trailing edges are WIDTH wide. \n"
    "\n"
    "PREROLL is a WIDTH-delayed copy of the input. Use it in place of the input to hide the "
    "latency of the envelope. \n"
    "\n"
    "The envelope output multiplied by PREROLL, with the trapezoid shape, makes a "
    "*denoiser*. \n"
    "\n"
    "The NOPUMP parameter gives hysteresis: brief dropouts below the threshold do not close "
    "the rectangle or trapezoid, which would cause a 'pumping' sound. \n"
    "\n"
    "Revision History \n"
    "---------------- \n"
    "v.1.01 (2009-03-14): the preroll output updates properly. v.2.0 (2011-06-02): new "
    "version, named Contoura2, exposes width and nopump as inputs. v.2.0.1 (2012-01-20): "
    "rebuild with speed optimizations. ";

}  // namespace

bool EnvelopeFollower::GetModuleInfo(ModuleInfo* info) {
    info->name = "Contoura2";
    info->identifier = "WLN Contoura2";
    info->about = kAbout;
    return true;
}

bool EnvelopeFollower::GetPinInfo(int32_t index, PinInfo* info) {
    struct Row {
        void* variable;
        int32_t direction;
        int32_t data_type;
        const char* name;
        const char* default_text;  // null: left as found
        const char* list_text;     // null: left as found
    };
    const Row rows[] = {
        {&m_in, DIR_INPUT, DT_FSAMPLE, "In", "0", nullptr},
        {&m_denoise, DIR_INPUT, DT_FSAMPLE, "Denoise", ".01", nullptr},
        {&m_width_ms, DIR_INPUT, DT_FSAMPLE, "Width ms", "1", nullptr},
        {&m_nopump_ms, DIR_INPUT, DT_FSAMPLE, "Nopump ms", "100", nullptr},
        {&m_output, DIR_OUTPUT, DT_FSAMPLE, "Output", nullptr, nullptr},
        {&m_preroll, DIR_OUTPUT, DT_FSAMPLE, "Preroll", nullptr, nullptr},
        {&m_math, DIR_PARAMETER, DT_LIST, "Math", "0", "peak=0,avgabs=1,rms=2"},
        {&m_mode, DIR_PARAMETER, DT_LIST, "Mode", "0", "continuous=0,rectangle=1,trapezoid=2"},
    };
    constexpr int32_t kPinCount = static_cast<int32_t>(sizeof rows / sizeof rows[0]);
    if (index < 0 || index >= kPinCount) return false;
    const Row& row = rows[index];
    info->variable = row.variable;
    info->direction = row.direction;
    info->data_type = row.data_type;
    info->name = row.name;
    if (row.default_text != nullptr) info->default_text = row.default_text;
    if (row.list_text != nullptr) info->list_text = row.list_text;
    return true;
}
