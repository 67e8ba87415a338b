// A lilv world holding one bundle and nothing else, with helpers to read its statements.
#pragma once

#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vxvalidate {

// Vocabularies the bundle checks read.
#define VX_LV2 "http://lv2plug.in/ns/lv2core#"
#define VX_RDF "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
#define VX_RDFS "http://www.w3.org/2000/01/rdf-schema#"
#define VX_DOAP "http://usefulinc.com/ns/doap#"
#define VX_FOAF "http://xmlns.com/foaf/0.1/"
#define VX_UNITS "http://lv2plug.in/ns/extensions/units#"

// What lilv and serd print on standard error while this lives: they have no other channel
// for their complaints, which belong in the check's message.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Lines printed since the last call, joined with "; ".
    std::string Take();

private:
    int m_saved = -1;
    FILE* m_file = nullptr;
    long m_read = 0;
};

struct NodeFree {
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeFree>;

class BundleWorld {
public:
    explicit BundleWorld(const std::string& bundle);
    ~BundleWorld();
    BundleWorld(const BundleWorld&) = delete;
    BundleWorld& operator=(const BundleWorld&) = delete;

    LilvWorld* World() const { return m_world; }
    const std::string& Folder() const { return m_folder; }  // absolute, with a trailing slash

    // The node of a URI, made once.
    const LilvNode* Uri(const std::string& uri);

    // The plug-ins the manifest announces.
    std::vector<const LilvPlugin*> Plugins() const;
    const LilvPlugin* Plugin(const std::string& uri) const;

    // Every object of (subject, predicate), and the first one or null.
    std::vector<Node> All(const LilvNode* subject, const std::string& predicate);
    Node First(const LilvNode* subject, const std::string& predicate);
    bool Has(const LilvNode* subject, const std::string& predicate, const std::string& object);

private:
    LilvWorld* m_world = nullptr;
    std::string m_folder;
    std::map<std::string, LilvNode*> m_uris;
};

// The local path of a file URI, or "" for another kind of URI.
std::string FilePathOf(const LilvNode* uri);

}  // namespace vxvalidate
