/*
 * Turns the JSON text of a patch into a checked Patch value, and parses the short notations for
 * times, sample values and input sources. LoadPatchFile reads a file and hands its bytes to
 * ParsePatchText, which runs a PatchReader once: settings first, then modules, then outputs. Bad
 * input ends the parse with an Error that names the patch and the entry at fault. Connections are
 * checked only for their JSON shape here, as "NAME.PIN" stays text until the graph looks it up.
 * ConfineOutputs is a separate step on a finished Patch that holds the output paths to one folder.
 */
#include "vxhost/Patch.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Text.h"
#include "vxhost/Files.h"
#include "vxhost/Host.h"
#include "vxhost/PinValues.h"

namespace vxhost {

namespace {

using text::ParseNumber;
using text::StartsWithIgnoreCase;
using text::Trim;

using nlohmann::json;

// Splits `list` at commas and each item at its first '=', so "0s=2V,1s=5V" gives two points in the
// order written. An empty list or a trailing comma leaves an empty item, which is refused, so the
// result has at least one point. `whole` serves only the messages.
std::vector<AutomationPoint> ParsePointList(std::string_view list, std::string_view whole) {
    std::vector<AutomationPoint> points;
    while (true) {
        const size_t comma = list.find(',');
        const std::string item = Trim(list.substr(0, comma));
        const size_t equals = item.find('=');
        if (item.empty() || equals == std::string::npos) {
            throw Error("automation '" + std::string(whole) + "': expected TIME=VALUE, not '" +
                        item + "' (e.g. step:0s=2V,1s=5V)");
        }
        AutomationPoint point;
        point.time = ParseDuration(item.substr(0, equals));
        // The value stays text: its meaning depends on the pin it is given to, which is not known
        // here.
        point.value = Trim(item.substr(equals + 1));
        if (point.value.empty()) {
            throw Error("automation '" + std::string(whole) + "': no value after '" + item + "'");
        }
        points.push_back(std::move(point));
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and read
        // the last item forever.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return points;
}

// ---------------------------------------------------------------------------------------------
// Patch files

class PatchReader {
public:
    // The name has to be in place before Read starts, since Where() builds each message from it.
    PatchReader(std::string name, std::string base_dir) {
        m_patch.name = std::move(name);
        m_patch.base_dir = std::move(base_dir);
    }

    // Works once per reader, because the finished patch is moved out at the end. Optional keys
    // that are absent leave the defaults of Patch untouched.
    Patch Read(const std::string& text) {
        json root;
        try {
            root = json::parse(text);
        } catch (const json::parse_error& error) {
            // The library's message starts with its own prefix; the byte offset is what helps.
            throw Error(Where("") + "not valid JSON (at byte " + std::to_string(error.byte) + ")");
        } catch (const json::out_of_range&) {
            throw Error(Where("") + "not valid JSON (a number past the range of a double)");
        }
        if (!root.is_object()) throw Error(Where("") + "expected a JSON object at the top");
        // Unknown keys are refused before any value is read, so a misspelt "block_sise" is an
        // error and not a silent default.
        CheckKeys(root, "", {"sample_rate", "block_size", "length", "modules", "outputs"});
        if (root.contains("sample_rate")) {
            const json& rate = root["sample_rate"];
            // Files hold whole numbers of Hz: a fraction would be reported, resampled to and
            // written as different rates.
            if (!rate.is_number() || rate.get<double>() < 1000.0 || rate.get<double>() > 768000.0 ||
                rate.get<double>() != std::floor(rate.get<double>())) {
                throw Error(Where("sample_rate") +
                            "expected a whole number of Hz from 1000 to 768000");
            }
            // Lossless: float holds whole numbers exactly up to 16777216, far above the 768000
            // allowed.
            m_patch.sample_rate = rate.get<float>();
        }
        if (root.contains("block_size")) {
            const json& block = root["block_size"];
            // 512.0 is refused, as JSON integers and floating-point numbers are distinct types to
            // the library. Comparing as int64_t keeps a huge number from being narrowed into the
            // valid range before the test.
            if (!block.is_number_integer() || block.get<int64_t>() < 1 ||
                block.get<int64_t>() > 65536) {
                throw Error(Where("block_size") + "expected a whole number from 1 to 65536");
            }
            m_patch.block_size = block.get<int32_t>();
        }
        if (root.contains("length")) m_patch.length = ReadDuration(root["length"], "length");
        // The contains test goes first because operator[] on a non-const object would insert a
        // null for a missing key.
        if (!root.contains("modules") || !root["modules"].is_array() || root["modules"].empty()) {
            throw Error(Where("modules") + "expected a list of modules");
        }
        const json& modules = root["modules"];
        // List order is kept: it becomes the node index in the graph, and it lets ReadNode compare
        // a name with those before it.
        for (size_t i = 0; i < modules.size(); ++i) ReadNode(modules[i], i);
        if (root.contains("outputs")) {
            const json& outputs = root["outputs"];
            if (!outputs.is_array()) throw Error(Where("outputs") + "expected a list of outputs");
            for (size_t i = 0; i < outputs.size(); ++i) ReadSink(outputs[i], i);
        }
        // A member is not moved implicitly on return, so without std::move the whole patch would
        // be copied.
        return std::move(m_patch);
    }

private:
    // Where("outputs[0]") gives "patch 'a.json': outputs[0]: " and Where("") gives "patch
    // 'a.json': ". Code that stores the result as an origin cuts the last two characters, so the
    // ending ": " must keep its length.
    std::string Where(const std::string& entry) const {
        return "patch '" + m_patch.name + "'" + (entry.empty() ? "" : ": " + entry) + ": ";
    }

    // The inner loop does not stop at a match: the message needs the full list of valid keys when
    // none matches.
    void CheckKeys(const json& object, const std::string& entry,
                   std::initializer_list<const char*> valid) const {
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool known = false;
            std::string list;
            for (const char* key : valid) {
                known = known || it.key() == key;
                list += (list.empty() ? "" : ", ") + std::string(key);
            }
            if (!known) {
                throw Error(Where(entry) + "unknown key '" + it.key() + "' (valid: " + list + ")");
            }
        }
    }

    // A number is turned back into text so that ParseDuration applies one set of rules: 0 is
    // accepted, while 2 is refused for having no unit.
    Duration ReadDuration(const json& value, const std::string& entry) const {
        try {
            if (value.is_number()) return ParseDuration(value.dump());
            if (value.is_string()) return ParseDuration(value.get<std::string>());
        } catch (const Error& error) {
            // ParseDuration knows nothing of the patch, so the entry is added here. The throw
            // below stands outside the try and therefore gets its prefix once.
            throw Error(Where(entry) + error.what());
        }
        throw Error(Where(entry) + "expected a time such as \"2s\", \"250ms\" or \"4800smp\"");
    }

    std::string ReadValueText(const json& value, const std::string& entry) const {
        if (value.is_number()) {
            std::ostringstream text;
            // Nine significant digits are enough to bring any float back unchanged, while 0.1
            // still prints as "0.1" and not with the digits of its double.
            text.precision(9);
            text << value.get<double>();
            return text.str();
        }
        if (value.is_string()) return value.get<std::string>();
        throw Error(Where(entry) +
                    "expected a number, a volt value such as \"5V\" or a list label");
    }

    // Appends the module only after all its checks and inputs have passed.
    void ReadNode(const json& node, size_t index) {
        const std::string entry = "modules[" + std::to_string(index) + "]";
        if (!node.is_object()) throw Error(Where(entry) + "expected an object");
        CheckKeys(node, entry, {"name", "module", "inputs"});
        PatchModule result;
        if (!node.contains("name") || !node["name"].is_string() ||
            node["name"].get<std::string>().empty()) {
            throw Error(Where(entry) + "needs a \"name\" (used in connections as NAME.PIN)");
        }
        result.name = node["name"].get<std::string>();
        // PatchGraph::FindOutput splits a reference at its first dot, so a module name with a dot
        // in it could not be found.
        if (result.name.find('.') != std::string::npos) {
            throw Error(Where(entry) + "name '" + result.name + "' must not contain a dot");
        }
        // The comparison is exact, as in PatchGraph::FindNode. That lookup returns the first
        // match, so a second module of the same name would be out of reach.
        for (const PatchModule& other : m_patch.nodes) {
            if (other.name == result.name) {
                throw Error(Where(entry) + "the name '" + result.name + "' is used twice");
            }
        }
        if (!node.contains("module") || !node["module"].is_string()) {
            throw Error(Where(entry) +
                        "needs a \"module\" (a module file or name, e.g. \"ladder\")");
        }
        result.module = node["module"].get<std::string>();
        // Gives "patch 'a.json': modules[0] (osc)", which PatchGraph::Load uses as the label in
        // its own errors.
        result.origin = Where(entry + " (" + result.name + ")");
        result.origin.resize(result.origin.size() - 2);  // without the trailing ": "
        if (node.contains("inputs")) {
            const json& inputs = node["inputs"];
            if (!inputs.is_object()) throw Error(Where(entry + ".inputs") + "expected an object");
            // The library keeps object keys sorted, so the inputs come in order of pin name and
            // not as the file lists them.
            for (auto it = inputs.begin(); it != inputs.end(); ++it) {
                const std::string input_entry = entry + ".inputs." + it.key();
                PatchInput input;
                input.pin = it.key();
                input.source = ReadSource(it.value(), input_entry);
                input.origin = Where(input_entry);
                input.origin.resize(input.origin.size() - 2);
                result.inputs.push_back(std::move(input));
            }
        }
        m_patch.nodes.push_back(std::move(result));
    }

    // "scale": a number, the gain of an attenuator; "offset": volts ("2.5V") added after it.
    void ReadScaling(const json& value, const std::string& entry, Source& source) const {
        // Absent keys leave the defaults of Source in force; `scale` and `offset` are independent
        // of each other.
        if (value.contains("scale")) {
            const json& scale = value["scale"];
            if (!scale.is_number() || !std::isfinite(scale.get<double>())) {
                throw Error(Where(entry + ".scale") + "expected a number (the gain)");
            }
            source.scale = scale.get<float>();
        }
        if (value.contains("offset")) {
            const json& offset = value["offset"];
            std::optional<float> sample;
            // A bare number could be volts or sample units; only zero is both.
            if (offset.is_number() && offset.get<double>() == 0.0) sample = 0.0f;
            // The V is demanded here, before parsing, so "2.5" is refused whatever
            // ParseSampleValue would make of it.
            if (offset.is_string() &&
                text::EndsWithIgnoreCase(Trim(offset.get<std::string>()), "V")) {
                sample = ParseSampleValue(offset.get<std::string>());
            }
            // A nonzero bare number, a string without V and unreadable volts all arrive here with
            // `sample` empty and share one message.
            if (!sample || !std::isfinite(*sample)) {
                throw Error(Where(entry + ".offset") + "expected volts, such as \"2.5V\"");
            }
            source.offset = *sample;
        }
    }

    // A plain number or string is the short form of a source: 0.5 becomes kConstant with the text
    // "0.5", "5V" becomes kText. The string is not passed through ParseSourceText, so a prefix
    // such as "step:" has no effect at this point. An object must name exactly one kind of source.
    Source ReadSource(const json& value, const std::string& entry) const {
        if (!value.is_object()) {
            Source source;
            source.kind = SourceKind::kText;
            source.text = ReadValueText(value, entry);
            if (value.is_number()) source.kind = SourceKind::kConstant;
            return source;
        }
        CheckKeys(value, entry, {"from", "scale", "offset", "file", "channel", "steps", "ramp"});
        Source source;
        // Counts the keys that select a kind. Each one overwrites source.kind, so the result means
        // nothing until the count is checked: "from" with "file" gives 2, "scale" alone gives 0,
        // and both are refused.
        int kinds = 0;
        if (value.contains("from")) {
            ++kinds;
            if (!value["from"].is_string()) {
                throw Error(Where(entry + ".from") + "expected \"NAME.PIN\"");
            }
            source.kind = SourceKind::kConnection;
            source.text = value["from"].get<std::string>();
        }
        if (value.contains("file")) {
            ++kinds;
            if (!value["file"].is_string()) throw Error(Where(entry + ".file") + "expected a path");
            source.kind = SourceKind::kFile;
            source.text = value["file"].get<std::string>();
            if (value.contains("channel")) {
                const json& channel = value["channel"];
                // Channels count from 1 and are stored that way; 1024 is the upper limit.
                if (!channel.is_number_integer() || channel.get<int64_t>() < 1 ||
                    channel.get<int64_t>() > 1024) {
                    throw Error(Where(entry + ".channel") + "expected a channel number from 1");
                }
                source.channel = channel.get<int32_t>();
            }
        } else if (value.contains("channel")) {
            // Reached for a channel next to another kind of source as well as for one on its own,
            // and reported before the count of kinds.
            throw Error(Where(entry + ".channel") + "only a \"file\" source has a channel");
        }
        // "steps" and "ramp" share one form and one list of points. Given both, the points would
        // run together, but the count of 2 then refuses the source.
        for (const char* key : {"steps", "ramp"}) {
            if (!value.contains(key)) continue;
            ++kinds;
            // The std::string makes this a comparison of text; two const char* would be compared
            // by address.
            source.kind = std::string(key) == "steps" ? SourceKind::kSteps : SourceKind::kRamp;
            const json& list = value[key];
            const std::string list_entry = entry + "." + key;
            if (!list.is_array() || list.empty()) {
                throw Error(Where(list_entry) + "expected a list of [TIME, VALUE] pairs");
            }
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string point_entry = list_entry + "[" + std::to_string(i) + "]";
                if (!list[i].is_array() || list[i].size() != 2) {
                    throw Error(Where(point_entry) + "expected a [TIME, VALUE] pair");
                }
                AutomationPoint point;
                // An error in a pair carries its position, such as
                // "modules[0].inputs.Freq.steps[1]".
                point.time = ReadDuration(list[i][0], point_entry);
                point.value = ReadValueText(list[i][1], point_entry);
                source.points.push_back(std::move(point));
            }
        }
        if (kinds != 1) {
            throw Error(Where(entry) +
                        "expected exactly one of \"from\", \"file\", \"steps\" or \"ramp\"");
        }
        // Safe to branch on `kind` only now that exactly one key is known to have set it.
        if (source.kind == SourceKind::kConnection || source.kind == SourceKind::kFile) {
            ReadScaling(value, entry, source);
        } else if (value.contains("scale") || value.contains("offset")) {
            throw Error(Where(entry) +
                        "\"scale\" and \"offset\" apply to a connection or a file; give steps "
                        "and ramps the values meant");
        }
        return source;
    }

