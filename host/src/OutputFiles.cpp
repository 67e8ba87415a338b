// Staged outputs: temporary names in the target folder, same-file checks against the other
// outputs and the inputs, free space, and renaming all together.

#include "vxhost/OutputFiles.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "vxhost/Host.h"

namespace vxhost {

namespace {

// "out/a.wav" gives "out", "a.wav" gives "." and "/a.wav" gives "/"; without the root case the
// last would become an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the missing folders on the way to `path`'s folder, outermost first, and returns the
// ones it made (outermost first). Throws Error naming `path` where one cannot be made.
std::vector<std::string> MakeParentFolders(const std::string& path) {
    std::vector<std::string> missing;
    for (std::string folder = FolderOf(path);; folder = FolderOf(folder)) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                throw Error("cannot write '" + path + "': '" + folder + "' is not a folder");
            }
            break;
        }
        // Not there, or under a file: the walk up finds which.
        if (errno != ENOENT && errno != ENOTDIR) {
            throw Error("cannot write '" + path + "': " + folder + ": " + std::strerror(errno));
        }
        missing.push_back(folder);
        // "." and "/" are their own FolderOf, so the walk would never end there. For "a/b/c.wav"
        // with nothing present it collects "a/b" and then "a", which has no slash and so nothing
        // above it to make.
        if (folder == "." || folder == "/" || folder.find('/') == std::string::npos) break;
    }
    std::vector<std::string> made;
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        if (::mkdir(folder->c_str(), 0777) != 0 && errno != EEXIST) {
            // Saved first because the rmdir calls may overwrite errno. They run innermost first,
            // since a folder can only be removed once it is empty.
            const int error = errno;
            for (auto undo = made.rbegin(); undo != made.rend(); ++undo) ::rmdir(undo->c_str());
            throw Error("cannot write '" + path + "': cannot make folder '" + *folder +
                        "': " + std::strerror(error));
        }
        made.push_back(*folder);
    }
    return made;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Validates the target name, makes its missing folders and creates an empty temporary file beside
// the target. The target itself is not touched until Commit.
PendingFile::PendingFile(std::string path) : m_path(std::move(path)) {
    const size_t slash = m_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : m_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    // A path that ends in a slash leaves an empty base and is refused here.
    if (base.empty() || base == "." || base == "..") {
        throw Error("cannot write '" + m_path + "': not a file name");
    }
    struct stat info {};
    if (::stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw Error("cannot write '" + m_path + "': it is a folder");
    }
    m_made_folders = MakeParentFolders(m_path);
    static std::atomic<int> counter{0};
    // The first file of process 42 for "out/a.wav" becomes "out/.a.wav.vxhost-42-0". Sharing the
    // target's folder keeps the later rename within one file system; the process id and the
    // counter keep names apart between processes and within one.
    m_temporary = dir + "." + base + ".vxhost-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter++);
    // Claim the temporary name now, so an unwritable folder fails before any work is done.
    FILE* file = std::fopen(m_temporary.c_str(), "wbx");
    if (file == nullptr) {
        const int error = errno;
        // The destructor does not run when a constructor throws, so the folders have to be removed
        // here.
        for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder) {
            ::rmdir(folder->c_str());
        }
        throw Error("cannot write '" + m_path + "': " + std::strerror(error));
    }
    std::fclose(file);
}

PendingFile::~PendingFile() {
    // After a commit the temporary name is gone and the folders hold the finished file, so there
    // is nothing to undo.
    if (m_committed) return;
    std::remove(m_temporary.c_str());
    // Folders made for this file go too; one still holding another file stays.
    for (auto folder = m_made_folders.rbegin(); folder != m_made_folders.rend(); ++folder) {
        ::rmdir(folder->c_str());
    }
}

// The rename replaces an existing target in one step. If it fails, m_committed stays false and the
// destructor still removes the temporary file; a second call after success does nothing.
void PendingFile::Commit() {
    if (m_committed) return;
    if (std::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
        throw Error("cannot write '" + m_path + "': " + std::strerror(errno));
    }
    m_committed = true;
}

// Existing files match by device and inode, which sees through symbolic and hard links; missing
// ones match by resolved path. An existing file never equals a missing one.
bool FileIdentity::operator==(const FileIdentity& other) const {
    if (exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : canonical == other.canonical;
}

FileIdentity IdentifyFile(const std::string& path) {
    FileIdentity identity;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        return identity;
    }
    // Made absolute first: a relative name with no existing prefix stays as written.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Resolves links in the part of the path that exists and tidies the rest, so "new/../a.wav"
    // and "a.wav" compare equal even when neither "new" nor the file exists.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    identity.canonical = error ? absolute.lexically_normal().string() : canonical.string();
    return identity;
}

