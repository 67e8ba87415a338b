// An audio file being written under its temporary name (see PendingFile).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vxhost/AudioFile.h"
#include "vxhost/OutputFiles.h"

namespace vxhost {

class AudioWriter {
public:
    // `rf64`: the file will pass the 4 GiB limit of RIFF sizes (see WavNeedsRf64).
    AudioWriter(const PendingFile& target, float sample_rate, int32_t channels, SampleFormat format,
                bool rf64 = false);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Interleaved frames, gathered into large writes.
    void Write(const float* samples, int64_t frames);
    // Writes what is gathered and closes the file.
    void Finish();

private:
    void Flush();

    std::string m_path;
    SNDFILE* m_file = nullptr;
    int m_descriptor = -1;  // the temporary file, open for libsndfile
    int32_t m_channels = 1;
    std::vector<float> m_gathered;  // interleaved frames not yet written
};

}  // namespace vxhost
