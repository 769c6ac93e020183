// The configuration record: key-value text, file locations, loading, the move from the older
// location, and saving.
#include "sealing/config.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/programs.h"
#include "report.h"
#include "sealing/encryption.h"
#include "text.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view magic = "ZELTVC";

// A line of key-value text taken apart as the reader takes it: split at the first "=", both
// sides trimmed.
struct KeyValueLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValueLine> splitLine(std::string_view line) {
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyValueLine{trimWhiteSpace(line.substr(0, equals)),
                        trimWhiteSpace(line.substr(equals + 1))};
}

// Whether the line written for a value reads back as that very value. It asks the reader's own
// line rule, so that what the writer accepts and what the reader gives can never drift apart.
bool readsBackUnchanged(std::string_view key, std::string_view value) {
    std::string line(key);
    line += '=';
    line += value;
    std::optional<KeyValueLine> read = splitLine(line);
    return read && read->key == key && read->value == value;
}

// Text from the file as an error quotes it. A long line is most likely a file that is not
// key-value text at all (or one whose key is lost) and may hold a secret, so the message keeps
// only its start: at most quotedLimit bytes, ending at the end of a whole UTF-8 sequence (a
// byte outside any sequence counts as one), then an ellipsis.
constexpr std::size_t quotedLimit = 200;

std::string quoted(std::string_view text) {
    if (text.size() <= quotedLimit) {
        return std::string(text);
    }
    std::size_t cut = 0;
    for (;;) {
        std::size_t length = std::max<std::size_t>(utf8SequenceLength(text.substr(cut)), 1);
        if (cut + length > quotedLimit) {
            break;
        }
        cut += length;
    }
    std::string out(text.substr(0, cut));
    out += "\u2026";
    return out;
}

std::string* fieldForKey(Config& config, std::string_view key) {
    if (key == "domain") {
        return &config.Domain;
    }
    if (key == "user") {
        return &config.SipUsername;
    }
    if (key == "password") {
        return &config.SipPassword;
    }
    if (key == "themeversion") {
        return &config.ThemeVersion;
    }
    if (key == "languageversion") {
        return &config.LanguageVersion;
    }
    return nullptr;
}

}  // namespace

Result<Config> parseKeyValueContent(std::string_view content) {
    Config config;
    std::size_t lineStart = 0;
    for (;;) {
        std::size_t lineEnd = content.find('\n', lineStart);
        std::string_view line =
            content.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                        : lineEnd - lineStart);
        if (!trimWhiteSpace(line).empty()) {
            std::optional<KeyValueLine> read = splitLine(line);
            if (!read) {
                return fail("invalid config line: " + quoted(line));
            }
            std::string* field = fieldForKey(config, read->key);
            if (field == nullptr) {
                return fail("unknown config key: " + quoted(read->key));
            }
            *field = read->value;
        }
        if (lineEnd == std::string_view::npos) {
            return config;
        }
        lineStart = lineEnd + 1;
    }
}

Result<std::string> formatKeyValueContent(const Config& config) {
    struct Line {
        std::string_view key;
        const std::string* value;
        // The credentials must come back exactly as typed, or the next start posts other ones.
        // The versions are compared trimmed, so a padded one that reads back trimmed is harmless.
        bool exact;
    };
    const std::array<Line, 5> lines{{
        {"domain", &config.Domain, true},
        {"user", &config.SipUsername, true},
        {"password", &config.SipPassword, true},
        {"themeversion", &config.ThemeVersion, false},
        {"languageversion", &config.LanguageVersion, false},
    }};
    std::string text;
    for (const auto& [key, value, exact] : lines) {
        // Errors name the key only: the value may be the password.
        if (value->find('\n') != std::string::npos) {
            return fail("the " + std::string(key) +
                        " value holds a line feed, which the configuration file cannot keep");
        }
        if (exact && !readsBackUnchanged(key, *value)) {
            return fail("the " + std::string(key) +
                        " value begins or ends with white space, which the configuration file "
                        "cannot keep");
        }
        text += key;
        text += '=';
        text += *value;
        text += '\n';
    }
    return text;
}

