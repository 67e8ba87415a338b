// Loading a patch's modules, finding their pins, and ordering the graph they form.

#include "PatchGraph.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "Text.h"

namespace vxhost {

using text::EndsWithIgnoreCase;
using text::EqualsIgnoreCase;

namespace {

// Drops parentheses wherever they stand, not just a surrounding pair: "(Zing)" gives "Zing" and "A
// (B)" gives "A B".
std::string StripParentheses(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c != '(' && c != ')') out += c;
    }
    return out;
}

}  // namespace

namespace render {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// An absolute path ignores `dir`, and "." adds nothing, so a path stays as the user wrote it where
// possible: "p" and "a.so" give "p/a.so", "." and "a.so" give "a.so".
std::string JoinPath(const std::string& dir, const std::string& path) {
    if (path.empty() || path.front() == '/' || dir.empty() || dir == ".") return path;
    return dir.back() == '/' ? dir + path : dir + "/" + path;
}

// `outputs` selects the direction. "none" keeps a message readable when the module has no pin of
// that direction.
std::string PinNames(const std::vector<PinDescription>& pins, bool outputs) {
    std::string list;
    for (const PinDescription& pin : pins) {
        if (pin.IsOutput() != outputs) continue;
        list += (list.empty() ? "" : ", ") + pin.name;
    }
    return list.empty() ? "none" : list;
}

// Suggests only pins of the wanted direction. FindOutput puts the result straight before "outputs:
// " and adds no separator of its own.
std::string NearestPin(const std::vector<PinDescription>& pins, const std::string& name,
                       bool outputs) {
    std::vector<std::string> names;
    for (const PinDescription& pin : pins) {
        if (pin.IsOutput() == outputs) names.push_back(pin.name);
    }
    return text::DidYouMean(name, names);
}

std::string NearestItem(const PinDescription& pin, const std::string& label) {
    std::vector<std::string> labels;
    for (const ListItem& item : pin.items) labels.push_back(item.label);
    return text::DidYouMean(label, labels);
}

std::string ItemNames(const PinDescription& pin) {
    std::string list;
    for (const ListItem& item : pin.items) list += (list.empty() ? "" : ", ") + item.label;
    return list;
}

// Builds one Node per module in patch order, so a node's index equals its index in patch.nodes.
// Modules that resolve to the same path share one library, and `pin_meanings` is asked once per
// path. Errors are rethrown with the module's label in front.
void PatchGraph::Load(const std::vector<std::string>& module_dirs, OutputBatch& batch,
                      const std::function<PinMeanings(const std::string&)>& pin_meanings) {
    std::map<std::string, std::shared_ptr<ModuleLibrary>> loaded;
    std::map<std::string, PinMeanings> meanings;
    for (const PatchModule& setup : patch.nodes) {
        Node node;
        // Points into patch.nodes, which must therefore not grow, shrink or be replaced while the
        // nodes are in use.
        node.setup = &setup;
        node.label = setup.origin.empty() ? setup.name : setup.origin;
        try {
            const std::string path = ResolveModulePath(setup.module, patch.base_dir, module_dirs);
            auto found = loaded.find(path);
            if (found == loaded.end()) {
                // Runs once per distinct path and before the library is loaded; a second module on
                // the same file adds no further input, so the first one's label is used.
                batch.AddInput(path, node.label);
                found = loaded.emplace(path, ModuleLibrary::Load(path)).first;
            }
            node.library = found->second;
            node.pins = node.library->Pins();
            // Without this function the node's meanings keep their default, and MeaningOf falls
            // back to sample units for a pin it does not find.
            if (pin_meanings) {
                auto known = meanings.find(path);
                if (known == meanings.end())
                    known = meanings.emplace(path, pin_meanings(path)).first;
                node.meanings = known->second;
            }
        } catch (const Error& error) {
            throw Error(node.label + ": " + error.what());
        }
        // feeds runs parallel to pins: feeds[i] belongs to pins[i], and feed.pin repeats the index
        // so that a feed can be traced to its pin on its own.
        node.feeds.resize(node.pins.size());
        for (size_t i = 0; i < node.pins.size(); ++i) {
            node.feeds[i].pin = static_cast<int32_t>(i);
            node.feeds[i].word = IsWordPin(node.pins[i]);
        }
        nodes.push_back(std::move(node));
    }
}

const PinMeaning& PatchGraph::MeaningOf(const Node& node, const PinDescription& pin) const {
    // Static because a reference to it is returned, which has to outlive the call.
    static const PinMeaning kSampleUnits;
    const auto found = node.meanings.find(pin.name);
    return found == node.meanings.end() ? kSampleUnits : found->second;
}

// Names must match exactly, case included, unlike pin names. Returns -1 when no module has the
// name.
int32_t PatchGraph::FindNode(std::string_view name) const {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].setup->name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

std::string PatchGraph::NodeNames() const {
    std::string list;
    for (const Node& node : nodes) list += (list.empty() ? "" : ", ") + node.setup->name;
    return list;
}

// "node.pin" to an output sample pin. A patch of one module may leave out the node.
std::pair<int32_t, int32_t> PatchGraph::FindOutput(const std::string& reference,
                                                   const std::string& origin) const {
    int32_t node_index = -1;
    std::string pin_name = reference;
    const size_t dot = reference.find('.');
    // Only the first dot separates, so a pin name may hold dots itself: "osc.Out.1" means pin
    // "Out.1" of "osc".
    if (dot != std::string::npos) node_index = FindNode(reference.substr(0, dot));
    if (node_index >= 0) {
        // The short form needs a reference without a dot. "foo.Out" with an unknown "foo" is an
        // error even when the patch has a single module.
        pin_name = reference.substr(dot + 1);
    } else if (nodes.size() == 1 && dot == std::string::npos) {
        node_index = 0;
    } else {
        throw Error(origin + ": no module named " +
                    Quoted(dot == std::string::npos ? reference : reference.substr(0, dot)) +
                    " for " + Quoted(reference) + " (modules: " + NodeNames() + ")");
    }
    const Node& node = nodes[static_cast<size_t>(node_index)];
    const int32_t pin = FindPinByName(node.pins, pin_name);
    // The pin must be an output and carry samples; a word output is refused with the same message.
    // The returned pin.index is used as a position in `pins`, so the two have to agree.
    if (pin < 0 || !node.pins[static_cast<size_t>(pin)].IsOutput() ||
        !node.pins[static_cast<size_t>(pin)].IsSample()) {
        throw Error(origin + ": " + node.setup->name + " has no audio output " + Quoted(pin_name) +
                    " (" + NearestPin(node.pins, pin_name, true) +
                    "outputs: " + PinNames(node.pins, true) + ")");
    }
    return {node_index, pin};
}

// Dependency order (Kahn); what is left over holds a cycle, which the message spells out.
void PatchGraph::Order() {
    const size_t count = nodes.size();
    // Counts links, not suppliers: two connections from one module to another count 2 and are
    // taken off one at a time below.
    std::vector<int32_t> waiting(count, 0);
    for (const Node& node : nodes) {
        for (const auto& [pin, consumers] : node.consumers) {
            for (const Consumer& consumer : consumers)
                ++waiting[static_cast<size_t>(consumer.node)];
        }
    }
    std::vector<int32_t> ready;
    for (size_t i = 0; i < count; ++i) {
        if (waiting[i] == 0) ready.push_back(static_cast<int32_t>(i));
    }
    // `ready` is kept in descending order so that pop_back takes the lowest index, the module
    // listed first in the patch.
    std::reverse(ready.begin(), ready.end());
    while (!ready.empty()) {
        const int32_t current = ready.back();
        ready.pop_back();
        order.push_back(current);
        std::vector<int32_t> freed;
        for (const auto& [pin, consumers] : nodes[static_cast<size_t>(current)].consumers) {
            for (const Consumer& consumer : consumers) {
                if (--waiting[static_cast<size_t>(consumer.node)] == 0)
                    freed.push_back(consumer.node);
            }
        }
        // Keep the patch's own order among modules that become ready together.
        std::sort(freed.begin(), freed.end(), std::greater<>());
        ready.insert(ready.end(), freed.begin(), freed.end());
        // Sorts old and new entries together: with 3 ready and 1 and 4 just freed, the list
        // becomes 4, 3, 1 and module 1 runs next.
        std::sort(ready.begin(), ready.end(), std::greater<>());
    }
    // A module enters `order` only when its count reaches zero, so a shortfall means that some are
    // on a cycle or fed by one.
    if (order.size() == count) return;
    throw Error(Where() + "connections form a cycle: " + DescribeCycle(waiting));
}

// Expects the counts that Order() ends with, where a nonzero entry marks a module that was never
// placed. The walk uses feeds while the counts come from consumers, so both must describe the same
// connections or the loop may fail to advance.
std::string PatchGraph::DescribeCycle(const std::vector<int32_t>& waiting) const {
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
        const Node& node = nodes[static_cast<size_t>(current)];
        // One waiting supplier per module is enough, as a single cycle is reported even if there
        // are several.
        for (const Feed& feed : node.feeds) {
            if (feed.kind != FeedKind::kConnection ||
                waiting[static_cast<size_t>(feed.from_node)] == 0) {
                continue;
            }
            const Node& from = nodes[static_cast<size_t>(feed.from_node)];
            links.push_back(from.setup->name + "." +
                            from.pins[static_cast<size_t>(feed.from_pin)].name + " -> " +
                            node.setup->name + "." + node.pins[static_cast<size_t>(feed.pin)].name);
            current = feed.from_node;
            break;
        }
    }
    // links run backwards from `start`; keep the loop part, in signal order.
    const auto loop_begin = std::find(path.begin(), path.end(), current) - path.begin();
    // links[i] leads into path[i], so one offset fits both. If A is fed by a loop of B and C, the
    // walk from A visits A, B, C and meets B again: the offset is 1, the link into A is dropped,
    // and reversing gives "B -> C, C -> B".
    std::vector<std::string> loop(links.begin() + loop_begin, links.end());
    std::reverse(loop.begin(), loop.end());
    std::string text;
    for (const std::string& link : loop) text += (text.empty() ? "" : ", ") + link;
    return text;
}

}  // namespace render

