#pragma once

// Classes and functions that other libraries and plug-ins use. The same attribute
// serves building and using the library; exception classes need it so that catching
// by class works across shared objects loaded with RTLD_LOCAL.
#define TALVO_COMMON_API __attribute__((visibility("default")))
