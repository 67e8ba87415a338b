/// @file
/// The renderer: runs a patch of module instances block by block over a stretch of time, feeding
/// their inputs from files, constants, automation and each other, and writing their outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vxhost/Host.h"
#include "vxhost/Patch.h"

namespace vxhost {

enum class SampleFormat { kFloat32, kPcm16, kPcm24 };

struct RenderOptions {
    /// Used where the patch does not set them.
    float sample_rate = 48000.0f;
    int32_t block_size = 256;
    std::optional<Duration> length;  ///< default: the longest input file
    SampleFormat format = SampleFormat::kFloat32;
    /// Folders searched for modules given by bare name ("ladder" or "ladder.so").
    std::vector<std::string> module_dirs;
    /// Called after every block with the samples done and the total.
    std::function<void(int64_t done, int64_t total)> progress;
};

struct RenderResult {
    int64_t frames = 0;
    float sample_rate = 0.0f;
    std::vector<std::string> written;                    ///< files, in the order of the sinks
    std::map<std::string, std::vector<float>> captured;  ///< sinks without a path, by "from"
};

/// Renders the patch. Every problem (unknown module, pin, label, unreadable or mismatched input
/// file, cycle, unwritable output) throws Error with one line naming it, before any output file
/// appears: outputs are written under temporary names and renamed only once all succeeded.
RenderResult RenderPatch(const Patch& patch, const RenderOptions& options);

/// Finds a module: a path (relative to base_dir), or a bare name looked up as NAME.so in the
/// module folders. Throws Error listing where it looked.
std::string ResolveModulePath(const std::string& module, const std::string& base_dir,
                              const std::vector<std::string>& module_dirs);

/// Looks a pin up by name: case-insensitive, and "(Zing)" also answers to "Zing".
int32_t FindPinByName(const std::vector<PinDescription>& pins, std::string_view name);

/// A magnitude response measured with an impulse.
struct ResponseOptions {
    float sample_rate = 48000.0f;
    int32_t block_size = 256;
    int32_t length = 16384;     ///< samples of impulse response (rounded up to a power of two)
    float level = 0.1f;         ///< impulse height in sample units
    std::string input_pin;      ///< default: the first sample input
    std::string output_pin;     ///< default: the first sample output
    int32_t points = 400;       ///< log-spaced frequencies from 10 Hz to just below Nyquist
    std::vector<std::string> module_dirs;
};

struct ResponseCurve {
    std::vector<double> frequency_hz;
    std::vector<double> magnitude_db;  ///< output over impulse height
    std::vector<float> impulse_response;
};

ResponseCurve MeasureResponse(const std::string& module, const std::vector<PatchInput>& settings,
                              const ResponseOptions& options);

/// An output file written under a temporary name in the same folder and renamed into place by
/// Commit(); dropped without Commit(), the temporary file is removed. Throws Error naming the
/// path when the folder cannot be written.
class PendingFile {
public:
    explicit PendingFile(std::string path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& TemporaryPath() const { return m_temporary; }
    void Commit();

private:
    std::string m_path;
    std::string m_temporary;
    bool m_committed = false;
};

/// Reads one audio file as interleaved floats. Throws Error naming the file.
struct AudioData {
    int32_t channels = 0;
    int32_t sample_rate = 0;
    int64_t frames = 0;
    std::vector<float> samples;  ///< interleaved
};
AudioData ReadAudioFile(const std::string& path);
/// Writes mono float samples to a WAV file through a PendingFile.
void WriteWavFile(const std::string& path, const std::vector<float>& samples, float sample_rate,
                  SampleFormat format = SampleFormat::kFloat32);

}  // namespace vxhost
