// An audio file being written under its temporary name (see PendingFile).
//
// The writes themselves happen on a thread of the writer's own, one gathered buffer at a time,
// while the caller gathers the next: the render loop then costs what its modules cost, not
// that plus the kernel's copying into the page cache.
#pragma once

#include <sndfile.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vxhost/AudioFile.h"
#include "vxhost/Library.h"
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

    // Interleaved frames, gathered into large writes. Throws when an earlier write failed.
    void Write(const float* samples, int64_t frames);
    // Writes what is gathered and closes the file.
    void Finish();

private:
    // "cannot write 'PATH': REASON".
    Error Failure(const std::string& reason) const;
    // Hands the gathered frames to the writing thread, once it is done with the last ones.
    void Flush();
    // Waits until the writing thread has nothing in hand; throws what its last write met.
    void WaitForWriter();
    void WriteFrames(const float* samples, int64_t frames);
    void WriterLoop();
    void StopWriter();

    std::string m_path;
    SNDFILE* m_file = nullptr;
    int m_descriptor = -1;  // the temporary file, open for libsndfile
    int32_t m_channels = 1;
    std::vector<float> m_gathered;  // interleaved frames not yet handed over
    std::vector<float> m_writing;   // interleaved frames the thread is writing

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_handed = false;  // m_writing holds frames to write
    bool m_stop = false;
    std::string m_error;  // why the thread's last write failed
    std::thread m_writer;
};

}  // namespace vxhost
