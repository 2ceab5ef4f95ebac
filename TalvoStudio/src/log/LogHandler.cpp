/*
 * Takes log events from the application's logger and from direct calls, queues them and passes
 * them on as the logEvent signal. Events wait in `pending` while nothing is connected; the next
 * event to arrive with a receiver present sends out the whole queue in order. One handler can
 * exist at a time: the constructor claims a global pointer and then registers the callback, and
 * the destructor undoes this in reverse.
 */
#include <TalvoStudio/LogHandler.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>
#include <TalvoCommon/InternalExceptions.h>

#include <QMetaMethod>

#include <atomic>

namespace TalvoQt {

namespace {

std::atomic<LogHandler*> theHandler{nullptr};

} // namespace

LogHandler::LogHandler(Talvo::Application* application, const QString& name, QObject* parent)
    : QObject(parent), name(name), application(application)
{
    if (application == nullptr)
        throw Talvo::ArgumentNullException("application");
    LogHandler* none = nullptr;
    // Checks and claims the slot in one atomic step, so of two threads that construct a handler at
    // once only one succeeds.
    if (!theHandler.compare_exchange_strong(none, this))
        throw Talvo::RuntimeException("LogHandler is singleton. A log handler exists already.");
    try {
        application->getImpl().setLogCallback(
            [handler = this](Talvo::Log::Event&& event) { handler->handleEvent(LogEvent(event)); });
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the slot must be
        // freed here or no handler could be created again.
        theHandler = nullptr;
        throw;
    }
}

LogHandler::~LogHandler()
{
    // The logger waits for a delivery in progress, so no callback runs into a dying handler.
    try {
        application->getImpl().setLogCallback({});
    } catch (...) {
    }
    {
        std::lock_guard lock(mutex);
        pending.clear();
    }
    // Released last: a successor created earlier could have its new callback wiped by the removal
    // above.
    theHandler = nullptr;
}

LogHandler& LogHandler::instance()
{
    LogHandler* handler = theHandler;
    if (handler == nullptr)
        throw Talvo::RuntimeException("LogHandler == nullptr");
    return *handler;
}

bool LogHandler::hasReceiver() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&LogHandler::logEvent);
    return isSignalConnected(signal);
}

void LogHandler::setRename(std::function<std::string(std::string)> rename)
{
    std::lock_guard lock(mutex);
    renamed = std::move(rename);
}

void LogHandler::handleEvent(const LogEvent& event)
{
    std::lock_guard lock(mutex);
    // Renaming happens on arrival, so a function set later does not change events already waiting.
    if (renamed)
        pending.emplace_back(
            event.severity(), QString::fromStdString(renamed(event.message().toStdString())));
    else
        pending.push_back(event);
    if (!hasReceiver())
        return;
    while (!pending.empty()) {
        // The signal carries a reference to the front element, so the element may be removed only
        // after the emit.
        Q_EMIT logEvent(pending.front());
        pending.pop_front();
    }
}

void LogHandler::log(Talvo::Log::Severity severity, const std::string& text)
{
    handleEvent(LogEvent(severity, QString::fromStdString(text)));
}

Talvo::Log::Severity severityFromString(const std::string& text)
{
    using Talvo::Log::Severity;
    // The match is exact, including case, against the spelling that toString gives.
    for (Severity severity :
        {Severity::Debug, Severity::Info, Severity::Warning, Severity::Error, Severity::Trace}) {
        if (text == Talvo::Log::toString(severity))
            return severity;
    }
    throw Talvo::ArgumentInvalidException("Invalid log level", "severity", text);
}

} // namespace TalvoQt
