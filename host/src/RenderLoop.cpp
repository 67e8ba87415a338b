// The render loop: opens the patch's instances and output files, then runs every instance
// block by block in dependency order, forwards the statuses they report, and writes or keeps
// their outputs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "AudioWriter.h"
#include "PatchGraph.h"
#include "Prefault.h"
#include "Sources.h"
#include "Text.h"
#include "vx/VXFinite.h"
#include "vxhost/GeneratorSeed.h"
#include "vxhost/Render.h"

namespace vxhost {

namespace {

ModuleCall g_module_call;

using namespace render;
using text::EndsWithIgnoreCase;

// Seconds on the steady clock, for timing process calls. Not the thread's CPU clock: on a
// virtual machine each read of that is a system call of over a microsecond, two per block,
// which would count as the render's own cost and swamp what it measures.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The name of a module's copy for a channel past the first.
std::string ChannelSuffix(int32_t channel) { return "#" + std::to_string(channel + 1); }

// What feeds a traced input, as the overview names it. `whole_file`: the file's channels are
// split over copies of the module, so the trace shows them all.
std::string TracedSource(const Source& source, bool whole_file) {
    std::ostringstream text;
    switch (source.kind) {
        case SourceKind::kRamp:
            return "ramp";
        case SourceKind::kSteps:
            return "steps";
        case SourceKind::kBuffer:
            return "samples";
        case SourceKind::kConnection:
            text << source.text;
            break;
        case SourceKind::kText:
        case SourceKind::kConstant:
        case SourceKind::kFile:
            // A file, named as written ("in.wav#2" stays so).
            text << source.text;
            if (!whole_file && source.channel != 0) text << "#" << source.channel;
            break;
    }
    // A connection's or a file's attenuator and offset.
    if (source.scale != 1.0f) text << " x" << source.scale;
    if (source.offset != 0.0f) {
        text << (source.offset > 0.0f ? " +" : " ") << source.offset * kVoltsPerSampleUnit << "V";
    }
    return text.str();
}

// For a patch of one module fed multichannel files without a channel pick: `split` becomes the
// patch with one copy of the module per channel, each fed its channel of those files and
// sharing the other inputs. Returns the channel count (1: no such file, `split` untouched).
int32_t SplitChannels(const Patch& patch, Patch& split) {
    const std::vector<InputFile> files = InputFiles(patch);
    const InputFile* first = nullptr;
    for (const InputFile& file : files) {
        if (file.picked || file.channels < 2) continue;
        if (first == nullptr) {
            first = &file;
        } else if (file.channels != first->channels) {
            const std::string& origin = patch.nodes[file.node].inputs[file.input].origin;
            throw Error((origin.empty() ? "" : origin + ": ") + Quoted(file.path) + " has " +
                        std::to_string(file.channels) + " channels and " + Quoted(first->path) +
                        " " + std::to_string(first->channels) +
                        "; multichannel inputs must have the same count (or pick one with #N)");
        }
    }
    if (first == nullptr) return 1;
    const int32_t channels = first->channels;
    const PatchModule& module = patch.nodes.front();
    split = patch;
    split.nodes.clear();
    for (int32_t c = 0; c < channels; ++c) {
        PatchModule copy = module;
        if (c > 0) copy.name += ChannelSuffix(c);
        copy.origin = (module.origin.empty() ? module.name : module.origin) + " (channel " +
                      std::to_string(c + 1) + ")";
        for (const InputFile& file : files) {
            if (!file.picked && file.channels > 1) copy.inputs[file.input].source.channel = c + 1;
        }
        split.nodes.push_back(std::move(copy));
    }
    return channels;
}

// A capture reserves room for the whole render up to this many values (1 GiB of floats), and
// grows past it as it fills.
constexpr int64_t kReservedValues = int64_t{1} << 28;

struct Sink {
    const PatchOutput* setup = nullptr;
    // By channel, the outputs (node, pin) whose product it writes.
    std::vector<std::vector<std::pair<int32_t, int32_t>>> from;
    std::string key;
    PendingFile* file = nullptr;  // owned by the batch
    std::unique_ptr<AudioWriter> writer;
    std::vector<float>* capture = nullptr;
    size_t overview_trace = 0;  // its trace in RenderOptions::overview
    // Integer files: samples beyond full scale, clipped to it as they are written.
    int64_t clipped = 0;
    float peak = 0.0f;
};

class Renderer {
public:
    // `channels`: how many copies of the patch's module split_channels made.
    Renderer(const Patch& patch, const RenderOptions& options, int32_t channels = 1)
        : m_patch(patch), m_options(options), m_channels(channels), m_graph(patch) {}

