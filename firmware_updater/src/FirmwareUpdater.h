#pragma once

#include <QApplication>

#include <iosfwd>

namespace TalvoQt {
class MessagePresenter;
}

// The updater's application object: an exception that escapes an event handler is shown and
// the program goes on.
class FirmwareUpdater : public QApplication {
public:
    FirmwareUpdater(int& argc, char** argv, TalvoQt::MessagePresenter& presenter, std::ostream& err);

    // In console mode the exception goes to the error stream: no box would ever be answered.
    void setConsoleMode(bool console) { consoleMode = console; }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void report(const QString& text);

    TalvoQt::MessagePresenter& presenter;
    std::ostream& err;
    bool consoleMode = false;
};
