// Errors that carry their cause, and the Result type every failing operation returns.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

struct Error {
    std::string message;
    // The error this one was built from, kept so a caller can ask what lies beneath.
    std::shared_ptr<const Error> cause;
};

template <typename T>
using Result = std::expected<T, Error>;

// Success or an error, for operations that give nothing else.
using Status = std::expected<void, Error>;

inline Error makeError(std::string message) {
    return Error{std::move(message), nullptr};
}

// Wrapping: the message is `before` followed by the cause's message, and the cause stays
// attached.
inline Error wrapError(std::string_view before, Error cause) {
    std::string message(before);
    message += cause.message;
    return Error{std::move(message), std::make_shared<const Error>(std::move(cause))};
}

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(makeError(std::move(message)));
}

inline std::unexpected<Error> fail(std::string_view before, Error cause) {
    return std::unexpected(wrapError(before, std::move(cause)));
}

}  // namespace tolvane