    RenderResult Run() {
        m_batch = m_options.outputs != nullptr ? m_options.outputs : &m_own_batch;
        m_rate = m_patch.sample_rate.value_or(m_options.sample_rate);
        if (m_options.rate_from_inputs && !m_patch.sample_rate) ChooseRateFromInputs();
        m_block = m_patch.block_size.value_or(m_options.block_size);
        if (!(m_rate >= 1000.0f && m_rate <= 768000.0f)) {
            throw Error("sample rate " + std::to_string(m_rate) + " is outside 1000 .. 768000 Hz");
        }
        if (m_block < 1 || m_block > 65536) {
            throw Error("block size " + std::to_string(m_block) + " is outside 1 .. 65536");
        }
        if (m_patch.nodes.empty()) throw Error(m_graph.Where() + "no modules to run");
        m_graph.Load(m_options.module_dirs, *m_batch, m_options.pin_meanings);
        SourceResolver sources(m_graph, m_rate, *m_batch, m_options.resample, m_options.note);
        sources.ResolveFeeds();
        if (!sources.Resampled().empty() && m_options.note) {
            std::string files;
            for (const std::string& file : sources.Resampled()) {
                files += (files.empty() ? "" : ", ") + file;
            }
            m_options.note("resampled to " + std::to_string(static_cast<int>(m_rate)) +
                           " Hz: " + files);
        }
        m_graph.Order();
        ResolveLength(sources);
        NoteShortFiles();
        OpenSinks();
        OpenInstances();
        if (m_options.started) m_options.started(m_rate);
        if (m_options.overview) StartOverview();
        Render();
        return Finish();
    }

private:
    // The rate the input files agree on. Files that disagree are refused, naming each rate,
    // unless they are to be resampled: then the highest of their rates, so no file loses
    // bandwidth.
    void ChooseRateFromInputs() {
        const std::vector<InputFile> files = InputFiles(m_patch);
        if (files.empty()) return;
        const InputFile* highest = &files.front();
        bool agree = true;
        bool several = false;  // a file is named twice when its channels feed copies of a module
        for (const InputFile& file : files) {
            agree = agree && file.rate == files.front().rate;
            several = several || file.path != files.front().path;
            if (file.rate > highest->rate) highest = &file;
        }
        if (!agree && !m_options.resample) {
            std::string rates;
            std::vector<std::string> named;
            for (const InputFile& file : files) {
                if (std::find(named.begin(), named.end(), file.path) != named.end()) continue;
                named.push_back(file.path);
                rates += (rates.empty() ? "" : ", ") + Quoted(file.path) + " " +
                         std::to_string(file.rate) + " Hz";
            }
            throw Error(m_graph.Where() + "the input files disagree on the sample rate (" + rates +
                        "); give --resample to convert them (to --rate, else to the highest)");
        }
        m_rate = static_cast<float>(highest->rate);
        if (!m_options.note) return;
        if (!agree) {
            m_options.note("rendering at " + std::to_string(highest->rate) +
                           " Hz, the highest sample rate of the input files (that of " +
                           Quoted(highest->path) + ")");
        } else if (m_rate != 48000.0f) {
            m_options.note("rendering at " + std::to_string(highest->rate) +
                           " Hz, the sample rate of " + Quoted(highest->path) +
                           (several ? " and the other input files" : ""));
        }
    }

