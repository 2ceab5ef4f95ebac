// Stands in for the firmware updater: notes that it ran, then exits with the code in
// TALVO_STUB_BEHAVIOUR, or crashes when it says "crash".

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    if (const char* marker = std::getenv("TALVO_STUB_MARKER")) {
        if (std::FILE* file = std::fopen(marker, "w"))
            std::fclose(file);
    }
    const char* behaviour = std::getenv("TALVO_STUB_BEHAVIOUR");
    const std::string what = behaviour ? behaviour : "0";
    if (what == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    return std::atoi(what.c_str());
}
