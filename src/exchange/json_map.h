// Reading JSON objects with the pull reader into texts and maps that keep the document's order:
// the rules that the provisioning answer and the translation table share.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/json.h"

namespace tolvane::json {

// Text only from a string; null leaves the field as it is.
inline bool readText(Reader& reader, std::string& field) {
    switch (reader.peek()) {
        case Kind::String:
            return reader.readString(field);
        case Kind::Null:
            return reader.readNull();
        default:
            return reader.wrongKind("text");
    }
}

// An object's members, each handed to `readMember` with its name; false when reading stopped.
// Null reads as no members at all.
template <typename ReadMember>
bool readMembers(Reader& reader, ReadMember readMember) {
    switch (reader.peek()) {
        case Kind::Object:
            break;
        case Kind::Null:
            return reader.readNull();
        default:
            return reader.wrongKind("an object");
    }
    reader.beginObject();
    bool first = true;
    std::string_view name;
    while (reader.nextMember(first, name)) {
        if (!readMember(name)) {
            return false;
        }
    }
    return !reader.failed();
}

// Positions of keys already in an OrderedMap, so a later duplicate finds its earlier place
// without a linear search. Small maps are searched directly; past that an open-addressing table
// of positions is built and kept at most half full. It grows with the distinct keys, so memory
// follows the map and not the number of members in the document.
class KeyIndex {
public:
    // The position of `key` in `map`, or map.size() when it is not there yet.
    template <typename Value>
    std::size_t find(const std::vector<std::pair<std::string, Value>>& map, std::string_view key) {
        if (slots_.empty()) {
            for (std::size_t i = 0; i < map.size(); ++i) {
                if (map[i].first == key) {
                    return i;
                }
            }
            return map.size();
        }
        lastHash_ = std::hash<std::string_view>{}(key);
        for (std::size_t slot = lastHash_ & mask();; slot = (slot + 1) & mask()) {
            std::size_t entry = slots_[slot];
            if (entry == 0) {
                return map.size();
            }
            if (map[entry - 1].first == key) {
                return entry - 1;
            }
        }
    }

    // Records the entry just appended after a `find` that did not find its key.
    template <typename Value>
    void added(const std::vector<std::pair<std::string, Value>>& map) {
        if (slots_.empty()) {
            if (map.size() > smallMap) {
                rebuild(map, 4 * map.size());
            }
            return;
        }
        if (2 * map.size() > slots_.size()) {
            rebuild(map, 2 * slots_.size());
            return;
        }
        place(lastHash_, map.size());
    }

private:
    static constexpr std::size_t smallMap = 16;

    std::size_t mask() const { return slots_.size() - 1; }

    void place(std::size_t hash, std::size_t entry) {
        std::size_t slot = hash & mask();
        while (slots_[slot] != 0) {
            slot = (slot + 1) & mask();
        }
        slots_[slot] = entry;
    }

    template <typename Value>
    void rebuild(const std::vector<std::pair<std::string, Value>>& map, std::size_t atLeast) {
        std::size_t capacity = 64;
        while (capacity < atLeast) {
            capacity *= 2;
        }
        slots_.assign(capacity, 0);
        for (std::size_t i = 0; i < map.size(); ++i) {
            place(std::hash<std::string_view>{}(map[i].first), i + 1);
        }
    }

    std::vector<std::size_t> slots_;  // position + 1; 0 is an empty slot
    std::size_t lastHash_ = 0;
};

// A JSON object into a fresh map in document order, which replaces `out` once it is whole. A
// repeated key keeps the place of its first occurrence and takes the later value, read fresh.
template <typename Value, typename ReadValue>
bool readMap(Reader& reader, std::vector<std::pair<std::string, Value>>& out, ReadValue readValue) {
    std::vector<std::pair<std::string, Value>> map;
    KeyIndex index;
    bool read = readMembers(reader, [&](std::string_view key) {
        std::size_t position = index.find(map, key);
        if (position == map.size()) {
            map.emplace_back(std::string(key), Value{});
            index.added(map);
            return readValue(reader, map.back().second);
        }
        Value fresh{};
        if (!readValue(reader, fresh)) {
            return false;
        }
        map[position].second = std::move(fresh);
        return true;
    });
    if (read) {
        out = std::move(map);
    }
    return read;
}

}  // namespace tolvane::json
