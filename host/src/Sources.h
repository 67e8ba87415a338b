// Sources: what feeds each input pin of a patch (constants, list items, audio files,
// automation, other modules' outputs), resolved once, then turned into samples and pin changes
// block by block.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "InputStream.h"
#include "PatchGraph.h"
#include "vxhost/AudioFile.h"
#include "vxhost/OutputFiles.h"

namespace vxhost::render {

// Resolves the sources of every node's inputs into its feeds; each audio file is opened once,
// for all the feeds it has, and counts as an input of the batch.
class SourceResolver {
public:
    // `resample`: files at another rate are converted to `sample_rate` instead of refused.
    // `note`: told of a file that holds less than its header promises, and of values outside
    // a pin's range.
    SourceResolver(PatchGraph& graph, float sample_rate, OutputBatch& batch, bool resample = false,
                   std::function<void(const std::string&)> note = {})
        : m_graph(graph),
          m_rate(sample_rate),
          m_batch(&batch),
          m_resample(resample),
          m_note(std::move(note)) {}

    void ResolveFeeds();
    // Frames of the longest audio input (0 without any): the render's default length. Finds
    // out every file's length, which may read the ones whose header does not tell it.
    int64_t LongestFile() const;
    // The files converted to the render's rate, as "path (22050 Hz)".
    const std::vector<std::string>& Resampled() const { return m_resampled; }

private:
    std::shared_ptr<InputStream> OpenFile(const std::string& path, const std::string& origin);
    // `scale` and `offset` (sample units) shape the file's samples as an attenuator would.
    void ResolveFile(Feed& feed, std::string text, int32_t channel, const std::string& origin,
                     float scale = 1.0f, float offset = 0.0f);
    void ParseValue(const PinDescription& pin, const Node& node, const std::string& text,
                    const std::string& origin, float* sample, int32_t* word) const;
    void ResolveSource(Node& node, const PinDescription& pin, Feed& feed, const Source& source,
                       const std::string& origin, int32_t node_index);

    PatchGraph& m_graph;
    float m_rate;
    OutputBatch* m_batch;
    bool m_resample;
    std::function<void(const std::string&)> m_note;
    mutable std::set<std::pair<const Node*, int32_t>> m_warned;  // pins told they are out of range
    std::map<std::string, std::shared_ptr<InputStream>> m_files;
    std::vector<std::string> m_resampled;
    int64_t m_longest_file = 0;  // of the samples the caller gave
};

// An audio file a patch input names, as the resolver reads it.
struct InputFile {
    std::string path;
    int32_t rate = 0;      // declared in its header
    int32_t channels = 0;  // declared in its header
    bool picked = false;   // one channel is picked ("in.wav#2" or a "channel")
    size_t node = 0;       // which input of which node names it
    size_t input = 0;
};

// The audio files the patch's inputs name; files that cannot be read are left out (reading
// them later says why).
std::vector<InputFile> InputFiles(const Patch& patch);

// The value of step automation in force at `time`.
float ValueAt(const Feed& feed, int64_t time);
// The item of step automation in force at `time`.
int32_t WordAt(const Feed& feed, int64_t time);
// The value of a ramp at `time` (moves the feed's search position forward).
float RampAt(Feed& feed, int64_t time);

// `frames` samples of a kSamples feed from `position` on into `out`: silence after their end,
// or their last value when the feed holds it.
void ReadSamples(const Feed& feed, int64_t position, int32_t frames, float* out);
// Where the samples of a kSamples feed end, when that is before `total`; a file's length is
// found out only as far as that takes.
std::optional<int64_t> EndBefore(const Feed& feed, int64_t total);

// Fills the node's input buffer for the stretch [position, position + frames) and queues the
// pin changes that fall into it.
void FeedBlock(const PatchGraph& graph, Node& node, Feed& feed, int64_t position, int32_t frames);

}  // namespace vxhost::render
