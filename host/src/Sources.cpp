// Resolving sources into feeds, and feeding them to the instances block by block.

#include "Sources.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iomanip>
#include <optional>
#include <sstream>

namespace vxhost::render {

namespace {

// "6.2 s", or "0.125 s" below a second.
std::string Seconds(double seconds) {
    std::ostringstream text;
    // The threshold looks at the unrounded value, so 0.9996 prints as "1.000 s" while exactly 1.0
    // prints as "1.0 s".
    text << std::fixed << std::setprecision(seconds < 1.0 ? 3 : 1) << seconds << " s";
    return text.str();
}

}  // namespace

// Streams are kept in m_files under the path as spelled, so two inputs naming the same text share
// one stream, while two spellings of one file open it twice.
std::shared_ptr<InputStream> SourceResolver::OpenFile(const std::string& path,
                                                      const std::string& origin) {
    auto found = m_files.find(path);
    // A hit skips everything below, which is why the rate check, the entry in m_resampled and the
    // "cut short" note happen once per path and not once per input.
    if (found != m_files.end()) return found->second;
    std::shared_ptr<InputStream> stream;
    try {
        stream = std::make_shared<InputStream>(path);
    } catch (const Error& error) {
        // The origin goes in front so that the message tells which input of the patch asked for
        // the file; the stream knows only the path.
        throw Error(origin + ": " + error.what());
    }
    if (static_cast<float>(stream->FileRate()) != m_rate) {
        if (!m_resample) {
            throw Error(origin + ": '" + path + "' has a sample rate of " +
                        std::to_string(stream->FileRate()) + " Hz; the render runs at " +
                        std::to_string(static_cast<int>(m_rate)) +
                        " Hz (set the rate to match, or convert it with --resample)");
        }
        // The rate is read for this text before ResampleTo runs, so the list shows what the file
        // had on disk.
        m_resampled.push_back(Quoted(path) + " (" + std::to_string(stream->FileRate()) + " Hz)");
        try {
            stream->ResampleTo(static_cast<int32_t>(m_rate));
        } catch (const Error& error) {
            throw Error(origin + ": " + error.what());
        }
    }
    // A positive PromisedFrames() marks a short file. With 96000 frames promised, 24000 held and a
    // rate of 48000, the note says "2.0 s" and "0.500 s". The render goes on with what is held.
    if (stream->PromisedFrames() > 0 && m_note) {
        const double rate = stream->FileRate();
        m_note("warning: " + Quoted(path) + " is cut short: its header promises " +
               Seconds(static_cast<double>(stream->PromisedFrames()) / rate) + ", the file holds " +
               Seconds(static_cast<double>(stream->HeldFrames()) / rate) +
               "; reading what is there");
    }
    // Stored last: a file that fails to open, has a refused rate or fails to convert leaves no
    // entry behind.
    m_files.emplace(path, stream);
    return stream;
}

int64_t SourceResolver::LongestFile() const {
    // Starts from the longest sample buffer seen by ResolveSource, then compares the opened files.
    // Both are filled in by ResolveFeeds, so before that call the answer is 0. Constants and
    // automation do not count towards it.
    int64_t longest = m_longest_file;
    for (const auto& [path, stream] : m_files) longest = std::max(longest, stream->Frames());
    return longest;
}

namespace {

// Where the '#' of a trailing "#N" that picks channel N of a file ("in.wav#2") stands, or npos.
size_t ChannelHash(const std::string& text) {
    // The last '#' decides, so "take#3.wav#2" splits before the "2". A '#' with nothing after it,
    // or with anything but digits after it, belongs to the file name.
    const size_t hash = text.find_last_of('#');
    if (hash == std::string::npos || hash + 1 == text.size()) return std::string::npos;
    const bool digits =
        std::all_of(text.begin() + static_cast<long>(hash) + 1, text.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    return digits ? hash : std::string::npos;
}

}  // namespace

// A `channel` of 0 means that none was given; given channels count from 1. The feed is written
// after all checks have passed, so a refused file leaves it as it was.
void SourceResolver::ResolveFile(Feed& feed, std::string text, int32_t channel,
                                 const std::string& origin, float scale, float offset) {
    const size_t hash = ChannelHash(text);
    // With a channel already given, a trailing "#N" is left in the text and read as part of the
    // file name.
    if (channel == 0 && hash != std::string::npos) {
        // For "in.wav#2" the hash is at 6: the channel becomes 2 and the text shrinks to "in.wav".
        // The number must be read before the resize cuts it off.
        channel = std::atoi(text.c_str() + hash + 1);
        text.resize(hash);
        // Without this, "#0" would pass for "no channel given" and quietly pick the first channel
        // of a mono file.
        if (channel < 1) throw Error(origin + ": channels are counted from 1");
    }
    const std::string path = JoinPath(m_graph.patch.base_dir, text);
    // Runs for each input that names the file, with that input's own origin, even when OpenFile
    // then answers from its map.
    m_batch->AddInput(path, origin);
    std::shared_ptr<InputStream> stream = OpenFile(path, origin);
    const int32_t channels = stream->Channels();
    if (channel == 0 && channels != 1) {
        throw Error(origin + ": '" + path + "' has " + std::to_string(channels) +
                    " channels; a pin takes one (pick it with '" + text + "#1' .. '" + text + "#" +
                    std::to_string(channels) + "')");
    }
    if (channel > channels) {
        throw Error(origin + ": '" + path + "' has no channel " + std::to_string(channel) +
                    " (it has " + std::to_string(channels) + ")");
    }
    feed.kind = FeedKind::kSamples;
    feed.scale = scale;
    feed.offset = offset;
    feed.stream = std::move(stream);
    // Feeds count channels from 0: "#2" is stored as 1. No channel given means a mono file here,
    // since line-ups of several channels were refused above.
    feed.channel = channel == 0 ? 0 : channel - 1;
}

// A value for the pin: a sample value in the pin's units for sample pins, an item for lists,
// a whole number for other value-word pins. A value outside the pin's range is noted.
void SourceResolver::ParseValue(const PinDescription& pin, const Node& node,
                                const std::string& text, const std::string& origin, float* sample,
                                int32_t* word) const {
    // Exactly one result is written: `word` for list and whole-number pins, `sample` for the
    // others. The caller must give the other one a value beforehand.
    if (pin.IsList()) {
        const std::optional<int32_t> item = pin.ItemValue(text);
        if (!item) {
            throw Error(origin + ": " + Quoted(pin.name) + " of " + node.setup->name +
                        " has no item " + Quoted(text) + " (" + NearestItem(pin, text) +
                        "items: " + ItemNames(pin) + ")");
        }
        *word = *item;
    } else if (IsWordPin(pin)) {
        char* end = nullptr;
        const long value = std::strtol(text.c_str(), &end, 10);
        // An empty text needs its own test, because strtol would stop at the terminator and return
        // 0 as if "0" had been written. The test of `end` refuses leftovers, as in "3x" or "2.5".
        if (text.empty() || *end != '\0') {
            throw Error(origin + ": " + Quoted(pin.name) + " takes a whole number, not " +
                        Quoted(text));
        }
        *word = static_cast<int32_t>(value);
    } else {
        const PinMeaning& meaning = m_graph.MeaningOf(node, pin);
        const PinValue value = ParsePinValue(text, meaning);
        // Two ways to fail: a problem means the text was read as a value but is wrong for this
        // pin, while no problem and no sample means it is not a value at all.
        if (!value.problem.empty()) {
            throw Error(origin + ": " + Quoted(text) + " for " + Quoted(pin.name) + ": " +
                        value.problem);
        }
        if (!value.sample) {
            throw Error(origin + ": " + Quoted(text) + " is not a value for " + Quoted(pin.name) +
                        " (it takes " + PinUnitsText(meaning) + ")");
        }
        *sample = *value.sample;
        // Being out of range is no error: the sample is already stored unchanged, neither clamped
        // nor refused.
        const std::string warning = RangeWarning(*sample, meaning, pin.name);
        // Once per pin: automation may hold many points out of range.
        if (!warning.empty() && m_note && m_warned.insert({&node, pin.index}).second) {
            m_note("warning: " + origin + ": " + warning);
        }
    }
}

// Runs once per graph. A feed's kind doubles as the mark that its pin is taken, so a second run
// would report the first input as fed twice. The first bad input throws and leaves the feeds
// resolved so far filled in.
void SourceResolver::ResolveFeeds() {
    for (size_t n = 0; n < m_graph.nodes.size(); ++n) {
        Node& node = m_graph.nodes[n];
        for (const PatchInput& input : node.setup->inputs) {
            const std::string origin =
                input.origin.empty() ? node.label + " input " + Quoted(input.pin) : input.origin;
            // The index found here serves both node.pins and node.feeds, so the two must stay in
            // the same order.
            const int32_t index = FindPinByName(node.pins, input.pin);
            if (index < 0 || node.pins[static_cast<size_t>(index)].IsOutput()) {
                throw Error(origin + ": " + node.setup->name + " has no input pin " +
                            Quoted(input.pin) + " (" + NearestPin(node.pins, input.pin, false) +
                            "inputs: " + PinNames(node.pins, false) + ")");
            }
            const PinDescription& pin = node.pins[static_cast<size_t>(index)];
            Feed& feed = node.feeds[static_cast<size_t>(index)];
            if (feed.kind != FeedKind::kUnfed) {
                throw Error(origin + ": " + Quoted(pin.name) + " of " + node.setup->name +
                            " is fed twice");
            }
            ResolveSource(node, pin, feed, input.source, origin, static_cast<int32_t>(n));
            // A setting fed from a file that ends early keeps where the file left it (a
            // pitch falling to 0 V would change the sound); an audio input falls silent.
            if (feed.kind == FeedKind::kSamples) {
                // This covers sample buffers given by the caller as well as files, since both
                // resolve to kSamples. ReadSamples and the stream act on the flag once the samples
                // run out.
                feed.hold_after_end = m_graph.MeaningOf(node, pin).unit != PinUnit::kSamples;
            }
        }
    }
}

// Each branch that returns has set feed.kind, which the duplicate check in ResolveFeeds relies on.
// Word pins accept text, constants and steps; files, buffers, ramps and wires are refused for
// them.
void SourceResolver::ResolveSource(Node& node, const PinDescription& pin, Feed& feed,
                                   const Source& source, const std::string& origin,
                                   int32_t node_index) {
    const bool word = IsWordPin(pin);
    switch (source.kind) {
        case SourceKind::kText:
        case SourceKind::kConstant: {
            if (word) {
                feed.kind = FeedKind::kWord;
                ParseValue(pin, node, source.text, origin, &feed.constant, &feed.word_value);
                return;
            }
            // Text written as a value (a number, with or without a unit) is one, right or
            // wrong for the pin; only other text may name a file.
            const PinValue value = ParsePinValue(source.text, m_graph.MeaningOf(node, pin));
            // A text with a problem is sent to ParseValue too, which throws with that problem, so
            // a value with a wrong unit is not reported as a missing file. A kConstant never gets
            // as far as the file lookup.
            if (value.sample || !value.problem.empty() || source.kind == SourceKind::kConstant) {
                feed.kind = FeedKind::kConstant;
                ParseValue(pin, node, source.text, origin, &feed.constant, &feed.word_value);
                return;
            }
            // Without a '#', find_last_of gives npos and substr returns the whole text. For
            // "kick#2" both "kick" and "kick#2" are looked for below, as the '#' may be part of
            // the name.
            const size_t hash = source.text.find_last_of('#');
            const std::string file = JoinPath(m_graph.patch.base_dir, source.text.substr(0, hash));
            // Text that looks like neither a number nor a file name is most likely a
            // mistyped value.
            const bool looks_like_file = source.text.find_first_of("./") != std::string::npos;
            // A text with a '.' or '/' goes on to ResolveFile even when no such file exists, so
            // the complaint is then about the file and not about a mistyped value.
            if (!looks_like_file && !IsRegularFile(file) &&
                !IsRegularFile(JoinPath(m_graph.patch.base_dir, source.text))) {
                throw Error(origin + ": " + Quoted(source.text) + " is neither a value for " +
                            Quoted(pin.name) + " (" + PinUnitsText(m_graph.MeaningOf(node, pin)) +
                            ") nor an audio file");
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
            ResolveFile(feed, source.text, source.channel, origin, source.scale, source.offset);
            return;
        case SourceKind::kBuffer:
            if (word || !source.samples) {
                throw Error(origin + ": " + Quoted(pin.name) + " cannot take samples");
            }
            feed.kind = FeedKind::kSamples;
            // feed.stream is left unset here, and that is how ReadSamples and EndBefore tell a
            // buffer from a file.
            feed.data = source.samples;
            feed.frames = static_cast<int64_t>(source.samples->size());
            m_longest_file = std::max(m_longest_file, feed.frames);
            return;
        case SourceKind::kSteps:
        case SourceKind::kRamp: {
            // ValueAt, WordAt, RampAt and FeedBlock all read the first point without looking, so
            // an empty list must not get past here.
            if (source.points.empty()) throw Error(origin + ": automation without points");
            if (source.kind == SourceKind::kRamp && word) {
                throw Error(origin + ": " + Quoted(pin.name) +
                            " holds one item at a time; use steps, not a ramp");
            }
            feed.kind = source.kind == SourceKind::kSteps ? FeedKind::kSteps : FeedKind::kRamp;
            // Starting below zero lets the first point stand at sample 0. Times are compared after
            // conversion to samples, and equal ones are allowed: two points on one sample make a
            // jump.
            int64_t previous = -1;
            for (const AutomationPoint& point : source.points) {
                const int64_t time = point.time.ToSamples(m_rate);
                if (time < previous) {
                    throw Error(origin + ": automation times must not go back (" +
                                std::to_string(time) + " samples after " +
                                std::to_string(previous) + ")");
                }
                previous = time;
                // ParseValue fills one of the two and the other stays 0. Both are stored, so that
                // times, values and words keep the same length and share one index.
                float sample = 0.0f;
                int32_t value_word = 0;
                ParseValue(pin, node, point.value, origin, &sample, &value_word);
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
            const auto [from_node, from_pin] = m_graph.FindOutput(source.text, origin);
            // This catches a node wired to itself; a loop through several nodes is not looked for
            // here.
            if (from_node == node_index) {
                throw Error(origin + ": connections form a cycle: " + source.text + " -> " +
                            node.setup->name + "." + pin.name);
            }
            feed.kind = FeedKind::kConnection;
            feed.from_node = from_node;
            feed.from_pin = from_pin;
            feed.scale = source.scale;
            feed.offset = source.offset;
            // The wire is recorded at both ends: the feed knows its source, and the source's
            // output pin knows its consumers. Code that changes one must change the other.
            m_graph.nodes[static_cast<size_t>(from_node)].consumers[from_pin].push_back(
                Consumer{node_index, pin.index});
            return;
        }
    }
}

// Works on the patch alone, without a graph or resolver, and opens no streams, so it can be asked
// before anything is resolved.
std::vector<InputFile> InputFiles(const Patch& patch) {
    std::vector<InputFile> files;
    for (size_t n = 0; n < patch.nodes.size(); ++n) {
        const std::vector<PatchInput>& inputs = patch.nodes[n].inputs;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Source& source = inputs[i].source;
            if (source.kind != SourceKind::kFile && source.kind != SourceKind::kText) continue;
            // The pin's units are not consulted here. Text that is a value only in those units is
            // dropped by the file test below, unless a file happens to have that name.
            if (source.kind == SourceKind::kText && ParseSampleValue(source.text)) continue;
            const std::string& text = source.text;
            // As the resolver reads it: a trailing "#N" picks a channel unless a channel is
            // given already.
            const size_t hash = source.channel == 0 ? ChannelHash(text) : std::string::npos;
            const bool channel_after_hash = hash != std::string::npos;
            const std::string path =
                JoinPath(patch.base_dir, channel_after_hash ? text.substr(0, hash) : text);
            if (!IsRegularFile(path)) continue;
            InputFile file;
            file.path = path;
            const AudioData header = AudioFileHeader(path);
            file.rate = header.sample_rate;
            file.channels = header.channels;
            file.picked = source.channel != 0 || channel_after_hash;
            file.node = n;
            file.input = i;
            // A header that gives no positive rate drops the file. `node` and `input` index
            // patch.nodes and that node's inputs, so they hold as long as the patch is not
            // reordered.
            if (file.rate > 0) files.push_back(file);
        }
    }
    return files;
}

// Before the first point its value already applies. Of several points on one sample the last wins:
// times 0, 100, 100 with values 1, 2, 3 give 3 at 100. The scan starts afresh each time, so calls
// may come in any order.
float ValueAt(const Feed& feed, int64_t time) {
    float value = feed.values.front();
    for (size_t i = 0; i < feed.times.size() && feed.times[i] <= time; ++i) value = feed.values[i];
    return value;
}

// Follows the same rules as ValueAt, but reads the words that list and whole-number pins use.
int32_t WordAt(const Feed& feed, int64_t time) {
    int32_t value = feed.words.front();
    for (size_t i = 0; i < feed.times.size() && feed.times[i] <= time; ++i) value = feed.words[i];
    return value;
}

// Times must not decrease from call to call: feed.next never moves back, and an earlier time would
// be extrapolated from a later segment.
float RampAt(Feed& feed, int64_t time) {
    const size_t last = feed.times.size() - 1;
    if (time <= feed.times.front()) return feed.values.front();
    // Past this line the time lies strictly before the last point, so the segment found below has
    // an end point.
    if (time >= feed.times[last]) return feed.values[last];
    while (feed.next + 1 < feed.times.size() && feed.times[feed.next + 1] <= time) ++feed.next;
    // The search has stopped with times[i] <= time < times[i + 1], having stepped over points that
    // share a sample, so the span is never 0. Between 1 at sample 0 and 3 at sample 100, sample 25
    // gives t = 0.25 and the value 1.5.
    const size_t i = feed.next;
    const double span = static_cast<double>(feed.times[i + 1] - feed.times[i]);
    const double t = static_cast<double>(time - feed.times[i]) / span;
    return static_cast<float>(feed.values[i] + (feed.values[i + 1] - feed.values[i]) * t);
}

namespace {

// `samples` through the feed's attenuator and offset, as a patch cable carries them.
void Scale(const Feed& feed, float* samples, int32_t frames) {
    // The default settings change nothing, so the loop over the samples is skipped.
    if (feed.scale == 1.0f && feed.offset == 0.0f) return;
    for (int32_t i = 0; i < frames; ++i) samples[i] = samples[i] * feed.scale + feed.offset;
}

}  // namespace

void ReadSamples(const Feed& feed, int64_t position, int32_t frames, float* out) {
    if (feed.stream) {
        feed.stream->Read(position, frames, feed.channel, out, feed.hold_after_end);
    } else {
        // Past the end the difference is negative and clamps to 0. With 1000 frames, position 900
        // and a block of 256, 100 samples are copied and the other 156 are filled.
        const int64_t available = std::clamp<int64_t>(feed.frames - position, 0, frames);
        const float* data = feed.data->data();
        if (available > 0) std::copy(data + position, data + position + available, out);
        // An empty buffer has no last value to hold, so it gives 0 even when the feed holds its
        // end.
        const float after = feed.hold_after_end && feed.frames > 0 ? data[feed.frames - 1] : 0.0f;
        std::fill(out + available, out + frames, after);
    }
    // Scaling comes after the fill, so the stretch behind the end is shaped too: silence comes out
    // as the feed's offset, and a held value is scaled like the rest.
    Scale(feed, out, frames);
}

std::optional<int64_t> EndBefore(const Feed& feed, int64_t total) {
    if (feed.stream) {
        // Asked before Frames(), so the full length is requested only from a stream already known
        // to end early.
        if (!feed.stream->EndsBefore(total)) return std::nullopt;
        return feed.stream->Frames();
    }
    // Samples that end exactly at `total` do not count as ending early.
    if (feed.frames >= total) return std::nullopt;
    return feed.frames;
}

// Blocks must come in rising order without gaps, because steps and ramps keep their place in
// feed.next. For a wire, the source node must already have produced the same stretch.
void FeedBlock(const PatchGraph& graph, Node& node, Feed& feed, int64_t position, int32_t frames) {
    Instance& instance = *node.instance;
    if (feed.pin >= instance.PinCount()) return;
    const PinDescription& pin = node.pins[static_cast<size_t>(feed.pin)];
    if (pin.IsOutput()) return;
    // Word pins have no sample buffer; their steps reach the instance purely as pin changes.
    float* buffer = feed.word ? nullptr : instance.Buffer(feed.pin);
    switch (feed.kind) {
        case FeedKind::kUnfed:
        case FeedKind::kConstant:
            // Filled once, when the instance opened: modules do not write their inputs.
            return;
        case FeedKind::kWord:
            return;
        case FeedKind::kSamples:
            ReadSamples(feed, position, frames, buffer);
            return;
        case FeedKind::kSteps: {
            // Points up to the start of the stretch are in force already (the first one
            // from the start); later ones inside it arrive as pin changes at their sample.
            while (feed.next < feed.times.size() && feed.times[feed.next] <= position) {
                // A point exactly on the block's start is sent as a change at offset 0. The first
                // point is left out, as its value holds from the start and is no change.
                if (feed.next > 0 && feed.times[feed.next] == position) {
                    instance.ChangePin(feed.pin, STATUS_SINGLE, feed.words[feed.next], 0);
                }
                ++feed.next;
            }
            // The value in force belongs to the point before feed.next; when no point has been
            // reached yet, the first value applies early.
            float value = feed.values[feed.next == 0 ? 0 : feed.next - 1];
            int32_t written = 0;
            // Each turn fills up to the point with the old value, then queues the change there. At
            // position 512 with 256 frames, a point at 612 gives at = 100: samples 0 to 99 keep
            // the old value and 100 to 255 take the new one.
            while (feed.next < feed.times.size() && feed.times[feed.next] < position + frames) {
                const auto at = static_cast<int32_t>(feed.times[feed.next] - position);
                if (buffer != nullptr) std::fill(buffer + written, buffer + at, value);
                written = at;
                value = feed.values[feed.next];
                instance.ChangePin(feed.pin, STATUS_SINGLE, feed.words[feed.next],
                                   static_cast<uint32_t>(at));
                ++feed.next;
            }
            if (buffer != nullptr) std::fill(buffer + written, buffer + frames, value);
            return;
        }
        case FeedKind::kRamp:
            // The buffer is there because ResolveSource refuses ramps on word pins, and the rising
            // times suit RampAt's forward search.
            for (int32_t i = 0; i < frames; ++i) buffer[i] = RampAt(feed, position + i);
            return;
        case FeedKind::kConnection: {
            const Node& from = graph.nodes[static_cast<size_t>(feed.from_node)];
            const float* source = from.instance->Buffer(feed.from_pin);
            // Copied first and scaled in the copy: the source's buffer may feed other consumers,
            // each with its own scale and offset.
            std::copy(source, source + frames, buffer);
            Scale(feed, buffer, frames);
            return;
        }
    }
}

}  // namespace vxhost::render
