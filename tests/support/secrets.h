// The SIP password of the end-to-end runs, and the forms in which it must never show in what the
// applet prints or logs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exchange/request.h"

namespace tolvane::test {

// A password that the request's JSON escapes in each of its ways: a quotation mark, a backslash,
// a tab, another control character, the three HTML-sensitive characters, and non-ASCII text. Its
// form on the wire therefore differs from the typed one, and a leak of either shows.
inline const std::string escapingPassword =
    "Sw\"0\\rd\tf1<sh>&\x01"
    "\xC3\xA9-pw";

// The password as typed and as it travels in the request body (without the quotation marks).
inline std::vector<std::string> passwordForms(const std::string& password) {
    std::string quoted;
    appendJsonString(quoted, password);
    return {password, quoted.substr(1, quoted.size() - 2)};
}

// Whether `text` holds the password in any of its forms; `where` names the text in the failure.
inline ::testing::AssertionResult holdsNoPassword(const std::string& text,
                                                  const std::string& password,
                                                  const std::string& where) {
    const std::vector<std::string> forms = passwordForms(password);
    const char* names[] = {"as typed", "JSON-escaped"};
    for (std::size_t i = 0; i < forms.size(); ++i) {
        if (text.find(forms[i]) != std::string::npos) {
            return ::testing::AssertionFailure()
                   << "the password " << names[i] << " shows in " << where;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tolvane::test