    // A single "from" string and a list end up in the same form, a vector with at least one
    // reference, so later code has one case to handle.
    void ReadSink(const json& sink, size_t index) {
        const std::string entry = "outputs[" + std::to_string(index) + "]";
        if (!sink.is_object()) throw Error(Where(entry) + "expected an object");
        CheckKeys(sink, entry, {"file", "from"});
        PatchOutput result;
        if (!sink.contains("file") || !sink["file"].is_string() ||
            sink["file"].get<std::string>().empty()) {
            throw Error(Where(entry) + "needs a \"file\" to write");
        }
        result.path = sink["file"].get<std::string>();
        // The object is const, where operator[] on a missing key is undefined behaviour, hence the
        // contains test and the null pointer.
        const json* from = sink.contains("from") ? &sink["from"] : nullptr;
        if (from != nullptr && from->is_string()) {
            result.from.push_back(from->get<std::string>());
        } else if (from != nullptr && from->is_array() && !from->empty()) {
            for (const json& item : *from) {
                if (!item.is_string())
                    throw Error(Where(entry + ".from") + "expected \"NAME.PIN\"");
                result.from.push_back(item.get<std::string>());
            }
        } else {
            throw Error(Where(entry) +
                        "needs \"from\": \"NAME.PIN\" (or a list of them, multiplied together)");
        }
        // ConfineOutputs begins its message with this text.
        result.origin = Where(entry);
        result.origin.resize(result.origin.size() - 2);
        m_patch.sinks.push_back(std::move(result));
    }

