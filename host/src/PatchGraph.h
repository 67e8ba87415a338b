// The patch as a graph of module instances: their libraries and pins, what feeds each input
// pin, which outputs feed which inputs, and the order they run in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vxhost/Files.h"
#include "vxhost/Host.h"
#include "vxhost/OutputFiles.h"
#include "vxhost/Patch.h"
#include "vxhost/PinValues.h"
#include "vxhost/Render.h"

namespace vxhost {
class InputStream;
}

namespace vxhost::render {

std::string Quoted(std::string_view text);
// "Signal, Pitch, ..." of the input (or output) pins, for messages.
std::string PinNames(const std::vector<PinDescription>& pins, bool outputs);
// "did you mean 'Pitch'? " when an input (or output) pin's name is near `name`, else nothing.
std::string NearestPin(const std::vector<PinDescription>& pins, const std::string& name,
                       bool outputs);
// "2, 3, X" of a list pin's items, for messages.
std::string ItemNames(const PinDescription& pin);
// "did you mean 'rms'? " when an item's label is near `label`, else nothing.
std::string NearestItem(const PinDescription& pin, const std::string& label);
// `path` relative to `dir` unless absolute.
std::string JoinPath(const std::string& dir, const std::string& path);
// Value-word pins (lists, flags, integers) take their value in the module field, not a buffer.
inline bool IsWordPin(const PinDescription& pin) { return !pin.IsSample(); }

enum class FeedKind { kUnfed, kConstant, kWord, kSamples, kSteps, kRamp, kConnection };

// What feeds one input pin, resolved to samples and item values.
struct Feed {
    FeedKind kind = FeedKind::kUnfed;
    int32_t pin = -1;
    bool word = false;  // a value-word pin (list, flag, integer): no buffer
    float constant = 0.0f;
    int32_t word_value = 0;
    // kSamples: one channel of an audio file, read as the render goes (shared by every feed
    // of the file), or samples the caller gave (`data`, `frames` of them).
    std::shared_ptr<InputStream> stream;
    int32_t channel = 0;
    std::shared_ptr<const std::vector<float>> data;
    int64_t frames = 0;
    // After the samples end the pin holds their last value, not 0.
    bool hold_after_end = false;
    // kSteps / kRamp, in samples, in time order.
    std::vector<int64_t> times;
    std::vector<float> values;
    std::vector<int32_t> words;
    size_t next = 0;  // first point not yet delivered (steps) / segment searched from (ramps)
    // kConnection.
    int32_t from_node = -1;
    int32_t from_pin = -1;
    float scale = 1.0f;  // kConnection / kSamples: gain and offset (sample units)
    float offset = 0.0f;
    int32_t status = STATUS_STEADY;  // the status this pin holds in the module
};

struct Consumer {
    int32_t node;
    int32_t feed;
};

struct Node {
    const PatchModule* setup = nullptr;
    std::string label;  // for messages
    std::shared_ptr<ModuleLibrary> library;
    std::vector<PinDescription> pins;
    PinMeanings meanings;  // what its pins measure, from its ports table
    std::vector<Feed> feeds;
    std::map<int32_t, std::vector<Consumer>> consumers;  // output pin -> fed inputs
    std::unique_ptr<Instance> instance;
    // Feeds that change from block to block (files, automation, connections); constants and
    // unfed pins are set once when the instance opens.
    std::vector<Feed*> changing_feeds;
};

struct PatchGraph {
    explicit PatchGraph(const Patch& patch) : patch(patch) {}

    // Loads every module of the patch (each library once) and what its pins mean; the module
    // files count as inputs of the batch, which no output may replace.
    void Load(const std::vector<std::string>& module_dirs, OutputBatch& batch,
              const std::function<PinMeanings(const std::string&)>& pin_meanings = {});
    // What the node's input pin measures (sample units when its table says nothing).
    const PinMeaning& MeaningOf(const Node& node, const PinDescription& pin) const;
    // Dependency order of the connected nodes; throws Error spelling out a cycle.
    void Order();

    // "patch.json: " for messages, or nothing.
    std::string Where() const { return patch.name.empty() ? "" : patch.name + ": "; }
    int32_t FindNode(std::string_view name) const;
    std::string NodeNames() const;
    // "node.pin" to an output sample pin (node, pin). A patch of one module may leave out the
    // node.
    std::pair<int32_t, int32_t> FindOutput(const std::string& reference,
                                           const std::string& origin) const;

    const Patch& patch;
    std::vector<Node> nodes;
    std::vector<int32_t> order;

private:
    std::string DescribeCycle(const std::vector<int32_t>& waiting) const;
};

}  // namespace vxhost::render
