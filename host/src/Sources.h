// Sources: what feeds each input pin of a patch (constants, list items, audio files,
// automation, other modules' outputs), resolved once, then turned into samples and pin changes
// block by block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PatchGraph.h"
#include "vxhost/AudioFile.h"
#include "vxhost/OutputFiles.h"

namespace vxhost::render {

// Resolves the sources of every node's inputs into its feeds; audio files are read once each
// and count as inputs of the batch.
class SourceResolver {
public:
    SourceResolver(PatchGraph& graph, float sample_rate, OutputBatch& batch)
        : m_graph(graph), m_rate(sample_rate), m_batch(&batch) {}

    void ResolveFeeds();
    // Frames of the longest audio input (0 without any): the render's default length.
    int64_t LongestFile() const { return m_longest_file; }

private:
    std::shared_ptr<const AudioData> LoadFile(const std::string& path, const std::string& origin);
    void ResolveFile(Feed& feed, std::string text, int32_t channel, const std::string& origin);
    void ParseValue(const PinDescription& pin, const Node& node, const std::string& text,
                    const std::string& origin, float* sample, int32_t* word) const;
    void ResolveSource(Node& node, const PinDescription& pin, Feed& feed, const Source& source,
                       const std::string& origin, int32_t node_index);

    PatchGraph& m_graph;
    float m_rate;
    OutputBatch* m_batch;
    std::map<std::string, std::shared_ptr<const AudioData>> m_files;
    int64_t m_longest_file = 0;
};

// The audio files the patch's inputs name (as the resolver reads them), with the sample rate
// each declares; files that cannot be read are left out (reading them later says why).
std::vector<std::pair<std::string, int32_t>> InputFileRates(const Patch& patch);

// The value of step automation in force at `time`.
float ValueAt(const Feed& feed, int64_t time);
// The item of step automation in force at `time`.
int32_t WordAt(const Feed& feed, int64_t time);
// The value of a ramp at `time` (moves the feed's search position forward).
float RampAt(Feed& feed, int64_t time);

// Fills the node's input buffer for the stretch [position, position + frames) and queues the
// pin changes that fall into it.
void FeedBlock(const PatchGraph& graph, Node& node, Feed& feed, int64_t position, int32_t frames);

}  // namespace vxhost::render
