// The company phonebook in the softphone's "AddressBook.sqlite".
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error.h"
#include "exchange/response.h"
#include "softphone/sqlite.h"

namespace tolvane {

// A phonebook key as a contact ID: an optional sign, then one or more decimal digits, within the
// signed 64-bit range. The error names the key and says whether its form or its size is wrong.
Result<std::int64_t> parseContactID(std::string_view key);

// The statements of the rebuild; the writers benchmark's bare loop runs these same texts.
inline constexpr std::string_view clearContactsSQL = "DELETE FROM Contact WHERE 1";
inline constexpr std::string_view insertContactSQL =
    "INSERT INTO Contact (ID, Name, SecondName, Company, PhoneNumber, Department, JobTitle, "
    "Flags, Notes, AdditionalLabel1, AdditionalNumber1, AdditionalLabel2, AdditionalNumber2, "
    "AdditionalLabel3, AdditionalNumber3, AdditionalLabel4, AdditionalNumber4, AdditionalLabel5, "
    "AdditionalNumber5) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The values of insertContactSQL for one entry; the row views `entry`.
using ContactRow = std::array<SqlValue, 19>;
ContactRow contactRow(std::int64_t id, const PhonebookEntry& entry);

// Replaces every contact with the answer's phonebook. Failures are printed and skipped; an error
// comes back when anything was not written (the connection, the transaction, failed statements;
// an entry whose key is no number is the answer's and is only printed).
Status updatePhonebook(const std::filesystem::path& programFolder, const ResponseData& data);

}  // namespace tolvane
