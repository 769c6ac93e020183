// Loading a whole configuration file from its bytes, plain or sealed: the real loading functions
// on a real file. What loads saves and loads back unchanged, a sealed file loads as its plain
// text does, and loading never moves or leaves anything in the home folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config_record.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "sealing/config.h"
#include "sealing/encryption.h"

using namespace tolvane;
using tolvane::fuzz::require;
using tolvane::test::sameRecord;

namespace fs = std::filesystem;

namespace {

fs::path programFolder;
fs::path homeFolder;

bool sameOutcome(const Result<Config>& a, const Result<Config>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return a ? sameRecord(*a, *b) : a.error().message == b.error().message;
}

void writeBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    require(static_cast<bool>(out), "cannot write the scratch file");
}

bool isEmptyFolder(const fs::path& path) {
    return fs::is_directory(path) && fs::is_empty(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tolvane::fuzz::silenceStandardOutput();
    programFolder = tolvane::fuzz::scratchRoot() / "program";
    homeFolder = tolvane::fuzz::scratchRoot() / "home";
    fs::create_directories(programFolder);
    fs::create_directories(homeFolder);
    // The older location is looked up in this empty folder, so a load can never reach a real one.
    tolvane::fuzz::setEnvironmentVariable("USERPROFILE", pathToUtf8(homeFolder));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = tolvane::fuzz::asText(data, size);
    const fs::path file = programFolder / "zel_tolvane.config";

    // The bytes as the file itself.
    writeBytes(file, bytes);
    Result<Config> loaded = loadConfigFromPath(file);
    LoadedConfig atLocation = loadConfigAt(file);
    if (bytes.empty()) {
        require(!atLocation.config && atLocation.error,
                "an empty file with nothing elsewhere loads");
    } else {
        require(atLocation.config.has_value() == loaded.has_value() &&
                    atLocation.error.has_value() != loaded.has_value(),
                "loading the current location differs from loading the file");
        require(loaded || atLocation.error->message == loaded.error().message,
                "loading the current location fails otherwise than loading the file");
        require(!loaded || sameRecord(*atLocation.config, *loaded),
                "loading the current location gives another record");
    }
    require(isEmptyFolder(homeFolder), "loading left something in the home folder");

    // The bytes as the text of a sealed file: it loads exactly as the text reads.
    Result<std::string> sealed = encrypt(bytes);
    require(sealed.has_value(), "sealing failed");
    writeBytes(file, "ZELTVC" + *sealed);
    require(sameOutcome(loadConfigFromPath(file), parseKeyValueContent(bytes)),
            "a sealed file loads otherwise than its text reads");

    // What loads saves, and the saved file loads as the same record.
    if (loaded) {
        const fs::path saved = programFolder / "saved.config";
        Status written = saveConfigAt(saved, *loaded);
        require(written.has_value(), "a loaded record does not save");
        Result<Config> again = loadConfigFromPath(saved);
        require(again.has_value() && sameRecord(*again, *loaded),
                "a saved record loads back changed");
    }

    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(programFolder)) {
        const std::string name = entry.path().filename().string();
        require(name == "zel_tolvane.config" || name == "saved.config",
                "saving left another file beside the configuration file");
    }
    return 0;
}
