// The ladder kernels of the analog rows. Built with the build's own optimisation: at -O3 their
// soft limiters run slower, where the digital rows run faster (LadderKernels.cpp).
#include "LadderKernelBody.h"

namespace ladder {
namespace {

constexpr std::array<ProcessFunction, kFirstDigitalRow> kAnalogKernels[2] = {
    KernelsFrom<Version::kClear, 0>(std::make_integer_sequence<int, kFirstDigitalRow>()),
    KernelsFrom<Version::kFurry, 0>(std::make_integer_sequence<int, kFirstDigitalRow>()),
};

}  // namespace

const ProcessFunction& AnalogKernel(int row, Version version) {
    return kAnalogKernels[static_cast<int>(version)][static_cast<size_t>(row)];
}

}  // namespace ladder
