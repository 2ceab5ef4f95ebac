/*
 * Wraps Qt's event delivery so that an exception leaving a handler becomes a message on the error
 * stream or in a box, and the event loop goes on.
 */
#include "FirmwareUpdater.h"

#include "MessagePresenter.h"

#include <TalvoCommon/Exception.h>

#include <exception>
#include <ostream>

FirmwareUpdater::FirmwareUpdater(int& argc, char** argv, TalvoQt::MessagePresenter& presenter, std::ostream& err)
    : QApplication(argc, argv), presenter(presenter), err(err)
{
}

bool FirmwareUpdater::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        report(QString::fromStdString(Talvo::toString(e)));
    } catch (...) {
        report(tr("Unknown exception"));
    }
    // Reached only after an exception; true tells Qt that the event was dealt with.
    return true;
}

void FirmwareUpdater::report(const QString& text)
{
    if (consoleMode)
        err << "An exception occurred: " << text.toStdString() << std::endl;
    else
        presenter.warning(activeWindow(), tr("An exception occurred"), text);
}
