/*
 * Instantiates Boost.Format's char formatter and its format items explicitly, here.
 */
#include <TalvoCommon/BoostFormat.h>

template class boost::basic_format<char>;
template class boost::io::detail::format_item<char, std::char_traits<char>, std::allocator<char>>;
