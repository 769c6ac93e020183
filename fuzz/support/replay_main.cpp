// The main of the fuzz targets outside libFuzzer: runs the target once over every file it is
// given, directly or inside a given folder (files whose names begin with "." are skipped, so that
// an empty regression folder can be kept in git). Fails when a folder is missing or nothing at
// all was run, so that a wrong path never passes as a clean replay.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

bool runFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", tolvane::pathToUtf8(path).c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "running %s (%zu bytes)\n", tolvane::pathToUtf8(path).c_str(),
                 bytes.size());
    // A copy of exactly the input's size, so that AddressSanitizer sees a read past its end.
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|FOLDER...\n", argv[0]);
        return 2;
    }
    std::size_t ran = 0;
    bool unreadable = false;
    for (int i = 1; i < argc; ++i) {
        fs::path argument = argv[i];
        std::error_code error;
        if (fs::is_directory(argument, error)) {
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(argument)) {
                if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".")) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                if (runFile(file)) {
                    ++ran;
                } else {
                    unreadable = true;
                }
            }
        } else if (fs::is_regular_file(argument, error)) {
            if (runFile(argument)) {
                ++ran;
            } else {
                unreadable = true;
            }
        } else {
            std::fprintf(stderr, "no such file or folder: %s\n", argv[i]);
            return 1;
        }
    }
    if (unreadable) {
        return 1;
    }
    if (ran == 0) {
        std::fprintf(stderr, "no input was run\n");
        return 1;
    }
    std::fprintf(stderr, "replayed %zu inputs\n", ran);
    return 0;
}
