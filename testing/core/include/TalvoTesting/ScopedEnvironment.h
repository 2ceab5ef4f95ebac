#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Talvo::Testing {

// Sets (a value) or unsets (nullopt) environment variables for a scope and puts back what they
// were afterwards, in reverse order, so nested guards compose.
class ScopedEnvironment {
public:
    using Entry = std::pair<std::string, std::optional<std::string>>;

    ScopedEnvironment(std::string name, std::optional<std::string> value);
    explicit ScopedEnvironment(std::initializer_list<Entry> entries);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void apply(const Entry& entry);

    std::vector<Entry> previous;
};

} // namespace Talvo::Testing