    // A given length reads no input file's length: a file whose header does not tell it would
    // be read through to find it.
    void ResolveLength(const SourceResolver& sources) {
        const std::optional<Duration> length = m_options.length ? m_options.length : m_patch.length;
        const int64_t longest_file = length ? 0 : sources.LongestFile();
        if (length) {
            m_total = length->ToSamples(m_rate);
        } else if (longest_file > 0) {
            m_total = longest_file;
        } else {
            throw Error(m_graph.Where() +
                        "no input file sets the length; give one (e.g. --length 2s" +
                        std::string(m_patch.name.empty() || m_patch.name == "command line"
                                        ? ")"
                                        : " or \"length\": \"2s\" in the patch)"));
        }
        if (m_total < 1) throw Error(m_graph.Where() + "the length must be at least one sample");
        if (m_total > int64_t{1} << 34) throw Error(m_graph.Where() + "the length is too long");
    }

    // An input file that ends before the render does leaves its pin at zero (0 V, silence)
    // from there, or at its last value where the pin holds it: said once per pin, since a
    // control file that stops short changes the sound (a Pitch file ending drops the ladder's
    // cutoff to its lowest).
    void NoteShortFiles() {
        if (!m_options.note) return;
        for (const Node& node : m_graph.nodes) {
            for (const Feed& feed : node.feeds) {
                if (feed.kind != FeedKind::kSamples) continue;
                const std::optional<int64_t> end = EndBefore(feed, m_total);
                if (!end) continue;
                std::ostringstream text;
                text << "warning: " << node.label << ": the file feeding '"
                     << node.pins[static_cast<size_t>(feed.pin)].name << "' ends at "
                     << static_cast<double>(*end) / m_rate << " s of the "
                     << static_cast<double>(m_total) / m_rate << " s render; the pin "
                     << (feed.hold_after_end ? "holds its last value" : "reads 0 V")
                     << " from there";
                m_options.note(text.str());
            }
        }
    }

    void OpenSinks() {
        for (const PatchOutput& setup : m_patch.sinks) {
            Sink sink;
            sink.setup = &setup;
            const std::string origin = setup.origin.empty() ? "output" : setup.origin;
            if (setup.from.empty()) throw Error(origin + ": nothing to write");
            sink.from.resize(static_cast<size_t>(m_channels));
            for (const std::string& reference : setup.from) {
                for (int32_t c = 0; c < m_channels; ++c) {
                    sink.from[static_cast<size_t>(c)].push_back(
                        m_graph.FindOutput(ChannelReference(reference, c), origin));
                }
                sink.key += (sink.key.empty() ? "" : "*") + reference;
            }
            if (!setup.path.empty()) {
                const std::string path = JoinPath(m_patch.base_dir, setup.path);
                try {
                    OutputFileFormat(path, m_options.format);
                } catch (const Error& error) {
                    throw Error(origin + ": " + error.what());
                }
                sink.file = &m_batch->Add(path, origin,
                                          AudioFileBytes(m_total, m_channels, m_options.format));
            }
            m_sinks.push_back(std::move(sink));
        }
        // Refused before any sample is rendered: a render the disk cannot hold.
        m_batch->CheckFreeSpace();
        for (Sink& sink : m_sinks) {
            if (!sink.file) continue;
            const bool rf64 = WavNeedsRf64(m_total, m_channels, m_options.format);
            if (rf64 && m_options.note) {
                m_options.note(sink.file->Path() +
                               " passes the 4 GiB limit of WAV; writing it as RF64 (64-bit sizes)");
            }
            sink.writer = std::make_unique<AudioWriter>(*sink.file, m_rate, m_channels,
                                                        m_options.format, rf64);
        }
        for (Sink& sink : m_sinks) {
            if (!sink.file) {
                std::vector<float>& capture = m_result.captured[sink.key];
                capture.clear();
                const int64_t values = m_total * m_channels;
                capture.reserve(static_cast<size_t>(std::min<int64_t>(values, kReservedValues)));
                sink.capture = &capture;
                // Only a capture that will not move while the render fills it.
                if (values <= kReservedValues) {
                    m_prefaults.push_back(std::make_unique<Prefault>(
                        capture.data(), capture.capacity() * sizeof(float)));
                }
            }
        }
    }

