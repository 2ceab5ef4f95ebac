#pragma once

#include <TalvoCommon/Log.h>

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace TalvoQt {

// One log line as a Qt value, so that it can travel in queued signals.
class LogEvent {
public:
    LogEvent() = default;
    // The message is read as UTF-8.
    explicit LogEvent(const Talvo::Log::Event& event);
    LogEvent(Talvo::Log::Severity severity, const QString& message);

    Talvo::Log::Severity severity() const { return Talvo::Log::Severity(severityNumber); }
    QString message() const { return text; }

private:
    std::int32_t severityNumber = std::int32_t(Talvo::Log::Severity::Info);
    QString text;
};

} // namespace TalvoQt

Q_DECLARE_METATYPE(TalvoQt::LogEvent)
