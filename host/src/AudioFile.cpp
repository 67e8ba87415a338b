// Reading input audio files and writing output ones through libsndfile.

#include "vxhost/AudioFile.h"

#include <fcntl.h>
#include <samplerate.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "AudioWriter.h"
#include "InputStream.h"
#include "vxhost/Files.h"
#include "vxhost/Host.h"

namespace vxhost {

// Copies a whole file into memory as interleaved samples, fetching it through the stream's window
// in pieces of 65536 frames.
AudioData ReadAudioFile(const std::string& path) {
    InputStream stream(path);
    AudioData data;
    data.channels = stream.Channels();
    data.sample_rate = stream.FileRate();
    data.frames = stream.Frames();
    // The frame count is tested by itself first, so the product after it stays far from
    // overflowing 64 bits. A stereo file may have at most 2^30 frames, as its 2^31 samples just
    // reach the limit.
    if (data.frames > int64_t{1} << 31 || data.frames * data.channels > int64_t{1} << 31) {
        throw Error("audio file '" + path + "' is too long to read whole");
    }
    data.samples.resize(static_cast<size_t>(data.frames * data.channels));
    constexpr int64_t kPiece = 1 << 16;
    // The last window may yield fewer frames than asked for, so only the available ones are
    // copied; what is not copied keeps the zeros that resize() put there.
    for (int64_t position = 0; position < data.frames; position += kPiece) {
        int64_t available = 0;
        const float* frames = stream.Window(position, kPiece, &available);
        std::copy(frames, frames + available * data.channels,
                  data.samples.begin() + position * data.channels);
    }
    return data;
}

int32_t BytesPerSample(SampleFormat format) {
    switch (format) {
        case SampleFormat::kPcm16:
            return 2;
        case SampleFormat::kPcm24:
            return 3;
        case SampleFormat::kFloat32:
            break;
    }
    return 4;
}

namespace {

// Room for a WAV header and its chunks (format, fact, ds64) in front of the samples.
constexpr int64_t kWavHeaderBytes = 1024;
// Samples an AudioWriter gathers before writing them out: 256 KiB of floats.
constexpr size_t kGatheredSamples = 65536;

// The sample part of a libsndfile format, to be combined with a container type in
// OutputFileFormat.
int SubtypeOf(SampleFormat format) {
    switch (format) {
        case SampleFormat::kPcm16:
            return SF_FORMAT_PCM_16;
        case SampleFormat::kPcm24:
            return SF_FORMAT_PCM_24;
        case SampleFormat::kFloat32:
            break;
    }
    return SF_FORMAT_FLOAT;
}

}  // namespace

// An upper estimate of the size: 48000 stereo frames of 24 bits give 48000 * 2 * 3 + 1024 = 289024
// bytes.
int64_t AudioFileBytes(int64_t frames, int32_t channels, SampleFormat format) {
    return frames * channels * BytesPerSample(format) + kWavHeaderBytes;
}

// Stereo floats take 8 bytes a frame, so the answer turns true at 536870785 frames, a little over
// three hours at 48 kHz.
bool WavNeedsRf64(int64_t frames, int32_t channels, SampleFormat format) {
    // The RIFF size field counts the bytes after its own 8-byte chunk header, in 32 bits.
    return AudioFileBytes(frames, channels, format) - 8 >
           int64_t{std::numeric_limits<uint32_t>::max()};
}

// Reads the format alone and leaves the samples empty. A file that cannot be opened gives a
// default AudioData, not an exception, and AudioFileRate passes on that default's rate.
AudioData AudioFileHeader(const std::string& path) {
    AudioData header;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return header;
    sf_close(file);
    header.channels = info.channels;
    header.sample_rate = info.samplerate;
    header.frames = info.frames;
    return header;
}

int32_t AudioFileRate(const std::string& path) { return AudioFileHeader(path).sample_rate; }

AudioData ResampleAudio(const AudioData& data, int32_t sample_rate, const std::string& path) {
    AudioData result;
    result.channels = data.channels;
    result.sample_rate = sample_rate;
    // Output rate over input rate: 1001 frames going from 48000 to 24000 Hz have ratio 0.5, and
    // room becomes ceil(500.5) + 1 = 502 frames.
    const double ratio = static_cast<double>(sample_rate) / data.sample_rate;
    // Room for the rounding of the converter; it reports how many frames it made.
    const auto room = static_cast<int64_t>(std::ceil(static_cast<double>(data.frames) * ratio)) + 1;
    if (room > int64_t{1} << 31 || room * data.channels > int64_t{1} << 31) {
        throw Error("audio file '" + path + "' is too long to resample");
    }
    result.samples.resize(static_cast<size_t>(room * data.channels));
    SRC_DATA conversion{};
    conversion.data_in = data.samples.data();
    conversion.input_frames = static_cast<long>(data.frames);
    conversion.data_out = result.samples.data();
    conversion.output_frames = static_cast<long>(room);
    conversion.src_ratio = ratio;
    conversion.end_of_input = 1;
    // An empty input skips the converter; output_frames_gen is then still zero from the
    // initialization and the result is empty too.
    if (data.frames > 0) {
        const int failure = src_simple(&conversion, SRC_SINC_BEST_QUALITY, data.channels);
        if (failure != 0) {
            throw Error("cannot resample '" + path + "': " + src_strerror(failure));
        }
    }
    // The buffer was sized by estimate, so it is cut to the frames the converter really made.
    result.frames = conversion.output_frames_gen;
    result.samples.resize(static_cast<size_t>(result.frames * data.channels));
    return result;
}

// Turns the extension into a container type, then picks the first codec that libsndfile accepts in
// it. The asked sample format is therefore a preference: a .flac asked for as float is written in
// 24 bits.
int OutputFileFormat(const std::string& path, SampleFormat format, bool rf64) {
    // A dot before the last slash belongs to a directory: "take.1/mix" has no extension and is
    // refused below.
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                                ? ""
                                : path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names libsndfile lists under another extension of the same type, and compressed types
    // it writes as a codec inside a container (Opus in Ogg) or lists under no extension.
    if (extension == "aif") extension = "aiff";
    if (extension == "ogg") extension = "oga";
    int major = 0;
    int compressed = 0;  // the codec of a compressed type, tried first
    if (extension == "opus") {
        major = SF_FORMAT_OGG;
        compressed = SF_FORMAT_OPUS;
    } else if (extension == "mp3") {
        major = SF_FORMAT_MPEG;
        compressed = SF_FORMAT_MPEG_LAYER_III;
    }
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    // Asks libsndfile for its container types one by one until an extension matches; types settled
    // above skip the search.
    for (int i = 0; i < count && major == 0 && !extension.empty(); ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (info.extension != nullptr && extension == info.extension) major = info.format;
    }
    // Raw files are refused although libsndfile lists them: they have no header to hold the rate
    // and the channels.
    if (major == 0 || extension == "raw") {
        throw Error("'" + path +
                    "' does not name an audio file type (use .wav, .flac, .aiff, "
                    ".ogg, .opus, .mp3, .caf, .w64, ...)");
    }
    // Only WAV has this larger variant; for other types the flag changes nothing.
    if (major == SF_FORMAT_WAV && rf64) major = SF_FORMAT_RF64;
    SF_INFO check{};
    check.samplerate = 48000;
    check.channels = 1;
    // The order is the preference. A zero first entry means no compressed codec and is skipped;
    // .ogg passes over the PCM and float entries and ends at Vorbis.
    for (const int subtype :
         {compressed, SubtypeOf(format), int{SF_FORMAT_PCM_24}, int{SF_FORMAT_PCM_16},
          int{SF_FORMAT_VORBIS}, int{SF_FORMAT_PCM_S8}}) {
        check.format = major | subtype;
        if (subtype != 0 && sf_format_check(&check)) return check.format;
    }
    throw Error("'" + path + "': this libsndfile cannot write ." + extension + " files");
}

AudioWriter::AudioWriter(const PendingFile& target, float sample_rate, int32_t channels,
                         SampleFormat format, bool rf64)
    : m_path(target.Path()) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sample_rate));
    info.channels = channels;
    info.format = OutputFileFormat(m_path, format, rf64);
    // The temporary file exists, empty. libsndfile's own open would truncate it, and ext4
    // takes a truncated file for one rewritten in place and writes it out when it is closed,
    // in the render's time; so it gets the file as it is. The descriptor stays ours.
    m_descriptor = ::open(target.TemporaryPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (m_descriptor >= 0) m_file = sf_open_fd(m_descriptor, SFM_WRITE, &info, SF_FALSE);
    if (m_file == nullptr) {
        // Saved at once, before a later call can overwrite errno.
        const int error = errno;
        // A constructor that throws runs no destructor, so an opened descriptor must be closed
        // here.
        if (m_descriptor < 0) throw Failure(std::strerror(error));
        ::close(m_descriptor);
        m_descriptor = -1;
        // libsndfile words some of its reasons "Error : ...": the line says so already.
        std::string reason = sf_strerror(nullptr);
        if (reason.starts_with("Error : ")) reason.erase(0, 8);
        throw Failure(reason);
    }
    // The PEAK chunk carries the time of writing; without it equal renders give equal files.
    sf_command(m_file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    m_channels = channels;
    // Both buffers get the same room because Flush swaps them, and Write takes the capacity as its
    // limit.
    m_gathered.reserve(kGatheredSamples);
    m_writing.reserve(kGatheredSamples);
    if (format != SampleFormat::kFloat32) sf_command(m_file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // Started last: the thread uses the file, the channel count and the buffers without further
    // checks.
    m_writer = std::thread([this] { WriterLoop(); });
}

Error AudioWriter::Failure(const std::string& reason) const {
    return Error("cannot write '" + m_path + "': " + reason);
}

// The thread is joined first, as it may still be writing through m_file. Frames gathered but not
// flushed are dropped, so a complete file needs Finish, after which nothing is left to do here.
AudioWriter::~AudioWriter() {
    StopWriter();
    if (m_file != nullptr) sf_close(m_file);
    if (m_descriptor >= 0) ::close(m_descriptor);
}

void AudioWriter::Write(const float* samples, int64_t frames) {
    const auto count = static_cast<size_t>(frames * m_channels);
    // With 40000 samples gathered and room for 65536, another 30000 hand over the 40000 first, so
    // the buffer never has to grow.
    if (m_gathered.size() + count > m_gathered.capacity()) Flush();
    // A block as large as the buffer is written directly on the caller's thread. Waiting first
    // keeps the frames in order and the file in the hands of one thread at a time.
    if (count >= m_gathered.capacity()) {
        WaitForWriter();
        WriteFrames(samples, frames);
        return;
    }
    m_gathered.insert(m_gathered.end(), samples, samples + count);
}

void AudioWriter::WriteFrames(const float* samples, int64_t frames) {
    if (sf_writef_float(m_file, samples, frames) != frames) {
        throw Failure(sf_strerror(m_file));
    }
}

// The error is not cleared when thrown, so each later wait throws it again.
void AudioWriter::WaitForWriter() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_handed; });
    if (!m_error.empty()) throw Error(m_error);
}

