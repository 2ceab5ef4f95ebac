#pragma once

// Boost.Format for the Talvo build: include it through this header only. libTalvoCommon
// compiles the formatter once and exports it; every other source calls that copy instead of
// compiling its own, which cost each of them seconds of compile time.

#include <TalvoCommon/Export.h>
#include <TalvoCommon/InternalBuild.h>

#include <boost/format.hpp>

// The visibility goes with the first declaration of the instantiation, this one.
extern template class TALVO_COMMON_API boost::basic_format<char>;
extern template class TALVO_COMMON_API
    boost::io::detail::format_item<char, std::char_traits<char>, std::allocator<char>>;
