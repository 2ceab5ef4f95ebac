/*
 * Fills a set of callbacks with modal Qt dialogs and the application's quit, so that code holding
 * the set asks the user without naming a widget; the callbacks capture nothing and share no state.
 */
#include <TalvoStudio/TalvoInterface.h>

#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QFileDialog>

namespace Talvo {

ControllerPrompts ControllerPrompts::standard()
{
    ControllerPrompts prompts;
    prompts.confirmFirmwareUpdate = [] {
        const QMessageBox::StandardButton answer = QMessageBox::question(QApplication::activeWindow(),
            QStringLiteral("Firmware out of date"),
            QStringLiteral("The firmware needs to be updated. If you do not want to update the firmware you need to "
                           "close the application."),
            QMessageBox::Ok | QMessageBox::Close, QMessageBox::Ok);
        // Escape or closing the box counts as Close, so only an explicit Ok returns true.
        return answer == QMessageBox::Ok;
    };
    prompts.information = [](const QString& title, const QString& text) {
        QMessageBox::information(QApplication::activeWindow(), title, text, QMessageBox::Ok);
    };
    prompts.chooseItem
        = [](const QString& title, const QString& label, const QStringList& items) -> std::optional<QString> {
        bool accepted = false;
        const QString item = QInputDialog::getItem(nullptr, title, label, items, 0, false, &accepted);
        // On cancel getItem still returns a text, so only the flag tells a cancel from a choice.
        if (!accepted)
            return std::nullopt;
        return item;
    };
    prompts.openFileName = [](const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
    };
    // Only asks the event loop to end: the call returns and the caller's next statements still
    // run.
    prompts.quit = [] { QCoreApplication::quit(); };
    return prompts;
}

} // namespace Talvo
