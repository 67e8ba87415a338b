/// @file
/// A render's inputs and outputs reduced, while it runs, to the lowest and highest value in each
/// of a fixed number of columns: enough to draw the waveforms of a render of any length, in
/// memory that grows with the columns and the traces, never with the length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxhost {

/// Whether a trace is something a module was given or something the render wrote.
enum class TraceKind {
    kInput,   ///< an input pin, as its module received it
    kOutput,  ///< an output of the patch, as it was written (or captured)
};

/// One channel of a trace: per column, the lowest and highest value in it. A column that held
/// no finite value (only NaN) keeps minimum +infinity and maximum -infinity.
struct TraceChannel {
    std::vector<float> minimum;  ///< the lowest value of each column
    std::vector<float> maximum;  ///< the highest value of each column
};

/// One input pin or output of a render, reduced to columns.
struct WaveTrace {
    TraceKind kind = TraceKind::kInput;  ///< input pin or output
    /// Inputs: "node.pin" (the module's name in the patch). Outputs: the "node.pin" written,
    /// or several joined by " * " for an output that is their product.
    std::string name;
    /// Inputs: what feeds the pin: "ramp", "steps", an audio file as named in the patch with
    /// "#N" when one channel of it is picked, "node.pin" of a connection (with its scale and
    /// offset, as " x0.4 +6V"), or "samples" for a caller's buffer. Outputs: the file written,
    /// as named in the patch, or empty for a captured output.
    std::string source;
    /// True for a value-word pin (a list, a flag, a whole number) fed by steps: the values are
    /// its items' values, not samples.
    bool items = false;
    /// One entry per channel: several for a file of several channels split over copies of a
    /// module (RenderOptions::split_channels) and for the outputs of such a render.
    std::vector<TraceChannel> channels;
};

/// The waveforms of a render, for drawing: give RenderOptions::overview one and the render
/// fills it. It has a trace for every input pin fed by something that changes over time (an
/// audio file, a ramp, steps, another module's output) and for every output of the patch;
/// pins held at a constant, and pins fed by nothing, get none. Column `c` covers the samples
/// from ColumnStart(c) up to ColumnStart(c + 1).
class WaveOverview {
public:
    /// The most columns a render is reduced to unless told otherwise: twice the width of a
    /// picture a thousand pixels wide.
    static constexpr int32_t kDefaultColumns = 2000;
    /// The most columns allowed (higher requests are clamped to it).
    static constexpr int32_t kMostColumns = 1 << 20;

    /// An empty overview that will reduce a render to at most `max_columns` columns (clamped
    /// to 1 .. kMostColumns).
    explicit WaveOverview(int32_t max_columns = kDefaultColumns);

    /// The most columns, as asked for.
    int32_t MaxColumns() const { return m_max_columns; }
    /// The columns of the render reduced: MaxColumns(), or the render's length in samples
    /// when that is shorter (one sample per column).
    int32_t Columns() const { return m_columns; }
    /// The render's length in samples.
    int64_t Frames() const { return m_frames; }
    /// The render's sample rate in Hz.
    float SampleRate() const { return m_sample_rate; }
    /// Every trace: the inputs, node by node in the patch's order and pin by pin, then the
    /// outputs in the patch's order.
    const std::vector<WaveTrace>& Traces() const { return m_traces; }
    /// The first sample of `column`: ceil(column * Frames() / Columns()); Frames() for
    /// Columns().
    int64_t ColumnStart(int32_t column) const;

    /// Starts over for a render of `frames` samples at `sample_rate`: no traces, and
    /// min(MaxColumns(), frames) columns. Called by the render.
    void Reset(int64_t frames, float sample_rate);
    /// Adds a trace of `channels` channels, every column empty, and returns its index. Called
    /// by the render.
    size_t AddTrace(TraceKind kind, std::string name, std::string source, bool items,
                    int32_t channels);
    /// Takes `count` samples of one channel of a trace, the first of them sample `position`
    /// of the render, into the columns they fall in. Called by the render.
    void Accumulate(size_t trace, int32_t channel, int64_t position, const float* samples,
                    int32_t count);

private:
    int32_t m_max_columns;
    int32_t m_columns = 0;
    int64_t m_frames = 0;
    float m_sample_rate = 0.0f;
    std::vector<WaveTrace> m_traces;
};

}  // namespace vxhost