void AudioWriter::Flush() {
    if (m_gathered.empty()) return;
    WaitForWriter();
    {
        std::lock_guard lock(m_mutex);
        m_writing.swap(m_gathered);
        m_handed = true;
    }
    m_changed.notify_all();
    // After the swap this holds the frames already written; clearing drops them but keeps the
    // capacity.
    m_gathered.clear();
}

void AudioWriter::WriterLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_handed || m_stop; });
        // Stopping counts only when nothing is handed over, so a buffer still pending is written
        // before the thread ends.
        if (!m_handed) return;
        // Unlocked during the write so that the caller is not held up; m_handed stays true
        // meanwhile, which keeps Flush from swapping m_writing away.
        lock.unlock();
        std::string error;
        // An exception leaving a thread ends the process, so the failure travels as text to the
        // next WaitForWriter.
        try {
            WriteFrames(m_writing.data(),
                        static_cast<int64_t>(m_writing.size() / static_cast<size_t>(m_channels)));
        } catch (const Error& failure) {
            error = failure.what();
        }
        lock.lock();
        m_error = error;
        m_handed = false;
        m_changed.notify_all();
    }
}

void AudioWriter::StopWriter() {
    // Finish and the destructor both come here; after the first join there is nothing to do.
    if (!m_writer.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_writer.join();
}

void AudioWriter::Finish() {
    Flush();
    // Flush waits only for the buffer before the last one; this wait brings out a failure of the
    // last.
    WaitForWriter();
    StopWriter();
    const int result = sf_close(m_file);
    // Cleared before any throw, so that the destructor does not close the file a second time.
    m_file = nullptr;
    if (result != 0) throw Failure(sf_error_number(result));
    const int closed = ::close(m_descriptor);
    m_descriptor = -1;
    if (closed != 0) throw Failure(std::strerror(errno));
}

// Writes one channel; the path's extension decides the file type, WAV or not. Commit comes only
// after Finish has succeeded, so a failed write never reaches it.
void WriteWavFile(const std::string& path, const std::vector<float>& samples, float sample_rate,
                  SampleFormat format) {
    PendingFile target(path);
    AudioWriter writer(target, sample_rate, 1, format);
    writer.Write(samples.data(), static_cast<int64_t>(samples.size()));
    writer.Finish();
    target.Commit();
}

}  // namespace vxhost
