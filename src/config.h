// The configuration record, its key-value text and the sealed configuration file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace tolvane {

// What the applet remembers between runs. `Folder` is carried along but never filled or stored.
struct Config {
    std::string Domain;
    std::string SipUsername;
    std::string SipPassword;
    std::string Folder;
    std::string ThemeVersion;
    std::string LanguageVersion;
};

}  // namespace tolvane
