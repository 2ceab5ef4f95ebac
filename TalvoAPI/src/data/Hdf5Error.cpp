/*
 * Turns what HDF5 recorded about a failed call into one text and appends it to the exception's
 * message. Reading the cause also clears it, so a failure is told once.
 */
#include "Hdf5Error.h"

#include "NetCDFLock.h"

#include <sstream>
#include <string_view>
#include <vector>

namespace Talvo::Data {
namespace {

herr_t collect(unsigned, const H5E_error2_t* error, void* context)
{
    // Copied into strings, so the texts outlive the clearing of the stack.
    if (error->desc != nullptr && error->desc[0] != '\0')
        static_cast<std::vector<std::string>*>(context)->emplace_back(error->desc);
    return 0;
}

// HDF5's file drivers write "..., errno = 28, error message = 'No space left on device', ...".
std::string systemText(const std::string& description)
{
    constexpr std::string_view key = "error message = '";
    const auto start = description.find(key);
    if (start == std::string::npos)
        return {};
    const auto end = description.find('\'', start + key.size());
    // An unclosed quote counts as no system text.
    return end == std::string::npos ? std::string() : description.substr(start + key.size(), end - start - key.size());
}

} // namespace

std::string takeHdf5Cause()
{
    std::vector<std::string> descriptions; // from the call made down to where it failed
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, collect, &descriptions);
    H5Eclear2(H5E_DEFAULT);
    // Taken even when the stack has entries, or an old failure would pass for the cause of a later
    // one.
    const std::string kept = NetCDFLock::takeLastHdf5Failure();
    if (descriptions.empty()) {
        std::istringstream lines(kept);
        for (std::string line; std::getline(lines, line);)
            descriptions.push_back(line);
    }
    // The first system text is returned alone, without the descriptions around it.
    for (const auto& description : descriptions) {
        std::string text = systemText(description);
        if (!text.empty())
            return text;
    }
    std::string cause;
    // Outermost call first: "a" and "b" give "a; b".
    for (const auto& description : descriptions)
        cause += (cause.empty() ? "" : "; ") + description;
    return cause;
}

// Building the exception uses up the record: a second one for the same failure carries only
// `what`.
Hdf5Error::Hdf5Error(const std::string& what)
    : std::runtime_error([&] {
          const std::string cause = takeHdf5Cause();
          return cause.empty() ? what : what + ": " + cause;
      }())
{
}

} // namespace Talvo::Data
