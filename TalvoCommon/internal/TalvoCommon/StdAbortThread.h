#pragma once

// Runs a worker thread's body. A standard exception that escapes it is a bug the worker
// cannot recover from: it is logged with its causes and the process aborts, rather than
// the thread dying silently. Use: std::thread worker{Talvo::StdAbortThread{[this] { loop(); }}};

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalBuild.h>
#include <TalvoCommon/Log.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

namespace Talvo {

template <class Body> class StdAbortThread {
public:
    explicit StdAbortThread(Body body) : body(std::move(body)) {}

    void operator()()
    {
        try {
            body();
        } catch (const std::exception& e) {
            const std::string text = "Thread aborted with exception: " + Talvo::toString(e);
            if (auto* logger = Log::Detail::tryGetLogger()) {
                try {
                    logger->addMessage(Log::Level::Error, __FILE__, __LINE__, text);
                    logger->flush();
                } catch (...) {
                }
            } else {
                std::fprintf(stderr, "%s\n", text.c_str());
            }
            std::abort();
        }
    }

private:
    Body body;
};

} // namespace Talvo
