// std::regex's compiler and matcher for the one kind the tree uses (char
// patterns matched against a std::string with std::smatch), compiled once in
// base (regex_instances.cpp) instead of in every file that uses a pattern:
// about 5 CPU-s a file. These declarations say only where the code is
// compiled, not what it does; a file that uses std::regex includes this
// header in place of <regex>.
#pragma once

#include <regex>
#include <string>

extern template class std::basic_regex<char>;
extern template class std::__detail::_Scanner<char>;
extern template class std::__detail::_NFA<std::regex_traits<char>>;
extern template class std::__detail::_Compiler<std::regex_traits<char>>;
// The matcher behind regex_match and regex_search (and the iterators and
// regex_replace over them).
extern template bool std::__detail::__regex_algo_impl(std::string::const_iterator,
                                                      std::string::const_iterator, std::smatch&,
                                                      const std::regex&,
                                                      std::regex_constants::match_flag_type,
                                                      std::__detail::_RegexExecutorPolicy, bool);
