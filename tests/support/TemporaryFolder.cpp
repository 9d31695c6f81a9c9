/*
 * Makes a uniquely named folder and deletes it again in the destructor, which has nothing to do
 * when the making failed.
 */
#include "support/TemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

namespace testsupport {

TemporaryFolder::TemporaryFolder()
{
    const char* root = std::getenv("TMPDIR");
    std::string pattern = std::string(root && *root ? root : "/tmp") + "/zv-test-XXXXXX";
    // mkdtemp writes the chosen letters over the X's in place, so it needs a writable buffer with
    // its own terminating zero.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
        m_path = name.data();
    else
        std::cerr << "cannot make a temporary folder " << pattern << ": " << std::strerror(errno) << '\n';
}

TemporaryFolder::~TemporaryFolder()
{
    if (m_path.empty())
        return;
    std::error_code ignored; // what cannot be removed stays in the system's temporary folder
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace testsupport