    void OpenInstances() {
        InstanceOptions instance_options;
        instance_options.sample_rate = m_rate;
        instance_options.block_size = m_block;
        int32_t opened = 0;
        for (int32_t index : m_graph.order) {
            Node& node = m_graph.nodes[static_cast<size_t>(index)];
            try {
                node.instance = std::make_unique<Instance>(node.library, instance_options);
            } catch (const Error& error) {
                throw Error(node.label + ": " + error.what());
            }
            Instance& instance = *node.instance;
            for (Feed& feed : node.feeds) {
                const PinDescription& pin = node.pins[static_cast<size_t>(feed.pin)];
                if (pin.IsOutput() || feed.pin >= instance.PinCount()) continue;
                switch (feed.kind) {
                    case FeedKind::kUnfed:
                        // As in a patch where nothing is wired to the pin: its default value,
                        // steady, and reported as not connected.
                        feed.status = STATUS_STEADY;
                        instance.SetConnected(feed.pin, false);
                        if (pin.IsSample()) feed.constant = pin.DefaultSample();
                        break;
                    case FeedKind::kConstant:
                        feed.status = STATUS_STEADY;
                        instance.Fill(feed.pin, feed.constant);
                        break;
                    case FeedKind::kWord:
                        feed.status = STATUS_STEADY;
                        instance.SetInitialValue(feed.pin, feed.word_value);
                        break;
                    case FeedKind::kSamples:
                        feed.status = STATUS_STREAMING;
                        // What the pin holds while the module opens: its first samples.
                        ReadSamples(feed, 0, m_block, instance.Buffer(feed.pin));
                        break;
                    case FeedKind::kRamp:
                        feed.status = STATUS_STREAMING;
                        instance.Fill(feed.pin, RampAt(feed, 0));
                        break;
                    case FeedKind::kSteps:
                        feed.status = STATUS_SINGLE;
                        if (feed.word) {
                            instance.SetInitialValue(feed.pin, WordAt(feed, 0));
                        } else {
                            instance.Fill(feed.pin, ValueAt(feed, 0));
                        }
                        break;
                    case FeedKind::kConnection:
                        feed.status = m_graph.nodes[static_cast<size_t>(feed.from_node)]
                                          .instance->OutputStatus(feed.from_pin);
                        break;
                }
                instance.SetInitialStatus(feed.pin, feed.status);
                if (feed.kind != FeedKind::kUnfed && feed.kind != FeedKind::kConstant &&
                    feed.kind != FeedKind::kWord) {
                    node.changing_feeds.push_back(&feed);
                }
            }
            try {
                if (m_options.seed) {
                    SeedSharedGenerator(node.library, m_rate,
                                        *m_options.seed + static_cast<uint32_t>(opened));
                }
                ++opened;
                instance.Open();
            } catch (const Error& error) {
                throw Error(node.label + ": " + error.what());
            }
            // What the module reported while opening already holds for the modules it feeds.
            instance.ClearRequests();
        }
    }

