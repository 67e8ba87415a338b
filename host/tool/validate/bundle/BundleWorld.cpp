/*
 * Loads a single LV2 bundle through lilv and answers questions about its statements, while a
 * separate guard collects what is printed on standard error. The bundle's folder becomes a file
 * URI that the constructor loads into a fresh world. Lookups turn predicate strings into nodes
 * through a cache, and that cache lives exactly as long as the world. Plug-in pointers and cached
 * nodes are borrowed from this object, whereas Node results belong to the caller.
 */
#include "BundleWorld.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace vxvalidate {

StderrCapture::StderrCapture() {
    // Text buffered before the redirection must still reach the original descriptor.
    std::fflush(stderr);
    m_file = std::tmpfile();
    if (m_file == nullptr) return;
    m_saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(m_file), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    // Flushed before the descriptor is restored, so that late text lands in the temporary file and
    // not on the real standard error.
    std::fflush(stderr);
    if (m_saved >= 0) {
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    if (m_file != nullptr) std::fclose(m_file);
}

std::string StderrCapture::Take() {
    if (m_file == nullptr) return "";
    std::fflush(stderr);
    // The redirected descriptor shares this file offset, so leaving it at the end lets later
    // output append; pread then reads without moving it.
    const long end = ::lseek(::fileno(m_file), 0, SEEK_END);
    std::string text;
    if (end > m_read) {
        text.resize(static_cast<size_t>(end - m_read));
        const ssize_t got = ::pread(::fileno(m_file), text.data(), text.size(), m_read);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        m_read = end;
    }
    std::string joined;
    size_t at = 0;
    while (at < text.size()) {
        size_t end_of_line = text.find('\n', at);
        if (end_of_line == std::string::npos) end_of_line = text.size();
        // Empty lines are dropped: "a\n\nb\n" becomes "a; b".
        if (end_of_line > at)
            joined += (joined.empty() ? "" : "; ") + text.substr(at, end_of_line - at);
        at = end_of_line + 1;
    }
    return joined;
}

BundleWorld::BundleWorld(const std::string& bundle) {
    m_folder = std::filesystem::absolute(bundle).lexically_normal().string();
    // Relative URIs resolve against the bundle URI, and without the final slash the last folder
    // name would be lost.
    if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
    m_world = lilv_world_new();
    LilvNode* uri = lilv_new_file_uri(m_world, nullptr, m_folder.c_str());
    lilv_world_load_bundle(m_world, uri);
    lilv_node_free(uri);
}

BundleWorld::~BundleWorld() {
    // Nodes go first, since they depend on the world that made them.
    for (auto& [text, node] : m_uris) lilv_node_free(node);
    lilv_world_free(m_world);
}

const LilvNode* BundleWorld::Uri(const std::string& uri) {
    // A first lookup inserts a null slot, which the reference then fills in place.
    LilvNode*& node = m_uris[uri];
    if (node == nullptr) node = lilv_new_uri(m_world, uri.c_str());
    return node;
}

std::vector<const LilvPlugin*> BundleWorld::Plugins() const {
    std::vector<const LilvPlugin*> plugins;
    const LilvPlugins* all = lilv_world_get_all_plugins(m_world);
    LILV_FOREACH(plugins, i, all) plugins.push_back(lilv_plugins_get(all, i));
    return plugins;
}

const LilvPlugin* BundleWorld::Plugin(const std::string& uri) const {
    for (const LilvPlugin* plugin : Plugins()) {
        if (uri == lilv_node_as_uri(lilv_plugin_get_uri(plugin))) return plugin;
    }
    return nullptr;
}

std::vector<Node> BundleWorld::All(const LilvNode* subject, const std::string& predicate) {
    std::vector<Node> found;
    LilvNodes* nodes = lilv_world_find_nodes(m_world, subject, Uri(predicate), nullptr);
    // Duplicated because freeing the collection frees its nodes.
    LILV_FOREACH(nodes, i, nodes) found.emplace_back(lilv_node_duplicate(lilv_nodes_get(nodes, i)));
    lilv_nodes_free(nodes);
    return found;
}

Node BundleWorld::First(const LilvNode* subject, const std::string& predicate) {
    return Node(lilv_world_get(m_world, subject, Uri(predicate), nullptr));
}

bool BundleWorld::Has(const LilvNode* subject, const std::string& predicate,
                      const std::string& object) {
    return lilv_world_ask(m_world, subject, Uri(predicate), Uri(object));
}

std::string FilePathOf(const LilvNode* uri) {
    if (uri == nullptr || !lilv_node_is_uri(uri)) return "";
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    if (path == nullptr) return "";
    std::string text = path;
    // The parsed path is allocated by lilv, so it goes back through lilv's own deallocator.
    lilv_free(path);
    return text;
}

}  // namespace vxvalidate
