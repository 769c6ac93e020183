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

namespace tolvane {

// Reads key-value text: "key=value" lines, blank lines skipped, white space around keys and
// values trimmed, the last occurrence of a key wins. Stops at the first bad line; its error quotes
// a line (or key) longer than 200 bytes only in part, cut at a UTF-8 boundary and ended with "…".
Result<Config> parseKeyValueContent(std::string_view content);

// The five lines the configuration file seals. Fails for a value that would not read back as
// written: any value holding a line feed, and a domain, user or password that begins or ends with
// white space (which the reader trims). The error names the key, never the value.
Result<std::string> formatKeyValueContent(const Config& config);

// The record as "&{Domain:… SipUsername:… Folder:… ThemeVersion:… LanguageVersion:…}", without
// the password.
std::string describeConfig(const Config& config);

// "zel_tolvane.config" in the program folder: where the file is loaded from and saved to.
Result<std::filesystem::path> configFilePath(const Result<std::filesystem::path>& programFolder);

// ".zel_tolvane_config" in the home folder named by USERPROFILE: the older location.
Result<std::filesystem::path> getUserProfileConfigPath();

// A record, an error, or both: after reading the older file, a failed move still gives the
// record it read.
struct LoadedConfig {
    std::optional<Config> config;
    std::optional<Error> error;
};

// Loads from the program folder, or moves the file from the older location there.
LoadedConfig loadConfig(const Result<std::filesystem::path>& programFolder);
// The same, with the current location given (tests, other program folders).
LoadedConfig loadConfigAt(const std::filesystem::path& currentLocation);

// One file, sealed or plain.
Result<Config> loadConfigFromPath(const std::filesystem::path& path);

// Seals the record into the current location, replacing the file as a whole.
Status saveConfigAt(const std::filesystem::path& currentLocation, Config config);

}  // namespace tolvane