std::string describeConfig(const Config& config) {
    return "&{Domain:" + config.Domain + " SipUsername:" + config.SipUsername +
           " Folder:" + config.Folder + " ThemeVersion:" + config.ThemeVersion +
           " LanguageVersion:" + config.LanguageVersion + "}";
}

Result<fs::path> configFilePath(const Result<fs::path>& programFolder) {
    if (!programFolder) {
        return fail("failed to get executable path: ", programFolder.error());
    }
    return joinPath(*programFolder, "zel_tolvane.config");
}

Result<fs::path> getUserProfileConfigPath() {
    std::string home = getEnvironmentVariable("USERPROFILE").value_or("");
    if (home.empty()) {
        return fail("%userprofile% is not defined");
    }
    return joinPath(pathFromUtf8(home), ".zel_tolvane_config");
}

Result<Config> loadConfigFromPath(const fs::path& path) {
    auto content = readWholeFile(path);
    if (!content) {
        const char* what = content.error().step == FileStep::open
                               ? "failed to open config file at "
                               : "failed to read config file at ";
        return fail(what + pathToUtf8(path) + ": ", content.error().error);
    }
    std::string_view text = *content;
    if (text.starts_with(magic)) {
        auto plain = decrypt(text.substr(magic.size()));
        if (!plain) {
            return fail("failed to decrypt config: ", plain.error());
        }
        return parseKeyValueContent(*plain);
    }
    return parseKeyValueContent(text);
}

LoadedConfig loadConfig(const Result<fs::path>& programFolder) {
    auto location = configFilePath(programFolder);
    if (!location) {
        return {std::nullopt, wrapError("failed to get applet config path: ", location.error())};
    }
    return loadConfigAt(*location);
}

LoadedConfig loadConfigAt(const fs::path& currentLocation) {
    if (auto info = fileInfo(currentLocation)) {
        // A folder in the file's place counts as a file with content: reading it fails and says so.
        if (info->size > 0 || info->isDirectory) {
            printLine("Loading config from applet folder...");
            auto loaded = loadConfigFromPath(currentLocation);
            if (!loaded) {
                return {std::nullopt, loaded.error()};
            }
            return {*loaded, std::nullopt};
        }
        printLine("Config file in applet folder is empty. Treating as non-existent.");
    }

    auto olderLocation = getUserProfileConfigPath();
    if (!olderLocation) {
        return {std::nullopt,
                wrapError("failed to get user profile config path: ", olderLocation.error())};
    }
    if (!fileInfo(*olderLocation)) {
        return {std::nullopt,
                makeError("no config file found in applet folder or user profile path")};
    }

    printLine("Loading config from user profile path...");
    auto loaded = loadConfigFromPath(*olderLocation);
    if (!loaded) {
        return {std::nullopt,
                wrapError("failed to load config from user profile: ", loaded.error())};
    }

    printLine("Saving config to applet folder...");
    if (auto saved = saveConfigAt(currentLocation, *loaded); !saved) {
        return {*loaded, wrapError("failed to save config to applet folder: ", saved.error())};
    }

    printLine("Deleting config from user profile path...");
    if (auto removed = removeFile(*olderLocation); !removed) {
        return {*loaded,
                wrapError("failed to delete config from user profile path: ", removed.error())};
    }
    return {*loaded, std::nullopt};
}

Status saveConfigAt(const fs::path& currentLocation, Config config) {
    auto text = formatKeyValueContent(config);
    if (!text) {
        return fail("failed to save config: ", text.error());
    }
    auto sealed = encrypt(*text);
    if (!sealed) {
        return fail("failed to encrypt config: ", sealed.error());
    }
    std::string content(magic);
    content += *sealed;

    // It holds the password, sealed under a key made from public inputs: its owner's alone, and
    // a file made wider by an older version is narrowed here.
    auto written = replaceFile(currentLocation, content, FileReaders::ownerOnly);
    if (!written) {
        const char* what = written.error().step == FileStep::write
                               ? "failed to write encrypted config: "
                               : "failed to create config file: ";
        return fail(what, written.error().error);
    }
    updateStatus("Successfully saved configuration to: " + pathToUtf8(currentLocation));
    return {};
}

}  // namespace tolvane
