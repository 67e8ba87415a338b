// What the benchmarks share: the noise they feed the modules and the median they report.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vxbench {

// `count` samples of white noise, uniform in -level .. level, the same for the same seed.
inline std::vector<float> Noise(size_t count, float level = 0.5f, uint32_t seed = 5) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-level, level);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = noise(generator);
    return samples;
}

// The median, so that a measurement another process on the machine interrupted weighs no more
// than one value; NaN for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace vxbench
