#pragma once

#include <TalvoCommon/Export.h>

#include <string>

namespace Talvo::Time {

// The local time in the asctime form without its line feed: "Thu Mar  5 14:07:09 2020".
TALVO_COMMON_API std::string getNowString();

} // namespace Talvo::Time
