// Output files written all or nothing: each is staged under a temporary name in its own folder
// and takes its real name only when every file of the command is complete.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vxhost {

/// An output file written under a temporary name in the same folder and renamed into place by
/// Commit(); dropped without Commit(), the temporary file is removed, and so are the folders
/// made for it. Missing parent folders are made as `mkdir -p` does. Throws Error naming the
/// path when the folder cannot be made or written.
class PendingFile {
public:
    /// Claims the temporary name at once, so an unwritable folder fails before any work.
    explicit PendingFile(std::string path);
    /// Removes the temporary file (and folders made for it) unless committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// The name the file takes on Commit().
    const std::string& Path() const { return m_path; }
    /// The name it is written under until then.
    const std::string& TemporaryPath() const { return m_temporary; }
    /// Renames the temporary file to its real name.
    void Commit();

private:
    std::string m_path;
    std::string m_temporary;
    std::vector<std::string> m_made_folders;  // deepest last
    bool m_committed = false;
};

/// Where a file is, for telling whether two names mean one file: the device and inode of an
/// existing file (symbolic and hard links included), else its canonical path.
struct FileIdentity {
    bool exists = false;    ///< true: `device` and `inode` are set; false: `canonical` is
    dev_t device = 0;       ///< device of an existing file
    ino_t inode = 0;        ///< inode of an existing file
    std::string canonical;  ///< canonical path of a file not yet there
    /// True when both name the same file.
    bool operator==(const FileIdentity& other) const;
};

/// The identity of the file `path` names (following symbolic links).
FileIdentity IdentifyFile(const std::string& path);

/// Every file one command writes. Each output is checked against every other output and
/// every input the command reads, so no file is written twice and no input is overwritten;
/// all are staged and take their names together in Commit(). Destroyed without Commit(), it
/// leaves nothing behind.
class OutputBatch {
public:
    OutputBatch() = default;
    /// Removes every staged file and the folders made for them unless committed.
    ~OutputBatch();
    OutputBatch(const OutputBatch&) = delete;
    OutputBatch& operator=(const OutputBatch&) = delete;

    /// Declares a file the command reads. Throws Error when an output already declared is
    /// that same file. `origin` names the input in messages.
    void AddInput(const std::string& path, const std::string& origin);
    /// Declares and stages an output. Throws Error, before anything is written, when it is the
    /// same file as an output or input declared before. `expected_bytes` (0: unknown) counts
    /// towards CheckFreeSpace().
    PendingFile& Add(const std::string& path, const std::string& origin,
                     int64_t expected_bytes = 0);
    /// Sets the expected size of an output already added (for outputs whose size is known
    /// only once the render's length is).
    void SetExpectedBytes(const std::string& path, int64_t expected_bytes);
    /// Throws Error naming the first file system that has less free space than the outputs
    /// bound for it are expected to take.
    void CheckFreeSpace() const;
    /// The staged file for an output path added before; nullptr if there is none.
    const PendingFile* Find(const std::string& path) const;
    /// Renames every staged file to its real name.
    void Commit();
    /// Renames every staged file but `held` to its real name: for a file made from the others
    /// once they are in place (a picture of the audio), which then takes its name with its own
    /// PendingFile::Commit(), or is removed with the batch.
    void CommitExcept(const PendingFile& held);
    /// True once Commit() has run.
    bool Committed() const { return m_committed; }

private:
    struct Output {
        std::unique_ptr<PendingFile> file;
        FileIdentity identity;
        std::string origin;
        int64_t expected_bytes = 0;
    };
    struct Input {
        std::string path;
        FileIdentity identity;
        std::string origin;
    };
    std::vector<Output> m_outputs;
    std::vector<Input> m_inputs;
    bool m_committed = false;
};

}  // namespace vxhost