    // Filled in place while reading: Where() takes the name from it and ReadNode looks for
    // duplicate names in its nodes.
    Patch m_patch;
};

}  // namespace

// For a time in seconds, 0.25 at 48000 Hz gives 12000; a count of samples ignores the rate. Halves
// round away from zero, so 1.5 samples become 2. The 1e12 limit in ParseDuration keeps the product
// within int64_t: at 768000 Hz it is at most 7.68e17.
int64_t Duration::ToSamples(double sample_rate) const {
    return static_cast<int64_t>(std::llround(seconds ? amount * sample_rate : amount));
}

Duration ParseDuration(std::string_view text) {
    std::string body = Trim(text);
    Duration duration;
    double scale = 1.0;
    bool unit = true;
    // "ms" has to be tested before "s", or "250ms" would be cut to "250m". The size tests ask for
    // at least one character before the unit, so a lone "s" falls through and fails as a number.
    if (body.size() > 3 && text::EndsWithIgnoreCase(body, "smp")) {
        body = Trim(body.substr(0, body.size() - 3));
    } else if (body.size() > 2 && text::EndsWithIgnoreCase(body, "ms")) {
        body = Trim(body.substr(0, body.size() - 2));
        duration.seconds = true;
        scale = 0.001;
    } else if (body.size() > 1 && (body.back() == 's' || body.back() == 'S')) {
        body = Trim(body.substr(0, body.size() - 1));
        duration.seconds = true;
    } else {
        unit = false;
    }
    const std::optional<double> value = ParseNumber(body);
    // The limits apply to the number as written, before milliseconds are scaled.
    if (!value || *value < 0.0 || *value > 1e12) {
        throw Error("'" + std::string(text) +
                    "' is not a time: give seconds (\"2s\", \"250ms\") or samples (\"4800smp\")");
    }
    // A bare number could be seconds as well as samples; only zero is the same in both.
    if (!unit && *value != 0.0) {
        throw Error("the time '" + std::string(text) + "' has no unit: write " + body +
                    "smp for samples, " + body + "ms or " + body + "s");
    }
    // "250ms" is stored as 0.25 with `seconds` set, "4800smp" as 4800 without it; a bare 0 counts
    // as samples.
    duration.amount = *value * scale;
    return duration;
}

