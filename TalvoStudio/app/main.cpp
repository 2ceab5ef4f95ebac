// TalvoStudio: the desktop program of the Talvo 3D camera.

#include "SingleInstance.h"

#include <TalvoStudio/CameraStatus.h>
#include <TalvoStudio/CloudWithImagesAndMask.h>
#include <TalvoStudio/LogEvent.h>
#include <TalvoStudio/MainWindow.h>
#include <TalvoStudio/Studio.h>
#include <TalvoStudio/TalvoInterface.h>

#include <TalvoAPI/Application.h>
#include <TalvoCommon/PointCloud.h>
#include <TalvoCommonCompute/DeviceCloud.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMetaType>

#include <opencv2/core.hpp>

#include <clocale>
#include <exception>
#include <memory>
#include <string>

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(std::string)

namespace {

void registerMetaTypes()
{
    qRegisterMetaType<Talvo::PointCloud>("PointCloud");
    qRegisterMetaType<Talvo::DeviceCloud>("Talvo::DeviceCloud");
    qRegisterMetaType<std::shared_ptr<Talvo::CloudWithImagesAndMask>>("std::shared_ptr<CloudWithImagesAndMask>");
    qRegisterMetaType<cv::Mat>("cv::Mat&");
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<Talvo::CameraStatus>("Talvo::CameraStatus");
    qRegisterMetaType<TalvoQt::LogEvent>("TalvoQt::LogEvent");
}

// The first positional argument, or empty. Parse errors are ignored: there are no options.
QString fileArgument(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("filename"), QStringLiteral("Name of file to open (.tdf)"));
    parser.parse(arguments);
    const QStringList positional = parser.positionalArguments();
    return positional.isEmpty() ? QString() : positional.first();
}

} // namespace

int main(int argc, char** argv)
{
    try {
        registerMetaTypes();

        SingleInstance instance;
        if (!instance.acquire()) {
            // The running program takes the file (or just comes to the front).
            QCoreApplication temporary(argc, argv);
            const QString file = fileArgument(QCoreApplication::arguments());
            if (SingleInstance::handOver(file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath()))
                return 0;
            QApplication box(argc, argv);
            QMessageBox::information(nullptr, QStringLiteral("Talvo Studio"),
                QStringLiteral("An instance of the application is running already. Only one instance is allowed."),
                QMessageBox::Ok);
            return 0;
        }

        QLocale::setDefault(QLocale(QLocale::English));
        Talvo::Application application;
        Talvo::Studio studio(&application, argc, argv);
        // QApplication takes LC_NUMERIC from the environment; number texts must not follow it.
        std::setlocale(LC_NUMERIC, "C");

        const QString file = fileArgument(QCoreApplication::arguments());
        auto window = std::make_unique<MainWindow>(&application, nullptr);
        window->show();
        instance.listen([&window](const QString& path) {
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
            if (!path.isEmpty())
                window->openFile(path);
        });
        if (!file.isEmpty())
            window->openFile(file);
        const int result = QApplication::exec();
        window.reset();
        return result;
    } catch (const std::exception& e) {
        QApplication temporary(argc, argv);
        QMessageBox::critical(nullptr, QStringLiteral("An exception occurred"), QString::fromUtf8(e.what()), QMessageBox::Ok);
        return -1;
    }
}
