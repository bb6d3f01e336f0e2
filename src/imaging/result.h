#pragma once
// Errors as values: the imaging library never throws out of its API. An
// error carries the text that the conversions print behind their prefix.

#include <string>
#include <utility>
#include <variant>

namespace imaging {

struct Error {
    std::string text;
    // The data ended early. A reader that holds only a prefix of the file
    // can tell from this that more bytes might help.
    bool truncated = false;
};

inline constexpr const char* truncated_text = "image file is truncated";

inline Error truncated_error()
{
    return Error{truncated_text, true};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const Error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, Error> state_;
};

} // namespace imaging
