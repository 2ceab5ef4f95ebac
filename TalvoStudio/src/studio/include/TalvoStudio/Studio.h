#pragma once

// The desktop program's application object: it owns the settings store, the log handler and the
// camera controller, and shows every exception that escapes an event handler in a warning box
// so that a failing operation never ends the program.

#include <QApplication>
#include <QString>

#include <functional>

class QEvent;
class QObject;

namespace TalvoQt {
class AppSettings;
class LogHandler;
} // namespace TalvoQt

namespace Talvo {

class Application;
class TalvoInterface;

class Studio : public QApplication {
    Q_OBJECT

public:
    // Shows the text of an exception that escaped an event handler.
    using ExceptionPresenter = std::function<void(const QString& text)>;

    // The camera API's application object stays `main`'s. A GUI/LogThreshold text that names no
    // severity throws ArgumentInvalidException "Invalid log level".
    Studio(Application* application, int& argc, char** argv);
    ~Studio() override;
    Studio(const Studio&) = delete;
    Studio& operator=(const Studio&) = delete;

    // The one Studio; null before it exists and after it is destroyed.
    static Studio* instance();

    TalvoInterface* talvoInterface() const;
    TalvoQt::AppSettings* appSettings() const;
    TalvoQt::LogHandler* logHandler() const;
    Application* application() const;

    // Delivers the event; an exception that escapes it is shown and the event counts as handled.
    bool notify(QObject* receiver, QEvent* event) override;

    // Replaces the warning box titled "An exception occurred" (tests); an empty function
    // restores it.
    void setExceptionPresenter(ExceptionPresenter presenter);

    // The text shown for the exception being handled: what() with its nested causes, or
    // "Unknown exception". Call only inside a catch block.
    static QString currentExceptionText();

    // Shows an exception's text as one that escaped an event handler is shown.
    void present(const QString& text);

private:
    Application* m_application;
    TalvoInterface* m_controller = nullptr;
    TalvoQt::AppSettings* m_settings = nullptr;
    TalvoQt::LogHandler* m_logHandler = nullptr;
    ExceptionPresenter presenter;
    // True while a box is open: further exceptions go to the log, not into more boxes.
    bool presenting = false;
};

} // namespace Talvo
