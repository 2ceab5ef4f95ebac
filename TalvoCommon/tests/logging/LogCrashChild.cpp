// Runs the application's logger with its crash handlers and then raises a signal, so a test
// can check how the process ends and what the log file holds.
// Use: LogCrashChild <log folder> <signal number> main|thread|callback

#include <TalvoCommon/Configuration.h>
#include <TalvoCommon/GlobalLogger.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    // The crash is on purpose: no core file.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int signal = std::atoi(argv[2]);
    const std::string where = argv[3];

    using Logging = Talvo::Configuration::Logging;
    Logging config;
    config.set(Logging::File::Directory(argv[1]));
    config.set(Logging::CrashHandler::yes);
    Talvo::Log::GlobalLogger owner(config);
    Talvo::Log::GlobalLogger::get().addMessage(Talvo::Log::Level::Info, __FILE__, __LINE__, "about to raise");

    if (where == "main") {
        std::raise(signal);
    } else if (where == "thread") {
        std::thread([signal] { std::raise(signal); }).join();
    } else if (where == "callback") {
        // The callback runs on the logger's dispatcher thread.
        owner.setCallback([signal](Talvo::Log::Event&&) { std::raise(signal); });
        Talvo::Log::GlobalLogger::get().addMessage(Talvo::Log::Level::Info, __FILE__, __LINE__, "to the callback");
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    return 3;
}
