// The ladder kernels of the digital rows, and the table of all 76 as the module installs them.
// Built at -O3 (see CMakeLists.txt): the same bits as -O2, and these rows run faster.
#include "LadderKernelBody.h"

namespace ladder {
namespace {

constexpr int kDigitalRowCount = kRowCount - kFirstDigitalRow;

constexpr std::array<ProcessFunction, kDigitalRowCount> kDigitalKernels[2] = {
    KernelsFrom<Version::kClear, kFirstDigitalRow>(
        std::make_integer_sequence<int, kDigitalRowCount>()),
    KernelsFrom<Version::kFurry, kFirstDigitalRow>(
        std::make_integer_sequence<int, kDigitalRowCount>()),
};

}  // namespace

const ProcessFunction& Kernel(int row, Version version) {
    if (row < kFirstDigitalRow) return AnalogKernel(row, version);
    return kDigitalKernels[static_cast<int>(version)][static_cast<size_t>(row - kFirstDigitalRow)];
}

}  // namespace ladder
