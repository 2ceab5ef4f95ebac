#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <memory>

namespace Talvo::Log {

// Whether a debugger is attached (TracerPid in /proc/self/status); safe in a signal handler.
TALVO_COMMON_TEST_API bool isDebuggerAttached() noexcept;

// The debugger output: Linux has no system debugger channel, so the formatted record goes to
// the standard error stream while a debugger is attached, and nowhere otherwise. Written by
// one logger thread only, hence no lock.
class WindowsOutputDebugStringSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}
};

std::shared_ptr<WindowsOutputDebugStringSink> createWindowsOutputDebugStringSink();

} // namespace Talvo::Log
