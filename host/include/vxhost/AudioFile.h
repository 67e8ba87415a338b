// Audio files in and out of the renderer, through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vxhost {

/// How output samples are stored.
enum class SampleFormat { kFloat32, kPcm16, kPcm24 };

/// One audio file's samples.
struct AudioData {
    int32_t channels = 0;        ///< channels per frame
    int32_t sample_rate = 0;     ///< frames per second
    int64_t frames = 0;          ///< frames in the file
    std::vector<float> samples;  ///< interleaved, frames * channels
};

/// Reads one audio file as interleaved floats. Throws Error naming the file.
AudioData ReadAudioFile(const std::string& path);

/// The file's audio converted to `sample_rate` with libsamplerate's best-quality sinc
/// converter. Throws Error naming `path` when the conversion fails.
AudioData ResampleAudio(const AudioData& data, int32_t sample_rate, const std::string& path);

/// Writes mono float samples to a WAV file through a PendingFile.
void WriteWavFile(const std::string& path, const std::vector<float>& samples, float sample_rate,
                  SampleFormat format = SampleFormat::kFloat32);

/// Bytes one stored sample takes in `format`.
int32_t BytesPerSample(SampleFormat format);

/// Bytes an audio file of this shape takes, headers included (an upper bound).
int64_t AudioFileBytes(int64_t frames, int32_t channels, SampleFormat format);

/// The sample rate an audio file declares in its header, or 0 when it is not one libsndfile
/// reads.
int32_t AudioFileRate(const std::string& path);

/// What an audio file declares in its header (channels, rate, frames), its samples left unread;
/// all 0 when it is not one libsndfile reads.
AudioData AudioFileHeader(const std::string& path);

/// The libsndfile format (major | subtype) an output named `path` is written in: the type its
/// extension names (.wav, .flac, .aiff, .ogg, ...), in `format` where the type stores it, else
/// the nearest it does. Throws Error for an extension libsndfile does not write.
int OutputFileFormat(const std::string& path, SampleFormat format, bool rf64 = false);

/// True when a WAV file of this shape passes the 4 GiB limit of RIFF sizes and must be
/// written as RF64, whose sizes are 64 bits.
bool WavNeedsRf64(int64_t frames, int32_t channels, SampleFormat format);

}  // namespace vxhost
