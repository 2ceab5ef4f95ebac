#pragma once

// Classes and functions of the camera API that clients and driver plug-ins use.
#define TALVO_API __attribute__((visibility("default")))