using render::JoinPath;

namespace {

// The module in `dirs` whose name is nearest `name`, when one is near enough to be a typo.
std::string NearestModule(const std::string& name, const std::vector<std::string>& dirs) {
    std::string best;
    // One more than the allowed distance, so the strict comparison below accepts names up to the
    // limit. On a tie the first one found stays.
    size_t best_distance = text::TypoDistance(name) + 1;
    for (const std::string& dir : dirs) {
        std::error_code error;
        // With an error_code, a folder that cannot be opened yields an empty iteration, so a
        // missing folder does not replace the "unknown module" error being built.
        for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
            if (entry.path().extension() != ".so") continue;
            const std::string stem = entry.path().stem().string();
            const size_t distance = text::EditDistance(name, stem);
            if (distance < best_distance) {
                best = stem;
                best_distance = distance;
            }
        }
    }
    return best;
}

}  // namespace

// Tries the name as given relative to the patch's folder, then, for a name without a slash, each
// of `module_dirs` in order; the first regular file wins. ".so" is added only for that second
// search.
std::string ResolveModulePath(const std::string& module, const std::string& base_dir,
                              const std::vector<std::string>& module_dirs) {
    if (module.empty()) throw Error("no module given");
    const std::string direct = JoinPath(base_dir, module);
    if (IsRegularFile(direct)) return direct;
    if (module.find('/') != std::string::npos) {
        // A path: let the loader say what is wrong with it.
        return direct;
    }
    const std::string file = EndsWithIgnoreCase(module, ".so") ? module : module + ".so";
    std::vector<std::string> searched;  // each folder once, as given first
    for (const std::string& dir : module_dirs) {
        if (dir.empty()) continue;
        const std::string candidate = JoinPath(dir, file);
        if (IsRegularFile(candidate)) return std::filesystem::path(candidate).lexically_normal();
        // Normalized so that "mods" and "./mods" count as one folder, both in the message and in
        // the search for a near name.
        const std::string folder = std::filesystem::path(dir).lexically_normal().string();
        if (std::find(searched.begin(), searched.end(), folder) == searched.end())
            searched.push_back(folder);
    }
    std::string folders;
    for (const std::string& folder : searched) folders += (folders.empty() ? "" : ", ") + folder;
    // `file` ends in ".so" in either case of the test above, so cutting three characters leaves
    // the bare name to compare with file stems.
    const std::string nearest = NearestModule(file.substr(0, file.size() - 3), searched);
    throw Error("unknown module '" + module + "'" +
                (nearest.empty() ? std::string() : " (did you mean '" + nearest + "'?)") +
                ": no such file" +
                (folders.empty() ? std::string() : ", and no " + file + " in " + folders));
}

// Returns the pin's own index, or -1 if there is none. Two passes are needed: with both "(Zing)"
// and "Zing" present, an exact match must win even when the other comes first in the list.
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

}  // namespace vxhost
