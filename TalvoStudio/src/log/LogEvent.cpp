/*
 * Builds a log entry, with the severity as a 32-bit number and the text as a QString, from a
 * logger event or from its parts.
 */
#include <TalvoStudio/LogEvent.h>

namespace TalvoQt {

LogEvent::LogEvent(const Talvo::Log::Event& event)
    : severityNumber(std::int32_t(event.getSeverity())), text(QString::fromStdString(event.getMessage()))
{
}

LogEvent::LogEvent(Talvo::Log::Severity severity, const QString& message)
    : severityNumber(std::int32_t(severity)), text(message)
{
}

} // namespace TalvoQt
