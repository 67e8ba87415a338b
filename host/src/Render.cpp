/*
 * Renders a patch of audio modules offline, block by block, and measures one module's frequency
 * response by rendering an impulse through it. RenderPatch hands the patch to a Renderer, whose
 * Run loads the libraries, settles what feeds each input pin, sorts the modules so that suppliers
 * run before the modules they feed, fixes the length, opens outputs and instances, and then loops
 * over blocks. The steps share the node list and refer to nodes and pins by index, and each step
 * relies on what the earlier ones stored, so their order matters. In the loop a module's inputs
 * are filled, it processes, and its status reports go to its consumers before they run.
 * MeasureResponse builds a one-module patch, renders it into memory and turns the captured samples
 * into a curve with Fft.
 */
#include "vxhost/Render.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <set>
#include "AudioWriter.h"
#include "Text.h"

namespace vxhost {

namespace {

using text::EndsWithIgnoreCase;
using text::EqualsIgnoreCase;

// Drops parentheses wherever they stand, not just around the name, so "(Zing)" and "Zing" compare
// equal.
std::string StripParentheses(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c != '(' && c != ')') out += c;
    }
    return out;
}

// True for regular files alone: a directory, or a path that stat cannot reach, counts as absent.
// stat follows symbolic links, so a link to a regular file passes.
bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "patches" and "in.wav" give "patches/in.wav", as does "patches/". An absolute path ignores
// `dir`, and an empty path stays empty instead of turning into the directory.
std::string JoinPath(const std::string& dir, const std::string& path) {
    if (path.empty() || path.front() == '/' || dir.empty() || dir == ".") return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// An empty selection reads "none", so that a message never shows an empty list.
std::string PinNames(const std::vector<PinDescription>& pins, bool outputs) {
    std::string list;
    for (const PinDescription& pin : pins) {
        if (pin.IsOutput() != outputs) continue;
        list += (list.empty() ? "" : ", ") + pin.name;
    }
    return list.empty() ? "none" : list;
}

std::string ItemNames(const PinDescription& pin) {
    std::string list;
    for (const ListItem& item : pin.items) list += (list.empty() ? "" : ", ") + item.label;
    return list;
}

// Value-word pins (lists, flags, integers) take their value in the module field, not a buffer.
bool IsWordPin(const PinDescription& pin) { return !pin.IsSample(); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Modules and pins

std::string ResolveModulePath(const std::string& module, const std::string& base_dir,
                              const std::vector<std::string>& module_dirs) {
    // Without this check an empty name would go on to be searched for as a file called ".so".
    if (module.empty()) throw Error("no module given");
    // A file relative to the base directory wins over the module directories. The name is tried
    // here exactly as written, without adding an extension.
    const std::string direct = JoinPath(base_dir, module);
    if (FileExists(direct)) return direct;
    if (module.find('/') != std::string::npos) {
        // A path: let the loader say what is wrong with it.
        return direct;
    }
    // A bare name gets the extension, so "reverb" is searched for as "reverb.so", while
    // "reverb.SO" stays as it is.
    const std::string file = EndsWithIgnoreCase(module, ".so") ? module : module + ".so";
    std::string searched;
    for (const std::string& dir : module_dirs) {
        // JoinPath returns the file name unchanged for an empty directory, which would quietly
        // search the working directory.
        if (dir.empty()) continue;
        const std::string candidate = JoinPath(dir, file);
        if (FileExists(candidate)) return std::filesystem::path(candidate).lexically_normal();
        // Collects the directories tried, so that the error can name them if none has the file.
        searched += (searched.empty() ? "" : ", ") +
                    std::filesystem::path(dir).lexically_normal().string();
    }
    throw Error("unknown module '" + module + "': no such file" +
                (searched.empty() ? std::string() : ", and no " + file + " in " + searched));
}

// Runs two passes so that an exact name, case aside, wins over one that matches only without
// parentheses. A module with both "Zing" and "(Zing)" can then have either addressed by its full
// name. Within a pass the first pin wins. Callers use the returned index as a position in `pins`
// and must check for -1 first.
int32_t FindPinByName(const std::vector<PinDescription>& pins, std::string_view name) {
    for (const PinDescription& pin : pins) {
        if (EqualsIgnoreCase(pin.name, name)) return pin.index;
    }
    // "(Zing)" is the module's way of marking an expert pin; "Zing" means the same pin.
    for (const PinDescription& pin : pins) {
        if (EqualsIgnoreCase(StripParentheses(pin.name), StripParentheses(name))) return pin.index;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The renderer

namespace {

// The kind decides which fields of a Feed carry meaning. kUnfed is also the mark of a pin not
// resolved yet, which is how ResolveFeeds notices a pin that is fed twice.
enum class FeedKind { kUnfed, kConstant, kWord, kSamples, kSteps, kRamp, kConnection };

// What feeds one input pin, resolved to samples and item values.
struct Feed {
    FeedKind kind = FeedKind::kUnfed;
    // The pin's index, equal to this feed's position in Node::feeds.
    int32_t pin = -1;
    bool word = false;        // a value-word pin (list, flag, integer): no buffer
    // The value of a kConstant feed. For an unfed sample pin OpenInstances stores the pin's
    // default here, so that both kinds are refilled the same way.
    float constant = 0.0f;
    int32_t word_value = 0;
    // kSamples: one channel of interleaved data.
    std::shared_ptr<const std::vector<float>> data;
    // Step between successive frames of one channel: frame f is at data[f * stride + channel].
    // Channel 1 of a stereo file (stride 2) has its frame 3 at index 7. Samples given by the
    // caller are one channel and keep the defaults 1 and 0.
    int32_t stride = 1;
    // Counted from 0, unlike the channel numbers in a patch, which count from 1.
    int32_t channel = 0;
    // Frames available in `data`; the pin reads 0 from there on.
    int64_t frames = 0;
    // kSteps / kRamp, in samples, in time order.
    std::vector<int64_t> times;
    // `values` and `words` run parallel to `times`. A sample pin uses the first and a value-word
    // pin the second, but both get an entry per point so that one index fits all three.
    std::vector<float> values;
    std::vector<int32_t> words;
    // Moves forward only, so a feed has to be read at positions that never go back.
    size_t next = 0;  // first point not yet delivered (steps) / segment searched from (ramps)
    // kConnection.
    int32_t from_node = -1;
    // Node and pin index of the supplier's output.
    int32_t from_pin = -1;
    // ForwardStatuses compares new reports with this and skips those that change nothing.
    int32_t status = STATUS_STEADY;  // the status this pin holds in the module
};

// One end of a wire, seen from the supplier. Both members are indices: `node` into the renderer's
// node list, `feed` into that node's feeds, where it equals the input pin's index.
struct Consumer {
    int32_t node;
    int32_t feed;
};

// One module of the patch, at the same index as in the patch's own list. Feeds, consumers, sinks
// and the run order refer to nodes by that index, so nodes must not be reordered or removed once
// feeds are resolved.
struct Node {
    // Points into the caller's patch and does not own it.
    const PatchModule* setup = nullptr;
    std::string label;  // for messages
    std::shared_ptr<ModuleLibrary> library;
    std::vector<PinDescription> pins;
    std::vector<Feed> feeds;
    // Filled from the consumer's side when ResolveSource meets a connection; an output that feeds
    // nothing has no entry.
    std::map<int32_t, std::vector<Consumer>> consumers;  // output pin -> fed inputs
    // Null until OpenInstances reaches this node, and released again in Finish.
    std::unique_ptr<Instance> instance;
};

// One output of the patch. Its samples go either to `writer`, when the output has a file, or to
// `capture`, when it stays in memory.
struct Sink {
    const PatchOutput* setup = nullptr;
    // With more than one entry the outputs are multiplied together, sample by sample.
    std::vector<std::pair<int32_t, int32_t>> from;  // node, pin
    // The references as written in the patch, joined with "*", such as "osc.Out*env.Out". Captured
    // samples are stored in the result under this key.
    std::string key;
    PendingFile* file = nullptr;  // owned by the batch
    std::unique_ptr<AudioWriter> writer;
    // Points into m_result.captured, so it is of use only until Finish gives the result away.
    std::vector<float>* capture = nullptr;
};

// Good for a single Run, which appends to the members and finally moves the result out. It holds
// references to the patch and the options, so both must outlive it.
class Renderer {
public:
    Renderer(const Patch& patch, const RenderOptions& options)
        : m_patch(patch), m_options(options) {}

    RenderResult Run() {
        // With a batch from the caller, the outputs join it and the caller decides when to commit.
        // Otherwise the renderer uses its own and commits it in Finish.
        m_batch = m_options.outputs != nullptr ? m_options.outputs : &m_own_batch;
        // A rate or block size set in the patch takes precedence over the one in the options.
        m_rate = m_patch.sample_rate.value_or(m_options.sample_rate);
        m_block = m_patch.block_size.value_or(m_options.block_size);
        // Written as a negated range so that NaN, which fails every comparison, is refused as
        // well.
        if (!(m_rate >= 1000.0f && m_rate <= 768000.0f)) {
            throw Error("sample rate " + std::to_string(m_rate) + " is outside 1000 .. 768000 Hz");
        }
        if (m_block < 1 || m_block > 65536) {
            throw Error("block size " + std::to_string(m_block) + " is outside 1 .. 65536");
        }
        if (m_patch.nodes.empty()) throw Error(Where() + "no modules to run");
        // The order of the steps is fixed by their data: feeds need the pins loaded here, Order
        // needs the consumers that ResolveFeeds records, the length may come from the longest
        // file, file sizes need the length, and instances open in run order.
        LoadModules();
        ResolveFeeds();
        Order();
        ResolveLength();
        OpenSinks();
        OpenInstances();
        Render();
        return Finish();
    }

private:
    std::string Where() const { return m_patch.name.empty() ? "" : m_patch.name + ": "; }

    void LoadModules() {
        // Keyed by the resolved path, so modules that name the same file share one library and the
        // file is registered as an input once.
        std::map<std::string, std::shared_ptr<ModuleLibrary>> loaded;
        for (const PatchModule& setup : m_patch.nodes) {
            Node node;
            node.setup = &setup;
            node.label = setup.origin.empty() ? setup.name : setup.origin;
            try {
                const std::string path =
                    ResolveModulePath(setup.module, m_patch.base_dir, m_options.module_dirs);
                auto found = loaded.find(path);
                if (found == loaded.end()) {
                    m_batch->AddInput(path, node.label);
                    found = loaded.emplace(path, ModuleLibrary::Load(path)).first;
                }
                node.library = found->second;
                node.pins = node.library->Pins();
            } catch (const Error& error) {
                throw Error(node.label + ": " + error.what());
            }
            // Output pins get a feed too, which stays unfed. That wastes a little memory but makes
            // a pin index valid as a feed index everywhere.
            node.feeds.resize(node.pins.size());
            for (size_t i = 0; i < node.pins.size(); ++i) {
                node.feeds[i].pin = static_cast<int32_t>(i);
                node.feeds[i].word = IsWordPin(node.pins[i]);
            }
            m_nodes.push_back(std::move(node));
        }
    }

    // Compares exactly, including case, unlike FindPinByName. The first of several equal names
    // wins, and -1 means none.
    int32_t FindNode(std::string_view name) const {
        for (size_t i = 0; i < m_nodes.size(); ++i) {
            if (m_nodes[i].setup->name == name) return static_cast<int32_t>(i);
        }
        return -1;
    }

    std::string NodeNames() const {
        std::string list;
        for (const Node& node : m_nodes) list += (list.empty() ? "" : ", ") + node.setup->name;
        return list;
    }

    // "node.pin" to an output sample pin. A patch of one module may leave out the node.
    std::pair<int32_t, int32_t> FindOutput(const std::string& reference,
                                           const std::string& origin) const {
        int32_t node_index = -1;
        std::string pin_name = reference;
        const size_t dot = reference.find('.');
        // Splits at the first dot, so a pin name may contain dots of its own but a module name
        // with one cannot be reached. "osc.Saw" gives the module "osc" and the pin "Saw".
        if (dot != std::string::npos) node_index = FindNode(reference.substr(0, dot));
        if (node_index >= 0) {
            // This branch implies that a dot was found, since `node_index` is set only then.
            pin_name = reference.substr(dot + 1);
        } else if (m_nodes.size() == 1 && dot == std::string::npos) {
            node_index = 0;
        } else {
            throw Error(origin + ": no module named " +
                        Quoted(dot == std::string::npos ? reference : reference.substr(0, dot)) +
                        " for " + Quoted(reference) + " (modules: " + NodeNames() + ")");
        }
        const Node& node = m_nodes[static_cast<size_t>(node_index)];
        const int32_t pin = FindPinByName(node.pins, pin_name);
        // The sign test has to come first, because the index is used to look into `pins` right
        // after it.
        if (pin < 0 || !node.pins[static_cast<size_t>(pin)].IsOutput() ||
            !node.pins[static_cast<size_t>(pin)].IsSample()) {
            throw Error(origin + ": " + node.setup->name + " has no audio output " +
                        Quoted(pin_name) + " (outputs: " + PinNames(node.pins, true) + ")");
        }
        return {node_index, pin};
    }

    // Keeps each file under its path, so several pins reading the same file share one decoded
    // copy. Files enter the map only after the rate check, which is why a hit can be returned at
    // once.
    std::shared_ptr<const AudioData> LoadFile(const std::string& path, const std::string& origin) {
        auto found = m_files.find(path);
        if (found != m_files.end()) return found->second;
        std::shared_ptr<AudioData> data;
        try {
            data = std::make_shared<AudioData>(ReadAudioFile(path));
        } catch (const Error& error) {
            throw Error(origin + ": " + error.what());
        }
        // Nothing here resamples: a file at 44100 Hz played in a 48000 Hz render would sound too
        // fast and too high, so the mismatch is an error.
        if (static_cast<float>(data->sample_rate) != m_rate) {
            throw Error(origin + ": '" + path + "' has a sample rate of " +
                        std::to_string(data->sample_rate) + " Hz; the render runs at " +
                        std::to_string(static_cast<int>(m_rate)) +
                        " Hz (set the rate to match, or resample the file)");
        }
        m_files.emplace(path, data);
        return data;
    }

    void ResolveFile(Feed& feed, std::string text, int32_t channel, const std::string& origin) {
        // "in.wav#2" picks channel 2 of a file.
        const size_t hash = text.find_last_of('#');
        // Channel 0 means that none was chosen yet, and only then is the text searched for one. At
        // least one character must follow the "#" and all of them must be digits: "in.wav#2" picks
        // channel 2, while "take#a.wav" remains a plain file name.
        if (channel == 0 && hash != std::string::npos && hash + 1 < text.size() &&
            std::all_of(text.begin() + static_cast<long>(hash) + 1, text.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            channel = std::atoi(text.c_str() + hash + 1);
            // Cut after the number is read, so that `text` is the bare file name both for the path
            // and for the suggestions in the messages below.
            text.resize(hash);
            // "#0" has to fail here, because 0 would be taken below for no choice at all.
            if (channel < 1) throw Error(origin + ": channels are counted from 1");
        }
        const std::string path = JoinPath(m_patch.base_dir, text);
        m_batch->AddInput(path, origin);
        const std::shared_ptr<const AudioData> data = LoadFile(path, origin);
        // A mono file needs no choice; with more channels the user has to say which, instead of
        // silently getting the first.
        if (channel == 0 && data->channels != 1) {
            throw Error(origin + ": '" + path + "' has " + std::to_string(data->channels) +
                        " channels; a pin takes one (pick it with '" + text + "#1' .. '" + text +
                        "#" + std::to_string(data->channels) + "')");
        }
        if (channel > data->channels) {
            throw Error(origin + ": '" + path + "' has no channel " + std::to_string(channel) +
                        " (it has " + std::to_string(data->channels) + ")");
        }
        feed.kind = FeedKind::kSamples;
        // This shared pointer points at the samples but shares ownership of the whole AudioData,
        // so the samples stay alive without being copied.
        feed.data = std::shared_ptr<const std::vector<float>>(data, &data->samples);
        feed.stride = data->channels;
        feed.channel = channel == 0 ? 0 : channel - 1;
        feed.frames = data->frames;
        // Remembered for ResolveLength, which falls back on it when no length is given.
        m_longest_file = std::max(m_longest_file, data->frames);
    }

    // A value for the pin: a sample value for audio pins, an item for lists, a whole number
    // for other value-word pins.
    void ParseValue(const PinDescription& pin, const Node& node, const std::string& text,
                    const std::string& origin, float* sample, int32_t* word) const {
        // Writes just one of the two results: `*word` for lists and other value-word pins,
        // `*sample` for sample pins. The other one is left as it was, so callers initialise both.
        if (pin.IsList()) {
            const std::optional<int32_t> item = pin.ItemValue(text);
            if (!item) {
                throw Error(origin + ": " + Quoted(pin.name) + " of " + node.setup->name +
                            " has no item " + Quoted(text) + " (items: " + ItemNames(pin) + ")");
            }
            *word = *item;
        } else if (IsWordPin(pin)) {
            char* end = nullptr;
            const long value = std::strtol(text.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so "12x" is caught by what is
            // left over. Empty text needs its own test, because there `end` already stands on the
            // terminator.
            if (text.empty() || *end != '\0') {
                throw Error(origin + ": " + Quoted(pin.name) + " takes a whole number, not " +
                            Quoted(text));
            }
            *word = static_cast<int32_t>(value);
        } else {
            const std::optional<float> value = ParseSampleValue(text);
            if (!value) {
                throw Error(origin + ": " + Quoted(text) + " is not a value for " +
                            Quoted(pin.name) + " (give a number, or volts such as \"5V\")");
            }
            *sample = *value;
        }
    }

    void ResolveFeeds() {
        for (size_t n = 0; n < m_nodes.size(); ++n) {
            Node& node = m_nodes[n];
            for (const PatchInput& input : node.setup->inputs) {
                const std::string origin = input.origin.empty()
                                               ? node.label + " input " + Quoted(input.pin)
                                               : input.origin;
                // Pin names match without regard to case or parentheses, so two inputs spelled
                // differently can land on the same pin; the check for double feeding below
                // therefore works on the pin, not on the name.
                const int32_t index = FindPinByName(node.pins, input.pin);
                if (index < 0 || node.pins[static_cast<size_t>(index)].IsOutput()) {
                    throw Error(origin + ": " + node.setup->name + " has no input pin " +
                                Quoted(input.pin) + " (inputs: " + PinNames(node.pins, false) +
                                ")");
                }
                const PinDescription& pin = node.pins[static_cast<size_t>(index)];
                Feed& feed = node.feeds[static_cast<size_t>(index)];
                // ResolveSource either throws or sets another kind, so any kind but kUnfed means
                // an earlier input of this module already took the pin.
                if (feed.kind != FeedKind::kUnfed) {
                    throw Error(origin + ": " + Quoted(pin.name) + " of " + node.setup->name +
                                " is fed twice");
                }
                ResolveSource(node, pin, feed, input.source, origin, static_cast<int32_t>(n));
            }
        }
    }

    void ResolveSource(Node& node, const PinDescription& pin, Feed& feed, const Source& source,
                       const std::string& origin, int32_t node_index) {
        const bool word = IsWordPin(pin);
        switch (source.kind) {
            case SourceKind::kText:
            case SourceKind::kConstant: {
                // On a value-word pin the text is read as an item or a whole number and never as a
                // file name.
                if (word) {
                    feed.kind = FeedKind::kWord;
                    ParseValue(pin, node, source.text, origin, &feed.constant, &feed.word_value);
                    return;
                }
                // The value reading is tried first, because "0.5" contains a dot and would
                // otherwise pass for a file name below.
                const std::optional<float> value = ParseSampleValue(source.text);
                if (value || source.kind == SourceKind::kConstant) {
                    feed.kind = FeedKind::kConstant;
                    // Parsed again through ParseValue for the sake of its error: a kConstant that
                    // is not a value gets here too and fails with the full message.
                    ParseValue(pin, node, source.text, origin, &feed.constant, &feed.word_value);
                    return;
                }
                // Without a "#" this is npos, and substr then keeps the whole text.
                const size_t hash = source.text.find_last_of('#');
                const std::string file = JoinPath(m_patch.base_dir, source.text.substr(0, hash));
                // Text that looks like neither a number nor a file name is most likely a
                // mistyped value.
                const bool looks_like_file = source.text.find_first_of("./") != std::string::npos;
                // The name is tried with and without its "#" part, as a file name may contain that
                // character. Text with a dot or a slash goes on even if no such file exists, so
                // that a missing "in.wav" is reported as a file problem and not as a mistyped
                // value.
                if (!looks_like_file && !FileExists(file) &&
                    !FileExists(JoinPath(m_patch.base_dir, source.text))) {
                    throw Error(origin + ": " + Quoted(source.text) + " is neither a value for " +
                                Quoted(pin.name) + " (such as 5V or 0.5) nor an audio file");
                }
                ResolveFile(feed, source.text, source.channel, origin);
                return;
            }
            case SourceKind::kFile:
                if (word) {
                    throw Error(origin + ": " + Quoted(pin.name) + " takes " +
                                (pin.IsList() ? "an item (" + ItemNames(pin) + ")"
                                              : std::string("a whole number")) +
                                ", not an audio file");
                }
                ResolveFile(feed, source.text, source.channel, origin);
                return;
            case SourceKind::kBuffer:
                // A buffer source without samples is refused here, since they are dereferenced
                // just below.
                if (word || !source.samples) {
                    throw Error(origin + ": " + Quoted(pin.name) + " cannot take samples");
                }
                feed.kind = FeedKind::kSamples;
                feed.data = source.samples;
                feed.frames = static_cast<int64_t>(source.samples->size());
                // Samples from the caller count like a file when the render's length is derived
                // from its inputs.
                m_longest_file = std::max(m_longest_file, feed.frames);
                return;
            case SourceKind::kSteps:
            case SourceKind::kRamp: {
                // ValueAt, RampAt and PrepareInput read the first point without checking, so an
                // empty list must not get past this line.
                if (source.points.empty()) throw Error(origin + ": automation without points");
                if (source.kind == SourceKind::kRamp && word) {
                    throw Error(origin + ": " + Quoted(pin.name) +
                                " holds one item at a time; use steps, not a ramp");
                }
                feed.kind = source.kind == SourceKind::kSteps ? FeedKind::kSteps : FeedKind::kRamp;
                // Lets the first point lie at 0. Equal times are accepted further on: on a ramp
                // they make a jump, and of several steps at one time the last one holds.
                int64_t previous = -1;
                for (const AutomationPoint& point : source.points) {
                    const int64_t time = point.time.ToSamples(m_rate);
                    if (time < previous) {
                        throw Error(origin + ": automation times must not go back (" +
                                    std::to_string(time) + " samples after " +
                                    std::to_string(previous) + ")");
                    }
                    previous = time;
                    float sample = 0.0f;
                    int32_t value_word = 0;
                    ParseValue(pin, node, point.value, origin, &sample, &value_word);
                    // All three lists grow together, with 0 in whichever of the value lists does
                    // not apply to the pin.
                    feed.times.push_back(time);
                    feed.values.push_back(sample);
                    feed.words.push_back(value_word);
                }
                return;
            }
            case SourceKind::kConnection: {
                if (word) {
                    throw Error(origin + ": " + Quoted(pin.name) +
                                " is a setting, not an audio input; it cannot be wired");
                }
                const auto [from_node, from_pin] = FindOutput(source.text, origin);
                // A module wired to itself is caught here, where both pins are known. Order finds
                // the longer loops.
                if (from_node == node_index) {
                    throw Error(origin + ": connections form a cycle: " + source.text + " -> " +
                                node.setup->name + "." + pin.name);
                }
                feed.kind = FeedKind::kConnection;
                feed.from_node = from_node;
                feed.from_pin = from_pin;
                // The wire is recorded at the supplier as well, because Order and ForwardStatuses
                // both walk from a module to those it feeds.
                m_nodes[static_cast<size_t>(from_node)].consumers[from_pin].push_back(
                    Consumer{node_index, pin.index});
                return;
            }
        }
    }

    // Dependency order (Kahn); what is left over holds a cycle, which the message spells out.
    void Order() {
        const size_t count = m_nodes.size();
        // Counts wires, not suppliers. A module fed twice by the same supplier starts at 2 and is
        // lowered twice when that supplier is placed.
        std::vector<int32_t> waiting(count, 0);
        for (const Node& node : m_nodes) {
            for (const auto& [pin, consumers] : node.consumers) {
                for (const Consumer& consumer : consumers) ++waiting[static_cast<size_t>(consumer.node)];
            }
        }
        std::vector<int32_t> ready;
        for (size_t i = 0; i < count; ++i) {
            if (waiting[i] == 0) ready.push_back(static_cast<int32_t>(i));
        }
        // `ready` is kept in descending order so that the lowest index is at the back, where it is
        // cheap to take.
        std::reverse(ready.begin(), ready.end());
        while (!ready.empty()) {
            const int32_t current = ready.back();
            ready.pop_back();
            m_order.push_back(current);
            std::vector<int32_t> freed;
            for (const auto& [pin, consumers] : m_nodes[static_cast<size_t>(current)].consumers) {
                for (const Consumer& consumer : consumers) {
                    if (--waiting[static_cast<size_t>(consumer.node)] == 0) freed.push_back(consumer.node);
                }
            }
            // Keep the patch's own order among modules that become ready together.
            std::sort(freed.begin(), freed.end(), std::greater<>());
            ready.insert(ready.end(), freed.begin(), freed.end());
            // Sorting the whole list again keeps the lowest ready index at the back. With modules
            // 0, 1, 2 and a wire from 0 to 2, placing 0 frees 2, the list becomes 2, 1, and the
            // order comes out as 0, 1, 2.
            std::sort(ready.begin(), ready.end(), std::greater<>());
        }
        // Modules on a cycle, or fed by one, never reach zero, so a complete order proves that
        // there is none.
        if (m_order.size() == count) return;
        throw Error(Where() + "connections form a cycle: " + DescribeCycle(waiting));
    }

    // Expects at least one module with a count above 0, as Order leaves behind when it fails.
    // Since there are finitely many modules, the walk must come back to one it has visited.
    std::string DescribeCycle(const std::vector<int32_t>& waiting) const {
        // Every module left waiting has a waiting supplier: walk back until a module repeats.
        int32_t start = -1;
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i] > 0) {
                start = static_cast<int32_t>(i);
                break;
            }
        }
        std::vector<int32_t> path;
        std::vector<std::string> links;
        int32_t current = start;
        while (std::find(path.begin(), path.end(), current) == path.end()) {
            path.push_back(current);
            const Node& node = m_nodes[static_cast<size_t>(current)];
            for (const Feed& feed : node.feeds) {
                // Suppliers that were already placed cannot be part of a cycle, so the walk
                // follows the first wire from one that is still waiting.
                if (feed.kind != FeedKind::kConnection ||
                    waiting[static_cast<size_t>(feed.from_node)] == 0) {
                    continue;
                }
                const Node& from = m_nodes[static_cast<size_t>(feed.from_node)];
                links.push_back(from.setup->name + "." +
                                from.pins[static_cast<size_t>(feed.from_pin)].name + " -> " +
                                node.setup->name + "." +
                                node.pins[static_cast<size_t>(feed.pin)].name);
                current = feed.from_node;
                break;
            }
        }
        // links run backwards from `start`; keep the loop part, in signal order.
        const auto loop_begin = std::find(path.begin(), path.end(), current) - path.begin();
        // path[k] and links[k] belong together, so one offset cuts both. If B feeds A, and B and C
        // feed each other, the walk from A visits A, B, C and returns to B: the offset is 1, the
        // link into A is dropped, and the reversed rest reads B -> C, C -> B.
        std::vector<std::string> loop(links.begin() + loop_begin, links.end());
        std::reverse(loop.begin(), loop.end());
        std::string text;
        for (const std::string& link : loop) text += (text.empty() ? "" : ", ") + link;
        return text;
    }

    void ResolveLength() {
        // The length in the options wins over the one in the patch; only without either does the
        // longest input decide.
        const std::optional<Duration> length = m_options.length ? m_options.length : m_patch.length;
        if (length) {
            m_total = length->ToSamples(m_rate);
        } else if (m_longest_file > 0) {
            m_total = m_longest_file;
        } else {
            throw Error(Where() + "no input file sets the length; give one (e.g. --length 2s" +
                        std::string(m_patch.name.empty() || m_patch.name == "command line"
                                        ? ")"
                                        : " or \"length\": \"2s\" in the patch)"));
        }
        if (m_total < 1) throw Error(Where() + "the length must be at least one sample");
        // The limit is 17179869184 samples, about 99 hours at 48000 Hz.
        if (m_total > int64_t{1} << 34) throw Error(Where() + "the length is too long");
    }

    // Works in passes: every output is named and sized first, then the free space is checked for
    // all of them together, and only after that are writers opened. A bad output late in the list
    // thus fails before any writer exists.
    void OpenSinks() {
        for (const PatchOutput& setup : m_patch.sinks) {
            Sink sink;
            sink.setup = &setup;
            const std::string origin = setup.origin.empty() ? "output" : setup.origin;
            if (setup.from.empty()) throw Error(origin + ": nothing to write");
            for (const std::string& reference : setup.from) {
                sink.from.push_back(FindOutput(reference, origin));
                sink.key += (sink.key.empty() ? "" : "*") + reference;
            }
            // An output without a path is captured in memory under its key.
            if (!setup.path.empty()) {
                const std::string path = JoinPath(m_patch.base_dir, setup.path);
                if (!EndsWithIgnoreCase(path, ".wav")) {
                    throw Error(origin + ": '" + setup.path + "' is not a .wav file name; "
                                "outputs are written as WAV");
                }
                // The expected size is known already, since the length was settled before; the
                // free-space check below depends on that.
                sink.file = &m_batch->Add(path, origin, AudioFileBytes(m_total, 1, m_options.format));
            }
            m_sinks.push_back(std::move(sink));
        }
        // Refused before any sample is rendered: a render the disk cannot hold.
        m_batch->CheckFreeSpace();
        for (Sink& sink : m_sinks) {
            if (!sink.file) continue;
            // The choice between WAV and RF64 is made from the final length, before the writer is
            // created.
            const bool rf64 = WavNeedsRf64(m_total, 1, m_options.format);
            if (rf64 && m_options.note) {
                m_options.note(sink.file->Path() +
                               " passes the 4 GiB limit of WAV; writing it as RF64 (64-bit sizes)");
            }
            sink.writer = std::make_unique<AudioWriter>(*sink.file, m_rate, 1, m_options.format, rf64);
        }
        for (Sink& sink : m_sinks) {
            if (!sink.file) {
                std::vector<float>& capture = m_result.captured[sink.key];
                capture.clear();
                // Reserving up front avoids repeated copying as the capture grows. The reservation
                // stops at 268435456 samples, 1 GiB of floats; a longer capture grows as it is
                // filled.
                capture.reserve(static_cast<size_t>(std::min<int64_t>(m_total, int64_t{1} << 28)));
                sink.capture = &capture;
            }
        }
    }

    void OpenInstances() {
        // Modules may draw from the process's shared C generator (the random source does);
        // starting every render from the same seed keeps renders repeatable whatever ran
        // before in this process.
        std::srand(1);
        InstanceOptions instance_options;
        instance_options.sample_rate = m_rate;
        instance_options.block_size = m_block;
        // Opens in run order because a connected input takes its first status from its supplier's
        // instance, which must therefore exist and be open already.
        for (int32_t index : m_order) {
            Node& node = m_nodes[static_cast<size_t>(index)];
            try {
                node.instance = std::make_unique<Instance>(node.library, instance_options);
            } catch (const Error& error) {
                throw Error(node.label + ": " + error.what());
            }
            Instance& instance = *node.instance;
            for (Feed& feed : node.feeds) {
                const PinDescription& pin = node.pins[static_cast<size_t>(feed.pin)];
                // The instance can have fewer pins than the library's list; feeds beyond its count
                // are left alone here and in PrepareInput.
                if (pin.IsOutput() || feed.pin >= instance.PinCount()) continue;
                switch (feed.kind) {
                    case FeedKind::kUnfed:
                        // As in a patch where nothing is wired to the pin: its default value,
                        // steady, and reported as not connected.
                        feed.status = STATUS_STEADY;
                        instance.SetConnected(feed.pin, false);
                        // Stored in the feed, so that PrepareInput refills the pin with its
                        // default in every block just like a constant.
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
                        for (int32_t i = 0; i < m_block; ++i) {
                            // Samples shorter than a block are padded with 0, the same rule that
                            // PrepareInput applies during the render.
                            instance.Buffer(feed.pin)[i] =
                                i < feed.frames
                                    ? (*feed.data)[static_cast<size_t>(i * feed.stride + feed.channel)]
                                    : 0.0f;
                        }
                        break;
                    case FeedKind::kRamp:
                        feed.status = STATUS_STREAMING;
                        instance.Fill(feed.pin, RampAt(feed, 0));
                        break;
                    case FeedKind::kSteps:
                        feed.status = STATUS_SINGLE;
                        if (feed.word) {
                            // The first step is set as the opening value, which is why
                            // PrepareInput does not send it again when it lies at sample 0.
                            instance.SetInitialValue(feed.pin, WordAt(feed, 0));
                        } else {
                            instance.Fill(feed.pin, ValueAt(feed, 0));
                        }
                        break;
                    case FeedKind::kConnection:
                        // Takes over what the supplier's output reports now that it is open, so
                        // both ends of the wire begin with the same status.
                        feed.status = m_nodes[static_cast<size_t>(feed.from_node)]
                                          .instance->OutputStatus(feed.from_pin);
                        break;
                }
                // Must come before Open, so that the module finds its pins' values and statuses in
                // place when it starts.
                instance.SetInitialStatus(feed.pin, feed.status);
            }
            try {
                instance.Open();
            } catch (const Error& error) {
                throw Error(node.label + ": " + error.what());
            }
            // What the module reported while opening already holds for the modules it feeds.
            instance.ClearRequests();
        }
    }

    // The value in force at `time`, which is that of the last point not after it, or of the first
    // point if all lie later. With points at 0 and 100, time 99 still gives the first value and
    // 100 the second. It scans from the start each time, which is fine for its one use at opening.
    static float ValueAt(const Feed& feed, int64_t time) {
        float value = feed.values.front();
        for (size_t i = 0; i < feed.times.size() && feed.times[i] <= time; ++i) value = feed.values[i];
        return value;
    }

    // The same rule as ValueAt, for the items of a value-word pin.
    static int32_t WordAt(const Feed& feed, int64_t time) {
        int32_t value = feed.words.front();
        for (size_t i = 0; i < feed.times.size() && feed.times[i] <= time; ++i) value = feed.words[i];
        return value;
    }

    // Fills one input for the `frames` samples that start at `position`, an absolute sample count.
    // Steps and ramps continue from where the last call stopped, so calls must follow the render
    // forward without skipping blocks.
    void PrepareInput(Node& node, Feed& feed, int64_t position, int32_t frames) {
        Instance& instance = *node.instance;
        if (feed.pin >= instance.PinCount()) return;
        const PinDescription& pin = node.pins[static_cast<size_t>(feed.pin)];
        if (pin.IsOutput()) return;
        // Value-word pins have no buffer; the null pointer lets the steps code below serve both
        // sorts of pin.
        float* buffer = feed.word ? nullptr : instance.Buffer(feed.pin);
        switch (feed.kind) {
            case FeedKind::kUnfed:
            case FeedKind::kConstant:
                // Refilled every block: the buffer is the host's, and a module that scribbles on
                // its input must not change what it reads next time.
                if (buffer != nullptr) std::fill(buffer, buffer + frames, feed.constant);
                return;
            // Set once when the instance opened; nothing in the loop changes it.
            case FeedKind::kWord:
                return;
            case FeedKind::kSamples: {
                const float* data = feed.data->data();
                for (int32_t i = 0; i < frames; ++i) {
                    const int64_t frame = position + i;
                    buffer[i] = frame < feed.frames
                                    ? data[static_cast<size_t>(frame * feed.stride + feed.channel)]
                                    : 0.0f;
                }
                return;
            }
            case FeedKind::kSteps: {
                // Points up to the start of the stretch are in force already (the first one
                // from the start); later ones inside it arrive as pin changes at their sample.
                while (feed.next < feed.times.size() && feed.times[feed.next] <= position) {
                    // A point exactly on the start of the block is sent as a change at offset 0.
                    // With blocks of 256, a point at 256 misses the first block's range and is
                    // picked up here in the second. The first point is left out because it was set
                    // at opening.
                    if (feed.next > 0 && feed.times[feed.next] == position) {
                        instance.ChangePin(feed.pin, STATUS_SINGLE, feed.words[feed.next], 0);
                    }
                    ++feed.next;
                }
                // Before the first point its value already holds, hence index 0 when nothing has
                // been passed yet.
                float value = feed.values[feed.next == 0 ? 0 : feed.next - 1];
                int32_t written = 0;
                while (feed.next < feed.times.size() && feed.times[feed.next] < position + frames) {
                    // Turns the absolute time into an offset in this block. A point at 300 in the
                    // block starting at 256 gives 44: samples 0 to 43 keep the old value, and the
                    // new one starts at 44 together with the pin change.
                    const auto at = static_cast<int32_t>(feed.times[feed.next] - position);
                    if (buffer != nullptr) std::fill(buffer + written, buffer + at, value);
                    written = at;
                    value = feed.values[feed.next];
                    // On a sample pin the word is 0 and the new value travels in the buffer; on a
                    // value-word pin the word is the value itself.
                    instance.ChangePin(feed.pin, STATUS_SINGLE, feed.words[feed.next],
                                       static_cast<uint32_t>(at));
                    ++feed.next;
                }
                if (buffer != nullptr) std::fill(buffer + written, buffer + frames, value);
                return;
            }
            case FeedKind::kRamp:
                for (int32_t i = 0; i < frames; ++i) buffer[i] = RampAt(feed, position + i);
                return;
            case FeedKind::kConnection: {
                const Node& from = m_nodes[static_cast<size_t>(feed.from_node)];
                const float* source = from.instance->Buffer(feed.from_pin);
                // The supplier ran earlier in this block, so its buffer is current. Copying it,
                // instead of sharing it, keeps a module that writes on its input from altering
                // what other consumers and the sinks read.
                std::copy(source, source + frames, buffer);
                return;
            }
        }
    }

    // Draws a straight line between the two points around `time`: from 0 at sample 0 to 1 at
    // sample 100, time 25 gives 0.25. Outside the points the first or last value holds. `next`
    // remembers the segment, so `time` must not go back between calls.
    static float RampAt(Feed& feed, int64_t time) {
        const size_t last = feed.times.size() - 1;
        if (time <= feed.times.front()) return feed.values.front();
        if (time >= feed.times[last]) return feed.values[last];
        while (feed.next + 1 < feed.times.size() && feed.times[feed.next + 1] <= time) ++feed.next;
        const size_t i = feed.next;
        // Never zero: the search above passes points of equal time, so times[i] <= time < times[i
        // + 1]. The early returns ensure that point i + 1 exists.
        const double span = static_cast<double>(feed.times[i + 1] - feed.times[i]);
        const double t = static_cast<double>(time - feed.times[i]) / span;
        return static_cast<float>(feed.values[i] + (feed.values[i + 1] - feed.values[i]) * t);
    }

    // Output statuses the module reported in this stretch reach the inputs it feeds at the
    // same sample; a re-sent unchanged status is not passed on, as it changes nothing there.
    void ForwardStatuses(Node& node, int64_t position, int32_t frames) {
        Instance& instance = *node.instance;
        // Nobody is listening, but the requests still have to be cleared or they would be read
        // again or pile up.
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
            // The stamp is only 32 bits wide and may lie outside this block, in which case the
            // request's own clock is used. The clamp below then keeps the offset inside the block.
            // With position 512, a stamp of 600 gives offset 88.
            if (stamp < position || stamp >= position + frames) stamp = request.clock;
            const auto offset = static_cast<uint32_t>(
                std::clamp<int64_t>(stamp - position, 0, frames - 1));
            for (const Consumer& consumer : found->second) {
                Node& target = m_nodes[static_cast<size_t>(consumer.node)];
                Feed& feed = target.feeds[static_cast<size_t>(consumer.feed)];
                if (feed.status == request.value) continue;
                feed.status = request.value;
                // The consumer comes later in the run order and has not processed this block yet,
                // so the change still takes effect within it.
                target.instance->ChangePin(feed.pin, request.value, 0, offset);
            }
        }
        instance.ClearRequests();
    }

    void Render() {
        std::vector<float> product(static_cast<size_t>(m_block));
        for (int64_t position = 0; position < m_total; position += m_block) {
            // The last block may be shorter: 600 samples in blocks of 256 run as 256, 256 and 88.
            const auto frames = static_cast<int32_t>(std::min<int64_t>(m_block, m_total - position));
            for (int32_t index : m_order) {
                Node& node = m_nodes[static_cast<size_t>(index)];
                // All inputs are prepared right before the module runs, not for all modules up
                // front, because connected inputs need what their suppliers have just produced in
                // this block.
                for (Feed& feed : node.feeds) PrepareInput(node, feed, position, frames);
                try {
                    node.instance->Process(frames);
                } catch (const Error& error) {
                    throw Error(node.label + ": " + error.what());
                }
                ForwardStatuses(node, position, frames);
            }
            // Sinks are served after every module has run, and before the next block overwrites
            // the output buffers.
            for (Sink& sink : m_sinks) {
                const float* samples = nullptr;
                if (sink.from.size() == 1) {
                    samples = m_nodes[static_cast<size_t>(sink.from[0].first)].instance->Buffer(
                        sink.from[0].second);
                } else {
                    // Starts from 1, the neutral factor, and multiplies each output in, such as an
                    // oscillator by its envelope.
                    std::fill(product.begin(), product.begin() + frames, 1.0f);
                    for (const auto& [node, pin] : sink.from) {
                        const float* factor = m_nodes[static_cast<size_t>(node)].instance->Buffer(pin);
                        for (int32_t i = 0; i < frames; ++i) product[static_cast<size_t>(i)] *= factor[i];
                    }
                    samples = product.data();
                }
                if (sink.writer) {
                    sink.writer->Write(samples, frames);
                } else {
                    sink.capture->insert(sink.capture->end(), samples, samples + frames);
                }
            }
            // Called once per block; in the last call both numbers are equal.
            if (m_options.progress) m_options.progress(position + frames, m_total);
        }
    }

    RenderResult Finish() {
        for (Sink& sink : m_sinks) {
            // Every writer is finished before the commit below, so a failure in one of them keeps
            // the renderer's own batch from being committed at all.
            if (sink.writer) sink.writer->Finish();
        }
        // Only now, with every file complete, do the outputs take their names.
        for (Sink& sink : m_sinks) {
            if (sink.file) m_result.written.push_back(sink.file->Path());
        }
        // A batch that belongs to the caller is left uncommitted, so that several renders can be
        // committed together.
        if (m_batch == &m_own_batch) m_own_batch.Commit();
        for (Node& node : m_nodes) node.instance.reset();
        m_result.frames = m_total;
        m_result.sample_rate = m_rate;
        return std::move(m_result);
    }

    const Patch& m_patch;
    const RenderOptions& m_options;
    float m_rate = 48000.0f;
    int32_t m_block = 256;
    int64_t m_total = 0;
    // In frames, over files and caller's samples; 0 means that no input can set the length.
    int64_t m_longest_file = 0;
    // Before the sinks, whose writers close before the batch drops unfinished files.
    OutputBatch m_own_batch;
    OutputBatch* m_batch = nullptr;
    std::vector<Node> m_nodes;
    // Node indices with suppliers before consumers; used for opening the instances and in every
    // block.
    std::vector<int32_t> m_order;
    std::vector<Sink> m_sinks;
    std::map<std::string, std::shared_ptr<const AudioData>> m_files;
    RenderResult m_result;
};

// Forward transform in place, without scaling. The size must be a power of two, which the caller
// has to ensure: both the reordering and the doubling of `length` depend on it.
void Fft(std::vector<std::complex<double>>& data) {
    const size_t n = data.size();
    // Puts the elements in bit-reversed order, with `j` counting in reversed bits alongside `i`.
    // For 8 elements, index 1 (001) trades places with 4 (100) and 3 (011) with 6 (110).
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Each pair comes up twice, so swapping only when i < j keeps the second visit from
        // undoing the first.
        if (i < j) std::swap(data[i], data[j]);
    }
    // Joins neighbouring transforms of half the length into one of `length`, doubling until the
    // whole array is covered.
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(length);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = data[i + k];
                const std::complex<double> b = data[i + k + length / 2] * w;
                data[i + k] = a + b;
                data[i + k + length / 2] = a - b;
                // Advances the rotation by one step, which saves a sine and cosine per element.
                w *= step;
            }
        }
    }
}

}  // namespace

