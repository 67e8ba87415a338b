// Reading an input audio file forward in blocks through libsndfile, converted to the render's
// rate through libsamplerate where asked.

#include "InputStream.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vxhost/Files.h"
#include "vxhost/Host.h"

namespace vxhost {

namespace {

// Frames decoded (and converted) at a time: 64 KiB of each channel.
constexpr int64_t kChunkFrames = 16384;

uint32_t Little32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t Little64(const unsigned char* bytes) {
    return Little32(bytes) | static_cast<uint64_t>(Little32(bytes + 4)) << 32;
}

// The frames the data chunk of a WAV (or RF64) file declares, read from its header: libsndfile
// shortens its count to what the file holds and keeps the declared size to itself. 0 when the
// header does not say (a size left open by a writer that never finished it).
int64_t WavDeclaredFrames(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    unsigned char head[12];
    int64_t frames = 0;
    if (std::fread(head, 1, sizeof head, file) == sizeof head &&
        std::memcmp(head + 8, "WAVE", 4) == 0) {
        const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
        uint64_t rf64_data = 0;
        uint32_t block_align = 0;
        unsigned char chunk[8];
        // Chunks up to the data chunk; a header larger than this is no WAV file seen in use.
        for (int count = 0; count < 64 && std::fread(chunk, 1, sizeof chunk, file) == 8; ++count) {
            const uint32_t size = Little32(chunk + 4);
            unsigned char body[28] = {};
            const size_t wanted = std::min<size_t>(size, sizeof body);
            if (std::memcmp(chunk, "data", 4) == 0) {
                const uint64_t bytes = rf64 && size == 0xFFFFFFFFu ? rf64_data : size;
                const bool open_size = bytes == 0 || (!rf64 && bytes == 0xFFFFFFFFu);
                if (block_align > 0 && !open_size) {
                    frames = static_cast<int64_t>(bytes / block_align);
                }
                break;
            }
            if (std::fread(body, 1, wanted, file) != wanted) break;
            if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
                block_align = static_cast<uint32_t>(body[12]) | static_cast<uint32_t>(body[13])
                                                                    << 8;
            } else if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 16) {
                rf64_data = Little64(body + 8);
            }
            // Chunks before the data are small; a size past what fseek takes is no WAV header.
            const uint64_t rest = uint64_t{size} - wanted + (size & 1u);
            if (rest > 0x7FFFFFFFu || std::fseek(file, static_cast<long>(rest), SEEK_CUR) != 0) {
                break;
            }
        }
    }
    std::fclose(file);
    return frames;
}

double FractionAboveWhole(double x) {
    const double rest = x - static_cast<double>(std::lrint(x));
    return rest < 0.0 ? rest + 1.0 : rest;
}

}  // namespace

std::optional<int64_t> ConvertedFrames(int64_t frames, double ratio, int32_t channels) {
    // The converter makes an output frame at each input position 0, 1/ratio, 2/ratio, ...,
    // kept as a whole frame and a fraction that it wraps after every step, and stops where the
    // position plus one step reaches the end of the input (counted in samples of all
    // channels). The same steps in the same order give the same fractions; where the sum
    // lands next to the end, the rounding of the converter's own buffer offsets decides.
    const double step = 1.0 / ratio;
    int64_t whole = 0;
    double fraction = 0.0;
    int64_t made = 0;
    for (;;) {
        const double position = fraction + step;
        const auto left = static_cast<double>((frames - whole) * channels);
        if (std::fabs(position - left) < 1e-6) return std::nullopt;
        if (position >= left) return made;
        ++made;
        fraction += step;
        const double rest = FractionAboveWhole(fraction);
        whole += std::lrint(fraction - rest);
        fraction = rest;
    }
}

