// A folder of its own for a test, made empty and removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vxtest {

class TemporaryFolder {
public:
    // `prefix` names the folder under /tmp ("vxhost-tool-test" gives /tmp/vxhost-tool-test-*).
    explicit TemporaryFolder(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TemporaryFolder() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace vxtest
