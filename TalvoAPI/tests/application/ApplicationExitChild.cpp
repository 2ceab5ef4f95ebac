// A client that ends while it holds an Application, so a test can check how the process ends and
// what its log holds.
// Use: ApplicationExitChild exit|leaked|holder|static
// exit: std::exit(1) with the Application on the stack; leaked: a leaked Application and 3 from
// main; holder: an Application in a global made before it, and 0 from main; static: a static of
// main's, and 0.

#include <TalvoAPI/Application.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Made before main, so destroyed after what the Application's start made.
std::unique_ptr<Talvo::Application> holder;

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string how = argv[1];
    if (how == "exit") {
        Talvo::Application application;
        std::exit(1);
    }
    if (how == "leaked") {
        new Talvo::Application();
        return 3;
    }
    if (how == "holder") {
        holder = std::make_unique<Talvo::Application>();
        return 0;
    }
    if (how == "static") {
        static Talvo::Application application;
        return 0;
    }
    return 2;
}
