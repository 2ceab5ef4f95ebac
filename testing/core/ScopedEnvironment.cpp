/*
 * Construction saves each variable's old value before changing it; destruction feeds the saved
 * entries back through the same apply.
 */
#include <TalvoTesting/ScopedEnvironment.h>

#include <algorithm>
#include <cstdlib>

namespace Talvo::Testing {

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : ScopedEnvironment({Entry{std::move(name), std::move(value)}})
{
}

ScopedEnvironment::ScopedEnvironment(std::initializer_list<Entry> entries)
{
    for (const auto& entry : entries) {
        const char* old = std::getenv(entry.first.c_str());
        // Copied at once, since setenv may invalidate getenv's pointer.
        previous.emplace_back(entry.first, old ? std::optional<std::string>(old) : std::nullopt);
        apply(entry);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Backwards for repeated names: A=1, A=2 over an unset A saves nullopt, then 1, so undoing
    // ends at unset.
    std::for_each(previous.rbegin(), previous.rend(), [this](const Entry& entry) { apply(entry); });
}

void ScopedEnvironment::apply(const Entry& entry)
{
    if (entry.second)
        ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
    else
        ::unsetenv(entry.first.c_str());
}

} // namespace Talvo::Testing