    // The overview's traces: every input pin fed by something that changes, the copies of a
    // module made for the channels of a file counting as one pin of that many channels (or of
    // one, when all copies are fed the same), then every sink.
    void StartOverview() {
        WaveOverview& overview = *m_options.overview;
        overview.Reset(m_total, m_rate);
        m_input_traces.assign(m_graph.nodes.size(), {});
        // split_channels made nodes 0 .. m_channels - 1 copies of one module.
        const size_t originals = m_channels > 1 ? 1 : m_graph.nodes.size();
        for (size_t n = 0; n < originals; ++n) {
            const Node& node = m_graph.nodes[n];
            for (const Feed* feed : node.changing_feeds) {
                const std::vector<PatchInput>& inputs = node.setup->inputs;
                size_t input = 0;
                while (input < inputs.size() &&
                       FindPinByName(node.pins, inputs[input].pin) != feed->pin) {
                    ++input;
                }
                if (input == inputs.size()) continue;
                bool whole_file = false;
                for (int32_t c = 1; c < m_channels; ++c) {
                    const Node& copy = m_graph.nodes[static_cast<size_t>(c)];
                    whole_file = whole_file || copy.setup->inputs[input].source.channel !=
                                                   inputs[input].source.channel;
                }
                const int32_t channels = whole_file ? m_channels : 1;
                const size_t trace = overview.AddTrace(
                    TraceKind::kInput,
                    node.setup->name + "." + node.pins[static_cast<size_t>(feed->pin)].name,
                    TracedSource(inputs[input].source, whole_file), feed->word, channels);
                for (int32_t c = 0; c < channels; ++c) {
                    const size_t fed = channels > 1 ? static_cast<size_t>(c) : n;
                    m_input_traces[fed].push_back(
                        {&m_graph.nodes[fed].feeds[static_cast<size_t>(feed->pin)], trace, c});
                }
            }
        }
        for (Sink& sink : m_sinks) {
            std::string name;
            for (const std::string& from : sink.setup->from) {
                name += (name.empty() ? "" : " * ") + from;
            }
            sink.overview_trace = overview.AddTrace(TraceKind::kOutput, std::move(name),
                                                    sink.setup->path, false, m_channels);
        }
        m_items.resize(static_cast<size_t>(m_block));
    }

    // Takes what the node's traced inputs hold in this block, once they are fed.
    void TraceInputs(int32_t index, int64_t position, int32_t frames) {
        const Node& node = m_graph.nodes[static_cast<size_t>(index)];
        for (const InputTrace& traced : m_input_traces[static_cast<size_t>(index)]) {
            const Feed& feed = *traced.feed;
            const float* samples = nullptr;
            if (feed.word) {
                // A value-word pin has no buffer; its items follow the steps, the first in
                // force from the start as the module is told.
                const auto begin = feed.times.begin();
                auto next = static_cast<size_t>(
                    std::upper_bound(begin, feed.times.end(), position) - begin);
                int32_t item = feed.words[next == 0 ? 0 : next - 1];
                for (int32_t i = 0; i < frames; ++i) {
                    while (next < feed.times.size() && feed.times[next] <= position + i) {
                        item = feed.words[next++];
                    }
                    m_items[static_cast<size_t>(i)] = static_cast<float>(item);
                }
                samples = m_items.data();
            } else {
                samples = node.instance->Buffer(feed.pin);
            }
            m_options.overview->Accumulate(traced.trace, traced.channel, position, samples, frames);
        }
    }

    // Output statuses the module reported in this stretch reach the inputs it feeds at the
    // same sample; a re-sent unchanged status is not passed on, as it changes nothing there.
    void ForwardStatuses(Node& node, int64_t position, int32_t frames) {
        Instance& instance = *node.instance;
        if (node.consumers.empty()) {
            instance.ClearRequests();
            return;
        }
        for (const HostRequest& request : instance.Requests()) {
            if (request.opcode != HOST_PIN_STATUS) continue;
            const auto found = node.consumers.find(request.index);
            if (found == node.consumers.end()) continue;
            // The request carries the sample clock at which the status holds.
            int64_t stamp = static_cast<int64_t>(static_cast<uint32_t>(request.ptr));
            if (stamp < position || stamp >= position + frames) stamp = request.clock;
            const auto offset =
                static_cast<uint32_t>(std::clamp<int64_t>(stamp - position, 0, frames - 1));
            for (const Consumer& consumer : found->second) {
                Node& target = m_graph.nodes[static_cast<size_t>(consumer.node)];
                Feed& feed = target.feeds[static_cast<size_t>(consumer.feed)];
                if (feed.status == request.value) continue;
                feed.status = request.value;
                target.instance->ChangePin(feed.pin, request.value, 0, offset);
            }
        }
        instance.ClearRequests();
    }

