// The messages between a test program under Wine and the test host that runs its servers and
// tools natively: named fields, each written as "name length:bytes\n", so that any bytes (a
// script, a raw HTTP answer, a path) pass unchanged.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test {

using HostFields = std::map<std::string, std::string>;

inline std::string encodeHostFields(const HostFields& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        out += name;
        out += ' ';
        out += std::to_string(value.size());
        out += ':';
        out += value;
        out += '\n';
    }
    return out;
}

// Nothing when the text is not a whole sequence of such fields.
inline std::optional<HostFields> decodeHostFields(std::string_view text) {
    HostFields fields;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::size_t colon = text.find(':');
        if (space == std::string_view::npos || colon == std::string_view::npos || colon < space ||
            colon == space + 1) {
            return std::nullopt;
        }
        std::size_t length = 0;
        for (char digit : text.substr(space + 1, colon - space - 1)) {
            if (digit < '0' || digit > '9' || length > text.size()) {
                return std::nullopt;
            }
            length = length * 10 + static_cast<std::size_t>(digit - '0');
        }
        const std::size_t start = colon + 1;
        if (length > text.size() - start || start + length == text.size() ||
            text[start + length] != '\n') {
            return std::nullopt;
        }
        fields[std::string(text.substr(0, space))] = std::string(text.substr(start, length));
        text.remove_prefix(start + length + 1);
    }
    return fields;
}

// A list as the fields NAME.count, NAME.0, NAME.1, …
inline void putHostList(HostFields& fields, const std::string& name,
                        const std::vector<std::string>& items) {
    fields[name + ".count"] = std::to_string(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        fields[name + "." + std::to_string(i)] = items[i];
    }
}

inline std::vector<std::string> hostList(const HostFields& fields, const std::string& name) {
    std::vector<std::string> items;
    const auto count = fields.find(name + ".count");
    if (count == fields.end()) {
        return items;
    }
    const std::size_t n = std::stoul(count->second);
    for (std::size_t i = 0; i < n; ++i) {
        const auto item = fields.find(name + "." + std::to_string(i));
        items.push_back(item == fields.end() ? std::string() : item->second);
    }
    return items;
}

}  // namespace tolvane::test
