#pragma once

// Headers under internal/ (and the libraries' src/ folders) belong to the Talvo build: their
// classes may change with any release. Clients use the headers under include/.
#ifndef TALVO_INTERNAL_BUILD
#error "This header is internal to the Talvo build; use the headers under include/"
#endif

// Exported from the shared libraries only so that the project's own tests can reach them;
// not part of what the libraries promise (that is TALVO_COMMON_API).
#define TALVO_COMMON_TEST_API __attribute__((visibility("default")))
