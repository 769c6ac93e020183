// Programs: what both systems share; finding our own file and starting another are in
// programs_posix.cpp and programs_windows.cpp.
#include "platform/programs.h"

namespace tolvane {

namespace fs = std::filesystem;

Result<fs::path> getExecutablePath() {
    auto file = executableFile();
    if (!file) {
        return std::unexpected(file.error());
    }
    return file->parent_path();
}

std::string exitStatusText(std::uint32_t code) {
    if (code < 65536) {
        return "exit status " + std::to_string(code);
    }
    std::string text = "exit status 0x";
    bool leading = true;
    for (int shift = 28; shift >= 0; shift -= 4) {
        unsigned digit = (code >> shift) & 0xfu;
        if (leading && digit == 0) {
            continue;
        }
        leading = false;
        text += "0123456789abcdef"[digit];
    }
    return text;
}

}  // namespace tolvane