// The result is empty when ParsePinValue yields no sample, which leaves the wording of the error
// to the caller.
std::optional<float> ParseSampleValue(std::string_view text) {
    // A pin read in sample units takes exactly these.
    return ParsePinValue(text, PinMeaning{}).sample;
}

// Chooses the kind by prefix, ignoring case. Text without a known prefix, including empty text, is
// kept as kText and not judged here.
Source ParseSourceText(std::string_view text) {
    const std::string whole = Trim(text);
    Source source;
    if (StartsWithIgnoreCase(whole, "step:") || StartsWithIgnoreCase(whole, "steps:")) {
        source.kind = SourceKind::kSteps;
        // Cutting at the colon serves both "step:" and "steps:". The view into `whole` need not
        // outlive the call, as the points own their strings.
        source.points = ParsePointList(std::string_view(whole).substr(whole.find(':') + 1), whole);
    } else if (StartsWithIgnoreCase(whole, "ramp:")) {
        source.kind = SourceKind::kRamp;
        source.points = ParsePointList(std::string_view(whole).substr(5), whole);
    } else if (StartsWithIgnoreCase(whole, "file:")) {
        source.kind = SourceKind::kFile;
        source.text = whole.substr(5);
    } else {
        source.kind = SourceKind::kText;
        source.text = whole;
    }
    return source;
}