    // The channel's copy of the output "node.pin" (the module stands alone when there are
    // copies, so the reference names it).
    std::string ChannelReference(const std::string& reference, int32_t channel) const {
        if (channel == 0) return reference;
        const size_t dot = reference.find('.');
        if (dot == std::string::npos) {
            return m_patch.nodes.front().name + ChannelSuffix(channel) + "." + reference;
        }
        return reference.substr(0, dot) + ChannelSuffix(channel) + reference.substr(dot);
    }

    // The samples a sink writes in this block from one channel's outputs: the output itself,
    // or the product of several, made in `product`.
    const float* SinkSamples(const std::vector<std::pair<int32_t, int32_t>>& from, int32_t frames,
                             std::vector<float>& product) const {
        if (from.size() == 1) {
            return m_graph.nodes[static_cast<size_t>(from[0].first)].instance->Buffer(
                from[0].second);
        }
        // The first factor as it is (the same as 1.0f times it), then the rest.
        for (size_t f = 0; f < from.size(); ++f) {
            const auto [node, pin] = from[f];
            const float* factor = m_graph.nodes[static_cast<size_t>(node)].instance->Buffer(pin);
            if (f == 0) {
                std::copy(factor, factor + frames, product.begin());
                continue;
            }
            for (int32_t i = 0; i < frames; ++i) product[static_cast<size_t>(i)] *= factor[i];
        }
        return product.data();
    }

    // Notes every sample output of the node that holds samples that are not finite in this
    // block: where the first was and how many there were.
    void CountNonFinite(int32_t index, int64_t position, int32_t frames) {
        Node& node = m_graph.nodes[static_cast<size_t>(index)];
        for (const PinDescription& pin : node.pins) {
            if (!pin.IsOutput() || !pin.IsSample() || pin.index >= node.instance->PinCount()) {
                continue;
            }
            const float* samples = node.instance->Buffer(pin.index);
            const uint32_t bad = VXCountNonFinite(samples, frames);
            if (bad == 0) continue;
            const auto key = std::make_pair(index, pin.index);
            auto found = m_nonfinite_at.find(key);
            if (found == m_nonfinite_at.end()) {
                int32_t first = 0;
                while (std::isfinite(samples[first])) ++first;
                found = m_nonfinite_at.emplace(key, m_result.nonfinite.size()).first;
                m_result.nonfinite.push_back({node.label, pin.name, position + first, 0});
            }
            m_result.nonfinite[found->second].count += bad;
        }
    }

    void Render() {
        std::vector<float> product(static_cast<size_t>(m_block));
        std::vector<float> interleaved(m_channels > 1 ? static_cast<size_t>(m_block * m_channels)
                                                      : 0);
        for (int64_t position = 0; position < m_total; position += m_block) {
            const auto frames =
                static_cast<int32_t>(std::min<int64_t>(m_block, m_total - position));
            for (int32_t index : m_graph.order) {
                Node& node = m_graph.nodes[static_cast<size_t>(index)];
                for (Feed* feed : node.changing_feeds)
                    FeedBlock(m_graph, node, *feed, position, frames);
                if (m_options.overview) TraceInputs(index, position, frames);
                g_module_call.module = node.label.c_str();
                g_module_call.call = static_cast<uint64_t>(position / m_block) + 1;
                g_module_call.first_sample = position;
                g_module_call.frames = frames;
                try {
                    if (m_options.time_processing) {
                        const double start = SteadySeconds();
                        node.instance->Process(frames);
                        m_result.process_seconds += SteadySeconds() - start;
                    } else {
                        node.instance->Process(frames);
                    }
                } catch (const Error& error) {
                    g_module_call.module = nullptr;
                    throw Error(node.label + ": " + error.what());
                }
                g_module_call.module = nullptr;
                ForwardStatuses(node, position, frames);
                CountNonFinite(index, position, frames);
            }
            for (Sink& sink : m_sinks) {
                const float* samples = nullptr;
                if (m_channels == 1) {
                    samples = SinkSamples(sink.from.front(), frames, product);
                    if (m_options.overview) {
                        m_options.overview->Accumulate(sink.overview_trace, 0, position, samples,
                                                       frames);
                    }
                } else {
                    // Interleaved, one channel after the other.
                    for (int32_t c = 0; c < m_channels; ++c) {
                        const float* channel =
                            SinkSamples(sink.from[static_cast<size_t>(c)], frames, product);
                        if (m_options.overview) {
                            m_options.overview->Accumulate(sink.overview_trace, c, position,
                                                           channel, frames);
                        }
                        for (int32_t i = 0; i < frames; ++i) {
                            interleaved[static_cast<size_t>(i * m_channels + c)] = channel[i];
                        }
                    }
                    samples = interleaved.data();
                }
                const int64_t values = int64_t{frames} * m_channels;
                if (sink.writer) {
                    if (m_options.format != SampleFormat::kFloat32) {
                        for (int64_t i = 0; i < values; ++i) {
                            const float magnitude = std::fabs(samples[i]);
                            if (magnitude > 1.0f) ++sink.clipped;
                            if (magnitude > sink.peak) sink.peak = magnitude;
                        }
                    }
                    sink.writer->Write(samples, frames);
                } else {
                    sink.capture->insert(sink.capture->end(), samples, samples + values);
                }
            }
            if (m_options.progress) m_options.progress(position + frames, m_total);
        }
    }

