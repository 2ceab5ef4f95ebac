// Compiled the way a client outside the project compiles (see CMakeLists.txt): an internal
// header must refuse it.
#include <TalvoCommon/InternalExceptions.h>

int main() { return 0; }
