#pragma once

#include <QList>
#include <QObject>

#include <cstdint>

namespace TalvoQt {

// Shows the application-wide wait cursor while at least one guard lives (GUI thread only).
class WaitCursor {
public:
    WaitCursor();
    virtual ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    static std::int64_t liveGuards;
};

// Blocks the signals of objects while it lives; its end unblocks them all, whatever their
// state was before.
class SignalBlocker {
public:
    explicit SignalBlocker(QObject* object);
    explicit SignalBlocker(const QList<QObject*>& objects);
    ~SignalBlocker();
    SignalBlocker(const SignalBlocker&) = delete;
    SignalBlocker& operator=(const SignalBlocker&) = delete;

private:
    QList<QObject*> blocked;
};

} // namespace TalvoQt
