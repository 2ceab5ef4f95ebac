#pragma once

// The text form of a time stamp: "%Y-%m-%d %H:%M:%S" in UTC, whole seconds, for
// 1970-01-01 00:00:00 to 3000-12-31 23:59:59. Pure arithmetic: no time zone, no locale,
// no process-wide state.

#include <TalvoCommon/TypedTree.h>

#include <string>

namespace Talvo::TypedTree {

// RuntimeException "failed to generate string for type 'datetime'" outside the span.
std::string formatTimePoint(TimePoint value);

// ArgumentInvalidException (parameter "str") with "failed to parse input as 'datetime'"
// when the text does not begin with a complete date and time, or "failed to convert date
// to timestamp" when it lies outside the span. Fields beyond their calendar range (a 29
// February outside a leap year, second 60) carry over into the next unit; text after the
// seconds is ignored.
TimePoint parseTimePoint(const std::string& text);

} // namespace Talvo::TypedTree
