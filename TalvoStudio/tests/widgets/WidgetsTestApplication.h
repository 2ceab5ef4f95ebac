#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace Talvo::Testing {

// The one application object of a widgets test program (offscreen platform).
inline QApplication& widgetsApplication()
{
    static int argc = 1;
    static char name[] = "TalvoStudioWidgetsTests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Makes the application before any widget of a fixture.
struct ApplicationFirst {
    ApplicationFirst() { widgetsApplication(); }
};

// Runs `action`, which may open a modal message box; the box is read and closed. Returns
// the box's title and text, empty when none opened.
inline std::pair<QString, QString> closeMessageBoxOf(const std::function<void()>& action)
{
    std::pair<QString, QString> seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = {box->windowTitle(), box->text()};
            box->done(0);
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

} // namespace Talvo::Testing