RenderResult RenderPatch(const Patch& patch, const RenderOptions& options) {
    return Renderer(patch, options).Run();
}

// Feeds a single impulse into one input, with the other pins as `settings` says, and takes the
// spectrum of the output as the response. The returned impulse response keeps the level it was
// measured at; only the curve is divided by it.
ResponseCurve MeasureResponse(const std::string& module, const std::vector<PatchInput>& settings,
                              const ResponseOptions& options) {
    // The upper limit, 4194304, is itself a power of two, so the rounding below cannot go past it.
    if (options.length < 16 || options.length > (1 << 22)) {
        throw Error("response length must be 16 .. 4194304 samples");
    }
    // The negated comparison also refuses NaN, and the level is a divisor later on.
    if (!(options.level > 0.0f) || !std::isfinite(options.level)) {
        throw Error("impulse level must be above 0");
    }
    // Rounds up to a power of two, as Fft needs: 1000 becomes 1024.
    size_t length = 16;
    while (length < static_cast<size_t>(options.length)) length <<= 1;

    const std::string path = ResolveModulePath(module, ".", options.module_dirs);
    const std::vector<PinDescription> pins = ModuleLibrary::Load(path)->Pins();
    // Turns a requested pin name into the module's own spelling, or picks the first sample pin of
    // that direction when none is named.
    auto pick = [&](const std::string& name, bool output) -> std::string {
        if (!name.empty()) {
            const int32_t index = FindPinByName(pins, name);
            if (index < 0 || pins[static_cast<size_t>(index)].IsOutput() != output ||
                !pins[static_cast<size_t>(index)].IsSample()) {
                throw Error(module + ": no audio " + (output ? "output " : "input ") +
                            Quoted(name) + " (" + (output ? "outputs: " : "inputs: ") +
                            PinNames(pins, output) + ")");
            }
            return pins[static_cast<size_t>(index)].name;
        }
        for (const PinDescription& pin : pins) {
            if (pin.IsOutput() == output && pin.IsSample()) return pin.name;
        }
        throw Error(module + ": has no audio " + (output ? "output" : "input"));
    };
    const std::string input = pick(options.input_pin, false);
    const std::string output = pick(options.output_pin, true);
    for (const PatchInput& setting : settings) {
        // Would fail later as a pin fed twice; checked here so that the message can say why the
        // pin is taken. A setting with an unknown name gives -1, passes, and is reported by the
        // render.
        if (FindPinByName(pins, setting.pin) == FindPinByName(pins, input)) {
            throw Error((setting.origin.empty() ? module : setting.origin) + ": " + Quoted(input) +
                        " carries the impulse; measure through another input with --in");
        }
    }

    auto impulse = std::make_shared<std::vector<float>>(length, 0.0f);
    (*impulse)[0] = options.level;
    Patch patch;
    patch.name = "";
    patch.base_dir = ".";
    patch.sample_rate = options.sample_rate;
    patch.block_size = options.block_size;
    // The render lasts as long as the transform, which reads exactly `length` captured samples.
    patch.length = Duration{static_cast<double>(length), false};
    PatchModule node;
    node.name = "module";
    // The resolved path is passed on, so the render opens the same file whose pins were read
    // above.
    node.module = path;
    node.origin = module;
    node.inputs = settings;
    PatchInput feed;
    feed.pin = input;
    feed.source.kind = SourceKind::kBuffer;
    feed.source.samples = impulse;
    feed.origin = module + " input " + Quoted(input);
    node.inputs.push_back(feed);
    patch.nodes.push_back(node);
    PatchOutput sink;
    // The sink has no path, so its samples are captured in memory. The prefix must match the
    // node's name given above.
    sink.from.push_back("module." + output);
    patch.sinks.push_back(sink);

    RenderOptions render;
    render.module_dirs = options.module_dirs;
    RenderResult result = RenderPatch(patch, render);
    ResponseCurve curve;
    // The patch has one sink, so the first capture is the one wanted.
    curve.impulse_response = std::move(result.captured.begin()->second);

    std::vector<std::complex<double>> spectrum(length);
    for (size_t i = 0; i < length; ++i) {
        // Dividing by the level gives the response to an impulse of height 1, so the curve reads 0
        // dB for a module that passes its input unchanged.
        spectrum[i] = curve.impulse_response[i] / static_cast<double>(options.level);
    }
    Fft(spectrum);
    const double nyquist = options.sample_rate / 2.0;
    const double low = 10.0;
    // Stays a little below half the sample rate, so that the bins read below remain in the lower
    // half of the spectrum.
    const double high = nyquist * 0.995;
    // At least two points, because the spacing divides by `points - 1`.
    const int32_t points = std::max(options.points, 2);
    for (int32_t k = 0; k < points; ++k) {
        // Spaces the points by equal ratios, from `low` to `high`: three points from 10 to 1000 Hz
        // would be 10, 100 and 1000.
        const double frequency = low * std::pow(high / low, k / static_cast<double>(points - 1));
        // A fractional position between two bins. At 48000 Hz and 1024 samples, 1000 Hz falls at
        // 21.33, so the magnitude is about two thirds of bin 21 and one third of bin 22.
        const double bin = frequency / options.sample_rate * static_cast<double>(length);
        const auto below = static_cast<size_t>(bin);
        const size_t above = std::min(below + 1, length / 2);
        const double t = bin - static_cast<double>(below);
        const double magnitude =
            std::abs(spectrum[below]) * (1.0 - t) + std::abs(spectrum[above]) * t;
        curve.frequency_hz.push_back(frequency);
        // The floor of 1e-12 keeps the logarithm finite for a silent output, which then reads -240
        // dB.
        curve.magnitude_db.push_back(20.0 * std::log10(std::max(magnitude, 1e-12)));
    }
    return curve;
}

}  // namespace vxhost
