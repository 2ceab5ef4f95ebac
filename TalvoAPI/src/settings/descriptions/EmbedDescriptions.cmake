# Writes the settings descriptions into a source file, as the library's constant texts.
# -DOUTPUT=<file> -DPUBLIC=<yml> -DINTERNAL=<yml>
file(READ ${PUBLIC} public_text)
file(READ ${INTERNAL} internal_text)
foreach(text IN ITEMS "${public_text}" "${internal_text}")
  string(FIND "${text}" ")talvo\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "A settings description holds the raw string delimiter")
  endif()
endforeach()
file(WRITE ${OUTPUT}.tmp
"// Generated from TalvoAPI/src/settings/descriptions; edit the descriptions, not this file.
#include \"settings/DefaultSettings.h\"

namespace Talvo::Detail {

std::string_view publicSettingsDescription()
{
    static constexpr std::string_view text = R\"talvo(${public_text})talvo\";
    return text;
}

std::string_view internalSettingsDescription()
{
    static constexpr std::string_view text = R\"talvo(${internal_text})talvo\";
    return text;
}

} // namespace Talvo::Detail
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