    RenderResult Finish() {
        for (Sink& sink : m_sinks) {
            if (sink.writer) sink.writer->Finish();
            if (sink.clipped > 0 && m_options.note) {
                std::ostringstream text;
                text.precision(3);
                text << "warning: " << sink.file->Path() << ": " << sink.clipped << " sample"
                     << (sink.clipped == 1 ? " was" : "s were")
                     << " beyond full scale and clipped (peak " << 20.0 * std::log10(sink.peak)
                     << " dB over full scale; --format float keeps them)";
                m_options.note(text.str());
            }
        }
        // Only now, with every file complete, do the outputs take their names.
        for (Sink& sink : m_sinks) {
            if (sink.file) m_result.written.push_back(sink.file->Path());
        }
        if (m_batch == &m_own_batch) m_own_batch.Commit();
        m_prefaults.clear();
        for (Node& node : m_graph.nodes) node.instance.reset();
        m_result.frames = m_total;
        m_result.sample_rate = m_rate;
        m_result.channels = m_channels;
        return std::move(m_result);
    }

    const Patch& m_patch;
    const RenderOptions& m_options;
    int32_t m_channels = 1;
    float m_rate = 48000.0f;
    int32_t m_block = 256;
    int64_t m_total = 0;
    // Before the sinks, whose writers close before the batch drops unfinished files.
    OutputBatch m_own_batch;
    OutputBatch* m_batch = nullptr;
    PatchGraph m_graph;
    std::vector<Sink> m_sinks;
    RenderResult m_result;
    // After the result, so that they finish before the captures they fill can go.
    std::vector<std::unique_ptr<Prefault>> m_prefaults;
    // (node, output pin) -> its entry in m_result.nonfinite.
    std::map<std::pair<int32_t, int32_t>, size_t> m_nonfinite_at;
    // With an overview: by node, its input pins traced there and where each goes.
    struct InputTrace {
        const Feed* feed;
        size_t trace;
        int32_t channel;
    };
    std::vector<std::vector<InputTrace>> m_input_traces;
    std::vector<float> m_items;  // a block of a value-word pin's items, as samples
};

}  // namespace

RenderResult RenderPatch(const Patch& patch, const RenderOptions& options) {
    if (options.split_channels && patch.nodes.size() == 1) {
        Patch split;
        const int32_t channels = SplitChannels(patch, split);
        if (channels > 1) return Renderer(split, options, channels).Run();
    }
    return Renderer(patch, options).Run();
}

const ModuleCall& CurrentModuleCall() { return g_module_call; }

}  // namespace vxhost
