/*
 * Two scope guards that change Qt state when constructed and undo it when destroyed: the wait
 * cursor is counted across guards, blocked signals are not.
 */
#include <TalvoStudio/UiGuards.h>

#include <QApplication>
#include <QCursor>

namespace TalvoQt {

std::int64_t WaitCursor::liveGuards = 0;

WaitCursor::WaitCursor()
{
    // Only the first live guard sets the cursor, so nested guards leave a single entry on Qt's
    // override stack for the last one to restore.
    if (liveGuards++ == 0)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

WaitCursor::~WaitCursor()
{
    if (--liveGuards == 0)
        QApplication::restoreOverrideCursor();
}

SignalBlocker::SignalBlocker(QObject* object) : SignalBlocker(QList<QObject*>{object}) {}

SignalBlocker::SignalBlocker(const QList<QObject*>& objects)
{
    for (QObject* object : objects) {
        object->blockSignals(true);
        blocked.append(object);
    }
}

SignalBlocker::~SignalBlocker()
{
    for (QObject* object : blocked)
        object->blockSignals(false);
    blocked.clear();
}

} // namespace TalvoQt
