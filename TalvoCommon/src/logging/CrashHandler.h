#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Talvo::Log::Detail {

// "SIGSEGV" and the like; "UNKNOWN_SIGNAL{ n }" for other numbers.
TALVO_COMMON_TEST_API std::string signalName(int signal);

// The crash signals in installation order: SIGABRT, SIGFPE, SIGSEGV, SIGILL, SIGTERM.
TALVO_COMMON_TEST_API const std::vector<int>& crashSignals();

// Installs the handler for every crash signal that still has its default action and returns
// those signals; a signal with another handler keeps it, with a warning in the log.
// The handler takes no lock and allocates nothing: a thread started here logs and flushes for
// it, and it waits at most two seconds for that before it lets the signal take its default
// action, so the process still ends by that signal.
std::vector<std::int32_t> installCrashHandlers();

// Restores the default action of the given signals, unless a later handler replaced ours, and
// ends the thread that logs for the handler.
void removeCrashHandlers(const std::vector<std::int32_t>& signals);

} // namespace Talvo::Log::Detail
