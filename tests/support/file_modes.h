// File modes in tests (POSIX): a creation mask held for one test, and a path's permission bits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace tolvane::test {

// Sets the creation mask for the lifetime of the object, so that the modes a test checks are
// known exactly.
class CreationMask {
public:
    explicit CreationMask(mode_t mask) : previous_(::umask(mask)) {}
    ~CreationMask() { ::umask(previous_); }
    CreationMask(const CreationMask&) = delete;
    CreationMask& operator=(const CreationMask&) = delete;

private:
    mode_t previous_;
};

// The permission bits of the path itself (a link is not followed).
inline mode_t modeOf(const std::filesystem::path& path) {
    struct stat info;
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace tolvane::test
