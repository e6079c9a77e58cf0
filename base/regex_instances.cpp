// The instances regex_instances.h declares, compiled here once.
#include "base/regex_instances.h"

template class std::basic_regex<char>;
template class std::__detail::_Scanner<char>;
template class std::__detail::_NFA<std::regex_traits<char>>;
template class std::__detail::_Compiler<std::regex_traits<char>>;
template bool std::__detail::__regex_algo_impl(std::string::const_iterator,
                                               std::string::const_iterator, std::smatch&,
                                               const std::regex&,
                                               std::regex_constants::match_flag_type,
                                               std::__detail::_RegexExecutorPolicy, bool);
