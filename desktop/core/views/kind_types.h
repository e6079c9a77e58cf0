// The lists a tab's kind gives of what its tab hands on to the window that
// holds it: the events of its views that the window answers (`HandsOn`)
// and the options of its views that the window's owner adjusts
// (`Adjusts`). The host checks a tab's call against its kind's list, and
// the window answers every listed type with an overload of its own, so a
// listed type the window does not answer fails the build. Apart from
// tab_host.h so that a kind's header names them without the host.
#pragma once

#include <type_traits>

namespace desktop::core {

template <class... T>
struct Types {};

template <class T, class L>
inline constexpr bool listed = false;
template <class T, class... U>
inline constexpr bool listed<T, Types<U...>> = (std::is_same_v<T, U> || ...);

// A kind's lists; a kind that gives none hands nothing on.
template <class K>
struct HandsOnOf : std::type_identity<Types<>> {};
template <class K>
requires requires {
  typename K::HandsOn;
}
struct HandsOnOf<K> : std::type_identity<typename K::HandsOn> {};
template <class K>
using HandsOn = typename HandsOnOf<K>::type;
template <class K>
struct AdjustsOf : std::type_identity<Types<>> {};
template <class K>
requires requires {
  typename K::Adjusts;
}
struct AdjustsOf<K> : std::type_identity<typename K::Adjusts> {};
template <class K>
using Adjusts = typename AdjustsOf<K>::type;

// f(std::type_identity<T>{}) for each listed T, in order.
template <class F, class... T>
void for_each_type(Types<T...>, F&& f) {
  (f(std::type_identity<T>{}), ...);
}

}  // namespace desktop::core
