// The company phonebook in the softphone's "AddressBook.sqlite".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error.h"
#include "response.h"

namespace tolvane {

// A phonebook key as a contact ID: an optional sign, then one or more decimal digits, within the
// signed 64-bit range. The error names the key and says whether its form or its size is wrong.
Result<std::int64_t> parseContactID(std::string_view key);

// Replaces every contact with the answer's phonebook. Failures are printed and skipped.
void updatePhonebook(const std::filesystem::path& programFolder, const ResponseData& data);

}  // namespace tolvane
