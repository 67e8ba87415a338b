// The column reduction of a render's waveforms: each sample only moves its column's lowest and
// highest value, so the cost is a comparison or two per sample and the memory is fixed.

#include "vxhost/WaveOverview.h"

#include <algorithm>
#include <limits>

namespace vxhost {

WaveOverview::WaveOverview(int32_t max_columns)
    : m_max_columns(std::clamp(max_columns, 1, kMostColumns)) {}

int64_t WaveOverview::ColumnStart(int32_t column) const {
    // Both factors stay below 2^34 and 2^20, so the product fits.
    return (int64_t{column} * m_frames + m_columns - 1) / m_columns;
}

void WaveOverview::Reset(int64_t frames, float sample_rate) {
    m_frames = std::max<int64_t>(frames, 0);
    m_sample_rate = sample_rate;
    m_columns = static_cast<int32_t>(std::min<int64_t>(m_max_columns, m_frames));
    m_traces.clear();
}

size_t WaveOverview::AddTrace(TraceKind kind, std::string name, std::string source, bool items,
                              int32_t channels) {
    WaveTrace trace;
    trace.kind = kind;
    trace.name = std::move(name);
    trace.source = std::move(source);
    trace.items = items;
    const auto columns = static_cast<size_t>(m_columns);
    trace.channels.assign(static_cast<size_t>(std::max(channels, 1)),
                          TraceChannel{
                              std::vector<float>(columns, std::numeric_limits<float>::infinity()),
                              std::vector<float>(columns, -std::numeric_limits<float>::infinity()),
                          });
    m_traces.push_back(std::move(trace));
    return m_traces.size() - 1;
}

void WaveOverview::Accumulate(size_t trace, int32_t channel, int64_t position, const float* samples,
                              int32_t count) {
    if (m_columns == 0) return;
    TraceChannel& into = m_traces[trace].channels[static_cast<size_t>(channel)];
    const int64_t end = std::min(position + count, m_frames);
    int64_t at = std::max<int64_t>(position, 0);
    while (at < end) {
        // The column holding sample `at`, and where the next one starts.
        const auto column = static_cast<int32_t>(at * m_columns / m_frames);
        const int64_t stop = std::min(end, ColumnStart(column + 1));
        float lowest = into.minimum[static_cast<size_t>(column)];
        float highest = into.maximum[static_cast<size_t>(column)];
        // NaN fails both comparisons and so leaves the column as it was.
        for (; at < stop; ++at) {
            const float value = samples[at - position];
            if (value < lowest) lowest = value;
            if (value > highest) highest = value;
        }
        into.minimum[static_cast<size_t>(column)] = lowest;
        into.maximum[static_cast<size_t>(column)] = highest;
    }
}

}  // namespace vxhost
