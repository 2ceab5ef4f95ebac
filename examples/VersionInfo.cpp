// Prints the release this build belongs to and the projector firmware it expects.
#include <TalvoCommon/SemVersion.h>
#include <TalvoCommon/Version.h>

#include <iostream>

int main()
{
    const Talvo::SemVersion library(Talvo::Version::libraryVersion());
    std::cout << "Talvo libraries " << library.toString() << " (build " << library.build() << ")\n"
              << "Required projector firmware: " << Talvo::Version::firmwareVersion() << "\n"
              << "Firmware image: " << Talvo::Version::firmwareFileName() << "\n";
}
