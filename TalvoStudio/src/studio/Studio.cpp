#include <TalvoStudio/Studio.h>

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/LogHandler.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoAPI/ApplicationImpl.h>

#include <TalvoCommon/Exception.h>

#include <QMessageBox>
#include <QWidget>

#include <exception>
#include <sstream>

namespace Talvo {

namespace {

Studio* theStudio = nullptr;

void showWarningBox(const QString& title, const QString& text)
{
    QMessageBox::warning(QApplication::activeWindow(), title, text, QMessageBox::Ok);
}

// The text of a stored exception, as currentExceptionText gives it.
QString textOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return Studio::currentExceptionText();
    }
}

} // namespace

Studio::Studio(Application* application, int& argc, char** argv) : QApplication(argc, argv), m_application(application)
{
    theStudio = this;
    try {
        setOrganizationName(QStringLiteral("Talvo Labs"));
        setOrganizationDomain(QStringLiteral("talvolabs.com"));
        setApplicationName(QStringLiteral("Talvo Studio"));

        m_settings = new TalvoQt::AppSettings(this);

        const QString threshold = m_settings->stringValue("GUI/LogThreshold", QString());
        if (!threshold.isEmpty())
            m_application->getImpl().setLogLevel(TalvoQt::severityFromString(threshold.toStdString()));

        m_logHandler = new TalvoQt::LogHandler(m_application, QStringLiteral("Talvo Studio"), this);
        // A stored value the store cannot take is the user's to see, whatever the camera API's
        // log level.
        TalvoQt::setSettingsWarningHandler(
            [handler = m_logHandler](const std::string& message) { handler->log(Log::Severity::Warning, message); });
        m_controller = new TalvoInterface(m_application, this);
        // The camera reads the checker's rewrites; the log shows the files by the user's names.
        m_logHandler->setRename(
            [check = &m_controller->recordingCheck()](std::string text) { return check->named(std::move(text)); });
    } catch (...) {
        // The children made so far go with the base; no Studio is left behind.
        TalvoQt::setSettingsWarningHandler({});
        delete m_controller;
        delete m_logHandler;
        delete m_settings;
        theStudio = nullptr;
        throw;
    }
}

Studio::~Studio()
{
    // The controller stops its threads and live capture before the other objects go.
    m_logHandler->setRename({});
    delete m_controller;
    m_controller = nullptr;
    TalvoQt::setSettingsWarningHandler({});
    delete m_logHandler;
    m_logHandler = nullptr;
    delete m_settings;
    m_settings = nullptr;
    theStudio = nullptr;
}

Studio* Studio::instance() { return theStudio; }

TalvoInterface* Studio::talvoInterface() const { return m_controller; }

TalvoQt::AppSettings* Studio::appSettings() const { return m_settings; }

TalvoQt::LogHandler* Studio::logHandler() const { return m_logHandler; }

Application* Studio::application() const { return m_application; }

Studio::TitledFailure::TitledFailure(QString title, std::exception_ptr failure)
    : heading(std::move(title)), cause(std::move(failure)), shown(textOf(cause)), utf8(shown.toStdString())
{
}

const char* Studio::TitledFailure::what() const noexcept { return utf8.c_str(); }

void Studio::titled(const QString& title, const std::function<void()>& work)
{
    try {
        work();
    } catch (const TitledFailure&) {
        // Titled nearer to what happened already.
        throw;
    } catch (...) {
        throw TitledFailure(title, std::current_exception());
    }
}

QString Studio::exceptionTitle() { return QStringLiteral("An exception occurred"); }

void Studio::setExceptionPresenter(ExceptionPresenter newPresenter)
{
    if (!newPresenter) {
        presenter = {};
        return;
    }
    presenter = [shown = std::move(newPresenter)](const QString&, const QString& text) { shown(text); };
}

void Studio::setExceptionPresenter(TitledPresenter newPresenter) { presenter = std::move(newPresenter); }

QString Studio::currentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        std::ostringstream text;
        using Serialization::operator<<;
        text << e;
        return QString::fromUtf8(text.str().c_str());
    } catch (...) {
        return QStringLiteral("Unknown exception");
    }
}

bool Studio::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        presentCurrentException();
        return true;
    }
}

void Studio::presentCurrentException()
{
    try {
        throw;
    } catch (const TitledFailure& failure) {
        if (failure.title().isEmpty()) {
            if (m_logHandler)
                m_logHandler->log(Log::Severity::Info, failure.text().toStdString());
        } else {
            present(failure.title(), failure.text());
        }
    } catch (...) {
        present(currentExceptionText());
    }
}

void Studio::present(const QString& text) { present(exceptionTitle(), text); }

void Studio::present(const QString& title, const QString& text)
{
    // A box already open runs its own event loop; an exception raised inside it (a repeating
    // timer, say) goes to the log instead of opening box after box.
    if (presenting) {
        if (m_logHandler)
            m_logHandler->log(Log::Severity::Error, title.toStdString() + ": " + text.toStdString());
        return;
    }
    presenting = true;
    try {
        if (presenter)
            presenter(title, text);
        else
            showWarningBox(title, text);
    } catch (...) {
        presenting = false;
        throw;
    }
    presenting = false;
}

} // namespace Talvo
