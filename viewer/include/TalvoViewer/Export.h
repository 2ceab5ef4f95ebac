#pragma once

// Classes and functions of the viewer library that other libraries and programs use.
#define TALVO_VIEWER_API __attribute__((visibility("default")))
