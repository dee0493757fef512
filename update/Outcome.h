#pragma once

#include <string>
#include <utility>
#include <variant>

namespace patchmere {

/// Why an attempt to fetch or install something did not succeed.
struct Failure {
    enum class Kind {
        Refused, ///< what arrived does not match what the manifest or signature says: a silent failure
        Error    ///< a run-time error (transfer, file system, cancel): the player is told of it
    };
    Kind kind = Kind::Error;
    std::string reason; ///< names the URL or the file and what went wrong

    static Failure refused(std::string reason) { return {Kind::Refused, std::move(reason)}; }
    static Failure error(std::string reason) { return {Kind::Error, std::move(reason)}; }
};

/// Either a value or the Failure that prevented it, decided once where it happens and carried as it
/// is to whoever acts on it.
template <class T>
class Outcome {
public:
    Outcome(T value) : m_state(std::move(value)) {}
    Outcome(Failure failure) : m_state(std::move(failure)) {}

    explicit operator bool() const { return std::holds_alternative<T>(m_state); }
    T& value() { return std::get<T>(m_state); }
    const T& value() const { return std::get<T>(m_state); }
    const Failure& failure() const { return std::get<Failure>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

} // namespace patchmere
