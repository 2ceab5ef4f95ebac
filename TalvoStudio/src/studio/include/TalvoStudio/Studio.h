#pragma once

// The desktop program's application object: it owns the settings store, the log handler and the
// camera controller, and shows every exception that escapes an event handler in a warning box
// so that a failing operation never ends the program.

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <string>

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
    // The same with the box's title: what happened ("Settings Error"), or "An exception occurred".
    using TitledPresenter = std::function<void(const QString& title, const QString& text)>;

    // A failure about the user's file or settings, shown under a title that says what happened
    // rather than "An exception occurred". Its text is the failure's own. Without a title it goes
    // to the log only: the user ended what failed (File > Exit during a check).
    class TitledFailure : public std::exception {
    public:
        TitledFailure(QString title, std::exception_ptr failure);
        const char* what() const noexcept override;
        const QString& title() const { return heading; }
        const std::exception_ptr& failure() const { return cause; }
        // The failure's text as the box shows it.
        const QString& text() const { return shown; }

    private:
        QString heading;
        std::exception_ptr cause;
        QString shown;
        std::string utf8;
    };

    // Runs `work`; what it throws is thrown on as a TitledFailure under `title`, so the box
    // that shows it says what happened.
    static void titled(const QString& title, const std::function<void()>& work);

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

    // Replaces the warning box (tests); an empty function
    // restores it.
    void setExceptionPresenter(ExceptionPresenter presenter);
    void setExceptionPresenter(TitledPresenter presenter);

    // The text shown for the exception being handled: what() with its nested causes, or
    // "Unknown exception". Call only inside a catch block.
    static QString currentExceptionText();

    // Shows an exception's text as one that escaped an event handler is shown.
    void present(const QString& text);
    // The same under the title of what happened.
    void present(const QString& title, const QString& text);
    // Shows the exception being handled: a TitledFailure under its title, any other as
    // "An exception occurred". Call only inside a catch block.
    void presentCurrentException();

    // The title of a box about an exception that says nothing more of what happened.
    static QString exceptionTitle();

private:
    Application* m_application;
    TalvoInterface* m_controller = nullptr;
    TalvoQt::AppSettings* m_settings = nullptr;
    TalvoQt::LogHandler* m_logHandler = nullptr;
    TitledPresenter presenter;
    // True while a box is open: further exceptions go to the log, not into more boxes.
    bool presenting = false;
};

} // namespace Talvo
