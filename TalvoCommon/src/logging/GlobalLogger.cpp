/*
 * Owns the process's one logger and publishes its address in the primary slot. Construction
 * creates the logger, publishes it and then installs the crash handlers if configured; destruction
 * goes the opposite way, so the handlers are removed while the logger still exists.
 */
#include <TalvoCommon/GlobalLogger.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Logger.h>

#include "core/LoggerSlots.h"
#include "logging/CrashHandler.h"
#include "logging/LoggerAccess.h"

namespace Talvo::Log {

GlobalLogger::GlobalLogger(const Configuration::Logging& configuration)
{
    if (Detail::primaryLogger())
        throw LogicException("The global logger is already created");
    logger = std::make_unique<Logger>(configuration);
    Detail::setPrimaryLogger(logger.get());
    logger->addMessage(Log::Level::Debug, __FILE__, __LINE__, "Logger initialized");
    // Writing is asynchronous in any case; this switch decides on the crash handlers.
    if (configuration.crashHandler().value())
        crashHandlerSignals = Detail::installCrashHandlers();
}

// The slot holds the address of the Logger itself, which does not change when its owner moves, so
// it needs no update.
GlobalLogger::GlobalLogger(GlobalLogger&& other) noexcept
    : logger(std::move(other.logger)), crashHandlerSignals(std::move(other.crashHandlerSignals))
{
    other.crashHandlerSignals.clear();
}

GlobalLogger::~GlobalLogger()
{
    // A moved-from object must leave the slot and the handlers to its successor.
    if (!logger)
        return;
    Detail::removeCrashHandlers(crashHandlerSignals);
    logger->addMessage(Log::Level::Debug, __FILE__, __LINE__, "Shutting down logger");
    // A callback that logs must still find the logger while the dispatcher ends.
    Detail::LoggerAccess::stopCallbacks(*logger);
    // Cleared before the logger is destroyed, so that the slot never points to a dead object.
    Detail::setPrimaryLogger(nullptr);
    logger.reset();
}

Logger& GlobalLogger::owned() const
{
    if (!logger)
        throw MissingApplicationException();
    return *logger;
}

void GlobalLogger::setCallback(const Callback& callback) { owned().setCallback(callback); }

void GlobalLogger::setCallbackLogLevel(Severity level) { owned().setCallbackLogLevel(level); }

Severity GlobalLogger::getCallbackLogLevel() const { return owned().getCallbackLogLevel(); }

} // namespace Talvo::Log
