/*
 * Keeps marked classes visible outside the shared library under hidden default visibility.
 */
#pragma once

#define TALVO_VIS3D_API __attribute__((visibility("default")))
