// The error of every layer below the Python boundary, and the result type that carries it.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace sarnel {

struct CoreError {
    enum Kind : unsigned char {
        ColumnNotFound,  // text is the column name, not a message
        Type,
        Shape,
        Value,
        DirectiveSyntax,
    };

    Kind kind;
    std::string text;

    static CoreError column_not_found(std::string name) { return {ColumnNotFound, std::move(name)}; }
    static CoreError type(std::string msg) { return {Type, std::move(msg)}; }
    static CoreError shape(std::string msg) { return {Shape, std::move(msg)}; }
    static CoreError value(std::string msg) { return {Value, std::move(msg)}; }
    static CoreError directive_syntax(std::string msg) { return {DirectiveSyntax, std::move(msg)}; }

    // The text a user sees: a column-not-found error carries only the name.
    std::string message() const {
        if (kind == ColumnNotFound) return "column \"" + text + "\" not found";
        return text;
    }

    bool operator==(const CoreError&) const = default;
};

template <class T>
using Result = std::expected<T, CoreError>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

// A state that cannot occur. Never used for a user's mistake; the Python boundary turns it into the
// module's internal-failure exception.
struct InternalError : std::logic_error {
    using std::logic_error::logic_error;
};

[[noreturn]] inline void internal_error(const std::string& what) { throw InternalError(what); }

}  // namespace sarnel
