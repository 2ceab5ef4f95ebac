#pragma once

#include <TalvoStudio/LogEvent.h>

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace Talvo {
class Application;
}

namespace TalvoQt {

// The one receiver per process of the camera API's log events (on the logger's dispatcher
// thread) and of the program's own lines. Events wait in order until a receiver is connected
// to logEvent; then each new event delivers all that wait. logEvent is emitted with the
// handler's lock held, so receivers connect with Qt::QueuedConnection.
class LogHandler : public QObject {
    Q_OBJECT

public:
    // RuntimeException "LogHandler is singleton. A log handler exists already." while another
    // handler lives.
    LogHandler(Talvo::Application* application, const QString& name, QObject* parent = nullptr);
    // Replaces the callback with an empty one before anything goes away.
    ~LogHandler() override;

    // RuntimeException "LogHandler == nullptr" when none exists.
    static LogHandler& instance();

    void handleEvent(const LogEvent& event);
    void log(Talvo::Log::Severity severity, const std::string& text);
    // Applied to the text of every event from now on (the program's private copies named by the
    // user's paths); once this returns, no event is in the old one. Empty: none.
    void setRename(std::function<std::string(std::string)> rename);

Q_SIGNALS:
    void logEvent(const TalvoQt::LogEvent& event);

private:
    bool hasReceiver() const;

    QString name;
    Talvo::Application* application;
    std::mutex mutex;
    std::deque<LogEvent> pending;
    std::function<std::string(std::string)> renamed;
};

// "Debug", "Info", "Warning", "Error" or "Trace", exactly; ArgumentInvalidException
// "Invalid log level" (parameter "severity") for any other text.
Talvo::Log::Severity severityFromString(const std::string& text);

} // namespace TalvoQt