OutputBatch::~OutputBatch() {
    // Latest first, so a folder made for the first file is empty when that file goes.
    while (!m_outputs.empty()) m_outputs.pop_back();
}

// Compares with the outputs added so far, as Add compares with the inputs, so a clash is found
// whichever is registered first. The same input may be added twice.
void OutputBatch::AddInput(const std::string& path, const std::string& origin) {
    const FileIdentity identity = IdentifyFile(path);
    for (const Output& output : m_outputs) {
        if (output.identity == identity) {
            throw Error(output.origin + ": " + Quoted(output.file->Path()) +
                        " is the same file as the input " + Quoted(path) + " (" + origin +
                        "); refusing to overwrite an input");
        }
    }
    m_inputs.push_back(Input{path, identity, origin});
}

PendingFile& OutputBatch::Add(const std::string& path, const std::string& origin,
                              int64_t expected_bytes) {
    const FileIdentity identity = IdentifyFile(path);
    for (const Input& input : m_inputs) {
        if (input.identity == identity) {
            throw Error(origin + ": " + Quoted(path) + " is the same file as the input " +
                        Quoted(input.path) + " (" + input.origin +
                        "); refusing to overwrite an input");
        }
    }
    for (const Output& output : m_outputs) {
        if (output.identity == identity) {
            throw Error(origin + ": " + Quoted(path) + " is the same file as " +
                        Quoted(output.file->Path()) + " (" + output.origin +
                        "); each output needs a file of its own");
        }
    }
    // Reached only once both checks have passed, so a refused path leaves no folder or temporary
    // file behind. The PendingFile has its own heap allocation, so the returned reference stays
    // good when m_outputs grows.
    Output output;
    output.file = std::make_unique<PendingFile>(path);
    output.identity = identity;
    output.origin = origin;
    output.expected_bytes = expected_bytes;
    m_outputs.push_back(std::move(output));
    return *m_outputs.back().file;
}

// Matches the path as text, so it must be spelled as it was in Add; a path that matches no output
// changes nothing.
void OutputBatch::SetExpectedBytes(const std::string& path, int64_t expected_bytes) {
    for (Output& output : m_outputs) {
        if (output.file->Path() == path) output.expected_bytes = expected_bytes;
    }
}

// Adds up the expected sizes per file system, since outputs on one device share its space: two
// files of 3 GB each need 6 GB there. Outputs with no positive expected size are left out, and a
// folder or file system that cannot be queried does not stop the render.
void OutputBatch::CheckFreeSpace() const {
    struct Need {
        std::string example;  // one of the files bound for the file system
        std::string folder;
        int64_t bytes = 0;
    };
    std::map<dev_t, Need> needs;
    for (const Output& output : m_outputs) {
        if (output.expected_bytes <= 0) continue;
        const std::string folder = FolderOf(output.file->TemporaryPath());
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) continue;
        Need& need = needs[info.st_dev];
        if (need.example.empty()) {
            need.example = output.file->Path();
            need.folder = folder;
        }
        need.bytes += output.expected_bytes;
    }
    for (const auto& [device, need] : needs) {
        struct statvfs space {};
        if (::statvfs(need.folder.c_str(), &space) != 0) continue;
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1,000,000
        // blocks of 4096 bytes are 4.096e9 bytes, printed as 4.1 GB. Multiplying as doubles avoids
        // integer overflow.
        const auto available =
            static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
        if (static_cast<double>(need.bytes) <= available) continue;
        char text[160];
        std::snprintf(text, sizeof text,
                      "the output needs %.1f GB and its file system has %.1f GB free",
                      static_cast<double>(need.bytes) / 1e9, available / 1e9);
        throw Error("cannot write " + Quoted(need.example) + ": " + text);
    }
}

// The batch keeps ownership of the file; null means no output was added under this exact spelling.
const PendingFile* OutputBatch::Find(const std::string& path) const {
    for (const Output& output : m_outputs) {
        if (output.file->Path() == path) return output.file.get();
    }
    return nullptr;
}

// Files already renamed by CommitExcept are passed over by PendingFile::Commit, so this call can
// follow it to finish the held one.
void OutputBatch::Commit() {
    for (Output& output : m_outputs) output.file->Commit();
    m_committed = true;
}

// `held` is recognised by address, so it must be the object Add returned or Find points to. The
// batch's m_committed is left alone because that file still waits under its temporary name.
void OutputBatch::CommitExcept(const PendingFile& held) {
    for (Output& output : m_outputs) {
        if (output.file.get() != &held) output.file->Commit();
    }
}

}  // namespace vxhost