InputStream::InputStream(const std::string& path) : m_path(path) {
    if (const std::string problem = FileProblem(path); !problem.empty()) {
        throw Error("cannot read audio file '" + path + "': " + problem);
    }
    Open();
    if (m_info.channels < 1 || m_info.frames < 0) {
        sf_close(m_file);
        throw Error("audio file '" + path + "' has no channels");
    }
    // An MPEG stream's frame count is libsndfile's estimate from its bit rate; every other
    // type knows its length.
    m_estimated = (m_info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    if (!m_estimated) m_file_frames = m_info.frames;
    const int type = m_info.format & SF_FORMAT_TYPEMASK;
    if (type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX || type == SF_FORMAT_RF64) {
        const int64_t declared = WavDeclaredFrames(path);
        if (declared > m_info.frames) m_promised = declared;
    }
}

InputStream::~InputStream() {
    if (m_converter != nullptr) src_delete(m_converter);
    if (m_file != nullptr) sf_close(m_file);
}

void InputStream::Open() {
    m_file = sf_open(m_path.c_str(), SFM_READ, &m_info);
    if (m_file == nullptr) {
        throw Error("'" + m_path + "' is not an audio file libsndfile can read (" +
                    sf_strerror(nullptr) + ")");
    }
}

void InputStream::ResampleTo(int32_t rate) {
    if (rate == m_info.samplerate) return;
    int failure = 0;
    m_converter = src_new(SRC_SINC_BEST_QUALITY, m_info.channels, &failure);
    if (m_converter == nullptr) {
        throw Error("cannot resample '" + m_path + "': " + src_strerror(failure));
    }
    m_rate = rate;
    m_input.resize(static_cast<size_t>(kChunkFrames * m_info.channels));
}

int64_t InputStream::CountFileFrames(int64_t limit) const {
    InputStream counter(m_path);
    int64_t counted = 0;
    std::vector<float> scratch(static_cast<size_t>(kChunkFrames * m_info.channels));
    while (counted < limit) {
        const int64_t got = counter.Decode(scratch.data(), std::min(kChunkFrames, limit - counted));
        if (got == 0) break;
        counted += got;
    }
    return counted;
}

int64_t InputStream::Frames() {
    if (m_frames) return *m_frames;
    if (!m_file_frames) m_file_frames = CountFileFrames(INT64_MAX);
    if (m_converter == nullptr) {
        m_frames = *m_file_frames;
        return *m_frames;
    }
    const double ratio = static_cast<double>(m_rate) / m_info.samplerate;
    m_frames = ConvertedFrames(*m_file_frames, ratio, m_info.channels);
    if (!m_frames) {
        // The end is too close to call from the arithmetic: convert the file once to count.
        InputStream counter(m_path);
        counter.ResampleTo(m_rate);
        int64_t counted = 0;
        int64_t available = 0;
        do {
            counter.Window(counted, kChunkFrames, &available);
            counted += available;
        } while (available > 0);
        m_frames = counted;
    }
    return *m_frames;
}

bool InputStream::EndsBefore(int64_t frames) {
    if (m_frames) return *m_frames < frames;
    const double ratio =
        m_converter == nullptr ? 1.0 : static_cast<double>(m_rate) / m_info.samplerate;
    if (!m_file_frames) {
        // An MPEG stream: counted only as far as the question needs.
        const auto needed =
            static_cast<int64_t>(std::ceil(static_cast<double>(frames + 3) / ratio)) + 1;
        const int64_t counted = CountFileFrames(needed);
        if (counted >= needed) return false;
        m_file_frames = counted;
    }
    // A conversion of N frames makes N * ratio of them, give or take one: only a length next
    // to that needs the exact count.
    const double converted = static_cast<double>(*m_file_frames) * ratio;
    if (converted < static_cast<double>(frames - 2)) return true;
    if (converted > static_cast<double>(frames + 2)) return false;
    return Frames() < frames;
}

void InputStream::Restart() {
    sf_close(m_file);
    m_file = nullptr;
    Open();
    m_decoded = 0;
    if (m_converter != nullptr) src_reset(m_converter);
    m_input_used = m_input_frames = 0;
    m_input_end = false;
    m_window_start = m_window_frames = 0;
    m_exhausted = false;
}

int64_t InputStream::Decode(float* out, int64_t frames) {
    // A type that knows its length is read no further, so a file cut short is told apart from
    // one that ends where it says.
    if (m_file_frames && !m_estimated) frames = std::min(frames, *m_file_frames - m_decoded);
    if (frames <= 0) return 0;
    const sf_count_t got = sf_readf_float(m_file, out, frames);
    m_decoded += got;
    if (got == 0 && !m_estimated) {
        throw Error("audio file '" + m_path + "' is cut short: read " + std::to_string(m_decoded) +
                    " of " + std::to_string(*m_file_frames) + " frames");
    }
    return got;
}

bool InputStream::Produce() {
    if (m_exhausted) return false;
    const auto channels = static_cast<size_t>(m_info.channels);
    const size_t end = static_cast<size_t>(m_window_frames) * channels;
    if (m_window.size() < end + static_cast<size_t>(kChunkFrames) * channels) {
        m_window.resize(end + static_cast<size_t>(kChunkFrames) * channels);
    }
    float* out = m_window.data() + end;
    int64_t made = 0;
    if (m_converter == nullptr) {
        made = Decode(out, kChunkFrames);
    } else {
        // The converter holds back frames for its filter: it is fed until it gives some, or
        // has given all once the file is at its end.
        while (made == 0) {
            if (m_input_used == m_input_frames && !m_input_end) {
                m_input_frames = Decode(m_input.data(), kChunkFrames);
                m_input_used = 0;
                m_input_end = m_input_frames < kChunkFrames;
            }
            SRC_DATA conversion{};
            conversion.data_in = m_input.data() + m_input_used * m_info.channels;
            conversion.input_frames = static_cast<long>(m_input_frames - m_input_used);
            conversion.data_out = out;
            conversion.output_frames = static_cast<long>(kChunkFrames);
            conversion.src_ratio = static_cast<double>(m_rate) / m_info.samplerate;
            conversion.end_of_input = m_input_end ? 1 : 0;
            const int failure = src_process(m_converter, &conversion);
            if (failure != 0) {
                throw Error("cannot resample '" + m_path + "': " + src_strerror(failure));
            }
            m_input_used += conversion.input_frames_used;
            made = conversion.output_frames_gen;
            if (made == 0 && m_input_end && m_input_used == m_input_frames) break;
        }
    }
    if (made == 0) {
        m_exhausted = true;
        m_frames = m_window_start + m_window_frames;
        if (m_window_frames > 0) {
            const float* last = m_window.data() + (end - channels);
            m_last.assign(last, last + channels);
        }
        return false;
    }
    m_window_frames += made;
    return true;
}

const float* InputStream::Window(int64_t position, int64_t count, int64_t* available) {
    if (position < m_window_start) Restart();
    const int64_t end = position + count;
    const auto channels = static_cast<size_t>(m_info.channels);
    while (m_window_start + m_window_frames < end && !m_exhausted) {
        // Frames before `position` are done with: every feed of the file asks for the same
        // positions in order. The last frame stays for a pin that holds it after the end.
        const int64_t done = std::clamp<int64_t>(position - m_window_start, 0,
                                                 std::max<int64_t>(m_window_frames - 1, 0));
        if (done > 0) {
            std::memmove(m_window.data(), m_window.data() + static_cast<size_t>(done) * channels,
                         static_cast<size_t>(m_window_frames - done) * channels * sizeof(float));
            m_window_start += done;
            m_window_frames -= done;
        }
        Produce();
    }
    const int64_t window_end = m_window_start + m_window_frames;
    *available = std::clamp<int64_t>(window_end - position, 0, count);
    if (*available == 0) return nullptr;
    return m_window.data() + static_cast<size_t>(position - m_window_start) * channels;
}

void InputStream::Read(int64_t position, int32_t count, int32_t channel, float* out,
                       bool hold_last) {
    int64_t available = 0;
    const float* frames = Window(position, count, &available);
    const auto channels = static_cast<size_t>(m_info.channels);
    if (channels == 1) {
        std::copy(frames, frames + available, out);
    } else {
        for (int64_t i = 0; i < available; ++i) {
            out[i] = frames[static_cast<size_t>(i) * channels + static_cast<size_t>(channel)];
        }
    }
    float after = 0.0f;
    if (hold_last && available < count && !m_last.empty()) {
        after = m_last[static_cast<size_t>(channel)];
    }
    std::fill(out + available, out + count, after);
}

}  // namespace vxhost