Patch ParsePatchText(const std::string& text, const std::string& name,
                     const std::string& base_dir) {
    return PatchReader(name, base_dir).Read(text);
}

// The path doubles as the patch's name in messages, and its folder becomes the base folder of the
// patch.
Patch LoadPatchFile(const std::string& path) {
    if (const std::string problem = FileProblem(path); !problem.empty()) {
        throw Error("cannot read patch '" + path + "': " + problem);
    }
    // Binary mode keeps line ends as they are, so the byte offset in a JSON error fits the file on
    // disk.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("cannot read patch '" + path + "': " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw Error("cannot read patch '" + path + "'");
    const size_t slash = path.find_last_of('/');
    // "a.json" gives ".", "p/a.json" gives "p", and "/a.json" gives an empty string that the next
    // line turns into "/".
    const std::string base_dir = slash == std::string::npos ? "." : path.substr(0, slash);
    return ParsePatchText(text.str(), path, base_dir.empty() ? "/" : base_dir);
}

// An empty `folder` stands for the patch's own folder. Paths are rewritten one by one, so after a
// throw the outputs before the refused one may already have changed.
void ConfineOutputs(Patch& patch, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path chosen = folder.empty() ? fs::path(patch.base_dir) : fs::path(folder);
    // The root is resolved in the same way as the outputs below, since the two are compared part
    // by part. The weak form allows a folder that does not exist yet.
    const fs::path root = fs::weakly_canonical(fs::absolute(chosen, error), error);
    if (error) throw Error("cannot resolve the output folder '" + chosen.string() + "'");
    for (size_t i = 0; i < patch.sinks.size(); ++i) {
        PatchOutput& sink = patch.sinks[i];
        if (sink.path.empty()) continue;
        // An output without an origin is named by its place in the list, counted from 1.
        const std::string where =
            (sink.origin.empty() ? patch.name + ": output " + std::to_string(i + 1) : sink.origin) +
            " \"" + sink.path + "\"";
        const fs::path given(sink.path);
        // Resolved with every symbolic link of the part that exists followed: a link inside
        // the folder may lead out of it.
        const fs::path resolved = fs::weakly_canonical(root / given, error);
        // Compares whole path components, so "/out2/a.wav" does not pass for a file in "/out" as
        // it would with a string prefix. Both ends are given because `resolved` may be shorter
        // than `root`, for instance after "..".
        const auto [left, ignored] =
            std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
        // The entire root must match, and the path must go beyond it: one that resolves to the
        // folder itself names no file.
        const bool inside = !error && left == root.end() && resolved != root;
        // An absolute path is refused even when it points into the folder, since root / given
        // simply yields `given` in that case.
        if (given.is_absolute() || !inside) {
            throw Error(where + " is outside the folder '" + root.string() +
                        "' that the patch may write in (name a file in it, give --out-dir, or "
                        "--allow-outside to let the patch write anywhere)");
        }
        // In the patch's own folder the path stays as written (messages show it so); in
        // another folder it becomes that folder's.
        if (!folder.empty()) sink.path = (fs::absolute(chosen) / given).lexically_normal().string();
    }
}

}  // namespace vxhost
