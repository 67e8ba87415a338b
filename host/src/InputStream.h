// An input audio file read forward in blocks, as a render consumes it: a window of decoded
// frames (every channel) that moves along with the render's position, so memory stays the same
// whatever the file's length. Every feed of the file reads from the one window.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace vxhost {

class InputStream {
public:
    // Opens `path`; throws Error naming the file when it is missing or not audio.
    explicit InputStream(const std::string& path);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // From now on frames are delivered at `rate`, converted with libsamplerate's best-quality
    // sinc converter. Call before the first read.
    void ResampleTo(int32_t rate);

    const std::string& Path() const { return m_path; }
    int32_t Channels() const { return m_info.channels; }
    int32_t FileRate() const { return m_info.samplerate; }

    // Frames the stream delivers: the file's (an MPEG stream counted to its true end, which
    // reads it once), converted when it is resampled.
    int64_t Frames();
    // Whether the stream ends before `frames`: reads no further into a file of unknown length
    // than that takes.
    bool EndsBefore(int64_t frames);

    // Frames the header of a WAV file promises, when they are more than the file holds (it was
    // cut short); 0 otherwise.
    int64_t PromisedFrames() const { return m_promised; }
    // The frames the file holds, as its header or its reader says (before any conversion).
    int64_t HeldFrames() const { return m_info.frames; }

    // Makes frames [position, position + count) ready, as far as the stream reaches: returns
    // the interleaved frame at `position` and sets `available` (0 past the end). Frames before
    // `position` are let go; a later call for an earlier position starts the file again.
    const float* Window(int64_t position, int64_t count, int64_t* available);
    // `count` samples of one channel from `position` on; past the end 0, or with
    // `hold_last` the stream's last sample of that channel.
    void Read(int64_t position, int32_t count, int32_t channel, float* out, bool hold_last);

private:
    void Open();
    void Restart();
    // Adds frames at the end of the window; false once the stream has none left.
    bool Produce();
    // Decodes up to `frames` frames of the file into `out`; returns how many.
    int64_t Decode(float* out, int64_t frames);
    // Frames of the file read through to its end (or to `limit`), with a reader of its own.
    int64_t CountFileFrames(int64_t limit) const;

    std::string m_path;
    SNDFILE* m_file = nullptr;
    SF_INFO m_info{};
    bool m_estimated = false;              // an MPEG stream: the header's frame count is a guess
    std::optional<int64_t> m_file_frames;  // known exactly (from the header, or counted)
    int64_t m_promised = 0;
    int64_t m_decoded = 0;  // file frames decoded so far

    int32_t m_rate = 0;  // the rate delivered at when converting, else 0
    SRC_STATE* m_converter = nullptr;
    std::vector<float> m_input;  // decoded file frames waiting for the converter
    int64_t m_input_used = 0;
    int64_t m_input_frames = 0;
    bool m_input_end = false;

    std::optional<int64_t> m_frames;  // frames delivered, once known
    std::vector<float> m_window;      // interleaved
    int64_t m_window_start = 0;
    int64_t m_window_frames = 0;
    bool m_exhausted = false;
    std::vector<float> m_last;  // the last frame, once the stream reached it
};

// Frames libsamplerate's sinc converter makes of `frames` input frames at `ratio` with this
// many channels, when that follows from its position arithmetic alone; nullopt when the end
// falls so near a whole input frame that only a conversion tells.
std::optional<int64_t> ConvertedFrames(int64_t frames, double ratio, int32_t channels);

}  // namespace vxhost
