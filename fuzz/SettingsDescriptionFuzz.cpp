// The reader of settings descriptions.

#include "FuzzLogging.h"

#include <TalvoCommon/TSettingsYamlReaderWriter.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Talvo::Fuzz::silenceLogging();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Talvo::TSettingsYamlReaderWriter reader;
    try {
        reader.read(in);
    } catch (const std::exception&) {
        // Syntax errors pass out of the reader by design.
    }
    return 0;
}
